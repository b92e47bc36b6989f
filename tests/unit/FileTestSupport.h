// Small helpers shared by the table-file, sealing and tool tests.
#pragma once

#include "tables/engine/TableData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kel::testing {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "kelvarin-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The message of the TableError `f` throws; "<no error>" when it throws none.
inline std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const TableError& e) {
        return e.what();
    }
    return "<no error>";
}

// Names in the folder other than the ones given: leftovers of a save.
inline std::vector<std::string> otherEntries(const fs::path& dir, std::vector<std::string> known) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (std::find(known.begin(), known.end(), n) == known.end())
            out.push_back(n);
    }
    return out;
}

// A small table: three fields, key in the middle, values with and without value, cp1251 text.
inline TableData sampleData() {
    TableData d;
    d.schema.fields = {{"Name", 20}, {"\xCA\xEB\xFE\xF7", 10}, {"Note", 40}}; // "Ключ"
    d.schema.keyField = 1;
    d.records = {
        {Value("alpha"), Value("k1"), std::nullopt},
        {std::nullopt, Value("\xEF\xE0\xF0\xEE\xEB\xFC"), Value("a,b \"c\"\r\nd")}, // "пароль"
        {Value(std::string("\0x", 2)), Value("k3"), Value("")},
    };
    return d;
}

// What the format keeps of the data: an empty text is no value.
inline TableData normalised(TableData d) {
    for (auto& r : d.records)
        for (auto& v : r)
            if (v && v->empty())
                v.reset();
    return d;
}

inline void expectSameData(const TableData& a, const TableData& b) {
    ASSERT_EQ(a.schema.fields.size(), b.schema.fields.size());
    for (std::size_t i = 0; i < a.schema.fields.size(); ++i) {
        EXPECT_EQ(a.schema.fields[i].name, b.schema.fields[i].name);
        EXPECT_EQ(a.schema.fields[i].width, b.schema.fields[i].width);
    }
    EXPECT_EQ(a.schema.keyField, b.schema.keyField);
    EXPECT_EQ(a.schema.keyRequired, b.schema.keyRequired);
    EXPECT_EQ(a.schema.keyUnique, b.schema.keyUnique);
    EXPECT_EQ(a.records, b.records);
}

// Another process that holds an exclusive flock on `path` until destroyed.
class ForeignLock {
public:
    explicit ForeignLock(const std::string& path) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(release[1]);
            ::close(ready[0]);
            int fd = ::open(path.c_str(), O_RDONLY);
            char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(release[0], &c, 1); // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char c = 'n';
        locked_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
    }
    ~ForeignLock() {
        ::close(release_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

// Points the key file at a folder of the test's own.
class KeyHome {
public:
    KeyHome() { ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1); }
    std::string keyFile() const { return dir_.file("kelvarin/seal.key"); }
    std::string keyFolder() const { return dir_.file("kelvarin"); }

private:
    TempDir dir_;
};

} // namespace kel::testing
