// A small program for the durability tests: saves and loads numbered versions of a table
// so that a test can kill it, starve it of space or run it as another user.
//
//   durability-helper saver FILE START SEAL   load FILE, then save versions START, START+1, ...
//                                             until killed, printing each number once its save
//                                             returned (and "kept NAME" on standard error for a
//                                             version a save kept beside the file)
//   durability-helper write FILE N [RECORDS]  save version N once
//   durability-helper version FILE            print the version the file holds
//   durability-helper resave FILE             load FILE into a table and save it twice, as a
//                                             window does after two posts
//   durability-helper post FILE TEXT          load FILE into a table, set the second field of its
//                                             first record to TEXT and post it (the post saves, as
//                                             a window's does); prints "kept NAME" for the other
//                                             version the save kept beside the file
//
// Errors: their message on standard error, exit status 1.
#include "tables/engine/Table.h"
#include "tables/engine/TableFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace kel;

// Version n: every record carries n, so a file mixing two versions is caught.
TableData versionData(long n, int records) {
    TableData d;
    d.schema.fields = {{"K", 255}, {"V", 1024}};
    d.schema.keyField = 0;
    for (int i = 0; i < records; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "k%06d", i);
        std::string value = "v" + std::to_string(n) + "-" + std::to_string(i) + "-";
        value.resize(120, '.');
        d.records.push_back({Value(key), Value(value)});
    }
    return d;
}

long versionOf(const TableData& d) {
    long version = -1;
    for (const Record& r : d.records) {
        if (r.size() != 2 || !r[1] || (*r[1])[0] != 'v')
            throw TableError("unexpected record");
        const long n = std::strtol(r[1]->c_str() + 1, nullptr, 10);
        if (version >= 0 && n != version)
            throw TableError("records of two versions in one file");
        version = n;
    }
    return version;
}

} // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    try {
        if (cmd == "saver" && argc == 5) {
            const bool seal = std::string(argv[4]) == "1";
            // As a window saves: each save knows the version it replaces, so it swaps the new
            // file in and looks at what came out.
            tablefile::Seen seen;
            tablefile::loadTable(argv[2], nullptr, &seen);
            for (long n = std::atol(argv[3]);; ++n) {
                std::string kept;
                tablefile::save(argv[2], versionData(n, 400), seal, &seen, &kept);
                if (!kept.empty())
                    std::fprintf(stderr, "kept %s\n", kept.c_str());
                std::printf("%ld\n", n);
                std::fflush(stdout);
            }
        }
        if (cmd == "write" && (argc == 4 || argc == 5)) {
            const int records = argc == 5 ? std::atoi(argv[4]) : 10;
            tablefile::save(argv[2], versionData(std::atol(argv[3]), records),
                            tablefile::sealedByName(argv[2]));
            return 0;
        }
        if (cmd == "resave" && argc == 3) {
            Table t;
            t.Load(argv[2]);
            for (int i = 0; i < 2; ++i) {
                try {
                    t.Save(argv[2]);
                } catch (const tablefile::SavedNotConfirmed& e) {
                    std::fprintf(stderr, "%s\n", e.what());
                }
            }
            return 0;
        }
        if (cmd == "post" && argc == 4) {
            Table t;
            t.Load(argv[2]);
            // As a table window does: every post saves.
            struct SaveAfterPost : TableObserver {
                Table& t;
                const char* file;
                SaveAfterPost(Table& table, const char* name) : t(table), file(name) {}
                void AfterPost() override { t.Save(file); }
            } save(t, argv[2]);
            t.SetObserver(&save);
            t.First();
            t.SetFieldText(1, argv[3]);
            t.Post();
            const std::string kept = t.TakeKeptVersion();
            if (!kept.empty())
                std::printf("kept %s\n", kept.c_str());
            return 0;
        }
        if (cmd == "version" && argc == 3) {
            std::printf("%ld\n", versionOf(tablefile::load(argv[2])));
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: durability-helper saver FILE START SEAL | write FILE N [RECORDS] "
                         "| version FILE | resave FILE | post FILE TEXT\n");
    return 2;
}
