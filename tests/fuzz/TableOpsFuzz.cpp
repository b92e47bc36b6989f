// Fuzz target over the table engine after a load: the input is a table body (wrapped into a
// plain file whose checksum fits and loaded from disk as the program loads it) followed by
// operations decoded from the remaining bytes: moves, insert, edit, typed text, post,
// cancel, delete, search, orders, save and reload. After every operation the table is held
// against a plain model of its posted records, and every refusal must be one the rules call
// for (a required key left empty, a key already held).
//
// Input: u16 body length (little-endian), the body, then operations, each an opcode byte
// followed by the bytes it takes.
#include "FuzzSupport.h"
#include "platform/posix/DataProtection.h"
#include "platform/posix/DurableFile.h"
#include "tables/engine/Cp1251.h"
#include "tables/engine/Table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using namespace kel;

// The libFuzzer build serves its folder from memory (MemFs.cpp); the corpus replays use the
// real one.
extern "C" void kelMemFsAdopt(const char* folder) __attribute__((weak));

namespace {

using Texts = std::vector<std::string>; // a record, "" for no value

[[noreturn]] void failed(const char* what) {
    std::fprintf(stderr, "table and model disagree: %s\n", what);
    std::abort();
}
void check(bool ok, const char* what) {
    if (!ok)
        failed(what);
}

// The passwords table's key, held here: the key file's own checks (its folder, owner and
// mode, read on every save and load of that table) are tested elsewhere, and took a third
// of a run. Sealing and opening still go through the real seal, with this key.
class HeldKey : public protection::KeySource {
public:
    std::optional<protection::SealKey> keyFor(const protection::KeyId&,
                                              const std::string&) override {
        return fuzz::testKey().clone();
    }
    protection::SealKey keyToSeal(const std::string&) override { return fuzz::testKey().clone(); }
};

const std::string& folder() {
    static const std::string dir = [] {
        const char* shm = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = std::string(shm) + "/kel-ops-fuzz-XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        if (kelMemFsAdopt)
            kelMemFsAdopt(tmpl.c_str());
        // The passwords file's key is made here, never in the user's own folder.
        ::setenv("XDG_DATA_HOME", tmpl.c_str(), 1);
        // Every input saves and reads files in a memory file system: what is fuzzed is the
        // table and the format, not the disk, so the fsyncs (most of the time otherwise) go.
        posix::skipSyncsForFuzzing();
        static HeldKey key;
        protection::setKeySource(&key);
        return tmpl;
    }();
    return dir;
}

class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}
    bool more() const { return p_ < end_; }
    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::string text() {
        const std::size_t n = std::min<std::size_t>(byte() % 12, std::size_t(end_ - p_));
        std::string s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return s;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// The model and its checks. In the libFuzzer build its functions go without coverage
// (harness-coverage.ignore): the engine's edges are what guides the search.
struct Harness {
    Table t;
    Schema schema;
    std::vector<Texts> model; // the posted records, sorted
    Texts original;           // the record being edited as it was (empty: inserting)
    Texts buffer;             // what the edit holds now
    bool editing = false;

    std::size_t fields() const { return schema.fields.size(); }
    int key() const { return schema.keyField; }

    Texts current() const {
        Texts r(fields());
        for (std::size_t f = 0; f < fields(); ++f)
            r[f] = t.FieldText(int(f));
        return r;
    }

    // Whether posting `buffer` breaks a rule, as the model sees it.
    bool refused() const {
        const std::string& k = buffer[std::size_t(key())];
        if (schema.keyRequired && k.empty())
            return true;
        if (!schema.keyUnique || k.empty())
            return false;
        long held = std::count_if(model.begin(), model.end(),
                                  [&](const Texts& r) { return r[std::size_t(key())] == k; });
        if (!original.empty() && original[std::size_t(key())] == k)
            --held;
        return held > 0;
    }

    void posted() {
        if (!original.empty())
            forget(original, "edited record not in the model");
        model.insert(std::upper_bound(model.begin(), model.end(), buffer), buffer);
        editing = false;
    }

    // Takes one record equal to `r` out of the model (kept sorted).
    void forget(const Texts& r, const char* what) {
        auto it = std::lower_bound(model.begin(), model.end(), r);
        check(it != model.end() && *it == r, what);
        model.erase(it);
    }

    // Runs an operation that first finishes a pending edit (post when modified, else cancel).
    template <class Op>
    void finishingEdit(Op op) {
        const bool wasEditing = editing;
        const bool modified = t.Modified();
        const bool willRefuse = wasEditing && modified && refused();
        bool threw = false;
        try {
            op();
        } catch (const TableError&) {
            threw = true;
        }
        check(threw == willRefuse, "finishing an edit: refusal not as the rules say");
        if (threw)
            return;
        if (wasEditing && modified)
            posted();
        editing = false;
    }

    // Notes an edit the table has just started; `before` is the current record as it was.
    void startEdit(const Texts& before) {
        if (editing)
            return;
        if (t.GetState() == Table::State::Inserting) {
            original.clear();
            buffer.assign(fields(), std::string());
        } else {
            original = before;
            buffer = original;
        }
        editing = true;
    }

    void checkAgainstModel() {
        const bool pending =
            t.GetState() == Table::State::Editing || t.GetState() == Table::State::Inserting;
        check(pending == editing, "edit state");
        checkPostedRecords();
        const int rows = t.RowCount();
        const bool inserting = t.GetState() == Table::State::Inserting;
        check(rows == int(model.size()) + (inserting ? 1 : 0), "row count");
        check(rows == 0 ? t.CurrentRow() == -1 || inserting
                        : t.CurrentRow() >= 0 && t.CurrentRow() < rows,
              "current row");
        // The rows stand in the active order.
        const int field = t.IndexName().empty() ? key() : orders.at(t.IndexName());
        if (pending || rows == 0)
            return;
        std::string previous = t.CellValue(0, field).value_or("");
        for (int row = 1; row < rows; ++row) {
            std::string next = t.CellValue(row, field).value_or("");
            check(cp1251::compareCaseless(previous, next) <= 0, "rows out of order");
            previous = std::move(next);
        }
    }

    // The table's posted records (Data) against the model, as sorted lists of texts; a cell
    // with no value reads "" as in the model. Sorted in place, where they lie, without texts
    // copied out of them.
    void checkPostedRecords() {
        const TableData d = t.Data();
        check(d.records.size() == model.size(), "posted records");
        byTexts.clear();
        for (const Record& r : d.records)
            byTexts.push_back(&r);
        const auto text = [](const Value& v) {
            return v ? std::string_view(*v) : std::string_view();
        };
        std::sort(byTexts.begin(), byTexts.end(), [&](const Record* a, const Record* b) {
            return std::lexicographical_compare(
                a->begin(), a->end(), b->begin(), b->end(),
                [&](const Value& x, const Value& y) { return text(x) < text(y); });
        });
        for (std::size_t i = 0; i < model.size(); ++i)
            check(std::equal(byTexts[i]->begin(), byTexts[i]->end(), model[i].begin(),
                             model[i].end(),
                             [&](const Value& v, const std::string& m) { return text(v) == m; }),
                  "posted records");
    }
    std::vector<const Record*> byTexts; // kept between steps: no allocation at every check

    void saveAndReload(const std::string& file) {
        t.Save(file);
        Table back;
        back.Load(file);
        std::vector<Record> a = t.Data().records, b = back.Data().records;
        check(a == b, "records read back after a save");
    }

    std::map<std::string, int> orders; // added orders and the field each sorts by
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t bodyLength = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
    const std::string_view body(reinterpret_cast<const char*>(data) + 2, bodyLength);
    const std::string file = folder() + "/clip.cds";
    {
        // Written with the calls a folder in memory serves (a stream's open would pass it by).
        const std::string bytes = fuzz::plainFileAround(body);
        posix::Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!out.valid() || !posix::writeAll(out.get(), bytes.data(), bytes.size()) || !out.close())
            std::abort();
    }

    Harness h;
    try {
        h.t.Load(file);
    } catch (const TableError&) {
        return 0;
    }
    h.schema = h.t.GetSchema();
    for (const Record& r : h.t.Data().records) {
        Texts x;
        for (const Value& v : r)
            x.push_back(v.value_or(""));
        h.model.push_back(x);
    }
    std::sort(h.model.begin(), h.model.end());
    Table& t = h.t;
    Reader in(data + 2 + bodyLength, size - 2 - bodyLength);
    for (int steps = 0; in.more() && steps < 200; ++steps) {
        const std::uint8_t op = in.byte(); // low bits: the operation, 0x80: its variant
        static const bool trace = std::getenv("KEL_FUZZ_TRACE") != nullptr;
        if (trace)
            std::fprintf(stderr, "op %d%s state %d row %d rows %d\n", (op & 0x7F) % 12,
                         op & 0x80 ? "'" : "", int(t.GetState()), t.CurrentRow(), t.RowCount());
        const int rows = t.RowCount();
        // The current record before the operation, for the three that may start an edit.
        const auto recordBefore = [&] {
            return rows > 0 && t.CurrentRow() >= 0 && !h.editing ? h.current() : Texts();
        };
        switch ((op & 0x7F) % 12) {
        case 0: {
            const int row = rows ? in.byte() % rows : 0;
            if (row == t.CurrentRow() || rows == 0)
                t.MoveTo(row); // no move: a pending edit stays as it is
            else
                h.finishingEdit([&] { t.MoveTo(row); });
            break;
        }
        case 1: h.finishingEdit([&] { op & 0x80 ? t.First() : t.Last(); }); break;
        case 2: h.finishingEdit([&] { op & 0x80 ? t.Next() : t.Prior(); }); break;
        case 3: {
            const Texts before = recordBefore();
            h.finishingEdit([&] { op & 0x80 ? t.Insert() : t.Append(); });
            h.startEdit(before);
            break;
        }
        case 4: {
            const Texts before = recordBefore();
            t.Edit();
            if (t.GetState() != Table::State::Browsing)
                h.startEdit(before);
            break;
        }
        case 5: {
            const Texts before = recordBefore();
            const int field = in.byte() % int(h.fields());
            std::string text = in.text();
            t.SetFieldText(field, text);
            h.startEdit(before);
            const std::uint32_t width = h.schema.fields[std::size_t(field)].width;
            if (width > 0 && text.size() > width)
                text.resize(width);
            h.buffer[std::size_t(field)] = text;
            break;
        }
        case 6: {
            const bool willRefuse = h.editing && h.refused();
            bool threw = false;
            try {
                t.Post();
            } catch (const TableError&) {
                threw = true;
            }
            check(threw == willRefuse, "post: refusal not as the rules say");
            if (!threw && h.editing)
                h.posted();
            break;
        }
        case 7:
            t.Cancel();
            h.editing = false;
            break;
        case 8: {
            const bool inserting = t.GetState() == Table::State::Inserting;
            if (inserting) {
                t.Delete(); // deleting a new record drops it
                h.editing = false;
                break;
            }
            if (h.model.empty()) {
                bool threw = false;
                try {
                    t.Delete();
                } catch (const TableError&) {
                    threw = true;
                }
                check(threw, "delete in an empty table");
                h.editing = false;
                break;
            }
            // An edit is dropped first; the record as posted goes.
            if (h.editing)
                t.Cancel();
            h.editing = false;
            const Texts gone = h.current();
            t.Delete();
            h.forget(gone, "deleted record not in the model");
            break;
        }
        case 9: {
            const std::string& name = h.schema.fields[in.byte() % h.fields()].name;
            const int field = t.FieldNamed(name); // names match caselessly
            const std::string prefix = in.text();
            bool found = false;
            h.finishingEdit([&] { found = t.SeekPrefix(name, prefix); });
            if (h.editing)
                break; // the pending edit was refused: no search took place
            const bool any = std::any_of(h.model.begin(), h.model.end(), [&](const Texts& r) {
                const std::string& v = r[std::size_t(field)];
                return !v.empty() && cp1251::startsWithCaseless(v, prefix);
            });
            check(found == any, "search found what the model does not hold, or missed it");
            if (found) {
                const std::string v = t.FieldText(field);
                check(!v.empty() && cp1251::startsWithCaseless(v, prefix),
                      "search stopped elsewhere");
            }
            break;
        }
        case 10: {
            const int field = in.byte() % int(h.fields());
            const std::string& name = h.schema.fields[std::size_t(field)].name;
            const std::string order = name + "Index";
            h.finishingEdit([&] {
                t.AddOrder(order, name, Table::ixCaseInsensitive, "", "", 0);
                // An order keeps the field it was first added with (names match caselessly).
                h.orders.emplace(order, t.FieldNamed(name));
                t.SetIndexName(op & 0x80 ? std::string() : order);
            });
            break;
        }
        case 11: h.saveAndReload(op & 0x80 ? folder() + "/clip1.cds" : file); break;
        }
        h.checkAgainstModel();
    }
    return 0;
}
