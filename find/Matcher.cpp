#include "find/Matcher.h"

#include "tables/engine/Cp1251.h"
#include "tables/engine/LittleEndian.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <thread>

namespace kel::find {

namespace {

// Letters (both cases of every cp1251 pair) and digits: what words are made of.
struct CharClasses {
    std::array<bool, 256> word{};
    std::array<unsigned char, 256> upper{};
    CharClasses() {
        for (int c = 0; c < 256; ++c)
            upper[c] = cp1251::upper(static_cast<unsigned char>(c));
        for (int c = 0; c < 256; ++c) {
            if (c >= '0' && c <= '9')
                word[c] = true;
            if (upper[c] != c) {
                word[c] = true;        // a lower-case letter
                word[upper[c]] = true; // and its upper case
            }
        }
    }
};

const CharClasses& classes() {
    static const CharClasses k;
    return k;
}

// The places a word is ranked by, best first.
enum Place { AtKeyStart = 0, AtFieldStart = 1, Inside = 2, Nowhere = 3 };

} // namespace

std::vector<std::string> queryWords(std::string_view query) {
    const CharClasses& k = classes();
    std::vector<std::string> words;
    std::string w;
    for (char ch : query) {
        const auto c = static_cast<unsigned char>(ch);
        // Blanks, tabs and the no-break space (0xA0) separate words.
        if (c == ' ' || c == '\t' || c == 0xA0) {
            if (!w.empty())
                words.push_back(std::move(w));
            w.clear();
        } else {
            w.push_back(static_cast<char>(k.upper[c]));
        }
    }
    if (!w.empty())
        words.push_back(std::move(w));
    return words;
}

namespace {

// The first place at or after `from` where `w` (n bytes, folded) begins a word of `t`
// (size bytes), or -1; `k` are the classes.
inline long placeIn(const CharClasses& k, const unsigned char* t, std::size_t size,
                    const unsigned char* w, std::size_t n, std::size_t from) {
    if (n == 0 || size < n)
        return -1;
    const unsigned char first = w[0];
    const bool firstIsWord = k.word[first];
    const std::size_t last = size - n;
    for (std::size_t i = from; i <= last; ++i) {
        if (k.upper[t[i]] != first)
            continue;
        // Inside a word only a word's own start counts; a query that begins with a
        // character that is no letter or digit is found wherever that character stands.
        if (i > 0 && firstIsWord && k.word[t[i - 1]])
            continue;
        std::size_t j = 1;
        while (j < n && k.upper[t[i + j]] == w[j])
            ++j;
        if (j == n)
            return static_cast<long>(i);
    }
    return -1;
}

// Whether `w` begins the text itself.
inline bool startsWith(const CharClasses& k, std::string_view text, std::string_view w) {
    if (text.size() < w.size())
        return false;
    for (std::size_t j = 0; j < w.size(); ++j)
        if (k.upper[static_cast<unsigned char>(text[j])] != static_cast<unsigned char>(w[j]))
            return false;
    return true;
}

} // namespace

int wordPlace(std::string_view text, std::string_view word) {
    const long at =
        placeIn(classes(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                reinterpret_cast<const unsigned char*>(word.data()), word.size(), 0);
    return at < 0 ? -1 : (at == 0 ? 0 : 1);
}

namespace {

// A query word as a record's cells are searched for it: its folded bytes, and the bytes that
// fold to its first one (a letter's two cases; one byte for anything else), each repeated
// over a 64-bit word to find them eight bytes at a time.
struct Word {
    std::string_view text;
    bool firstIsWord = false;
    std::uint64_t first[2] = {};
};

// Sixteen bytes at a time, compared all at once where the machine can; a comparison answers
// all ones or all zeros for each.
using Chunk = unsigned char __attribute__((vector_size(16)));
using Mask = signed char __attribute__((vector_size(16)));

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// One record's cells as the search reads them: where each field's text lies in the record's
// cells, in one pass over them, and where the searched texts begin and end.
struct RecordTexts {
    static constexpr std::size_t kFields = 32; // more: the record is read field by field
    const unsigned char* cells = nullptr;
    std::size_t from = 0, to = 0; // the first searched text's start, the last one's end
    bool huge = false;            // a searched text of 16 MiB or more
    std::uint32_t at[kFields];
    std::uint32_t length[kFields];

    void read(const char* p, std::size_t fieldCount, const bool* searched) {
        cells = reinterpret_cast<const unsigned char*>(p);
        std::size_t offset = 0;
        std::uint32_t lengths = 0;
        from = std::numeric_limits<std::size_t>::max();
        to = 0;
        for (std::size_t f = 0; f < fieldCount; ++f) {
            std::uint32_t n = le::getU32(p + offset);
            offset += 4;
            n &= std::uint32_t(n == kNoValue) - 1u; // no value: no text
            at[f] = static_cast<std::uint32_t>(offset);
            length[f] = n;
            if (searched[f] && n > 0) {
                from = std::min(from, offset);
                to = offset + n;
                lengths |= n;
            }
            offset += n;
        }
        huge = (lengths >> 24) != 0;
    }
};

// The byte before a text's first is the top byte of its length, 0 below 16 MiB: no letter.
inline Mask letterOrDigit(const Chunk& c) {
    return (c - '0' < 10) | ((c | 0x20) - 'a' < 26) | (c >= 0xC0);
}

// What the word's first byte at offset `x` of the cells makes of it: Inside, AtKeyStart or
// AtFieldStart where the whole word stands there at a word's start, else Nowhere. `field` is
// the field at or before `x`, moved on as the offsets ascend.
[[gnu::always_inline]] inline int placeAt(const CharClasses& k, const RecordTexts& r,
                                          const bool* searched, int keyField, const Word& w,
                                          std::size_t& field, std::size_t x) {
    while (r.at[field] + r.length[field] <= x)
        ++field;
    if (x < r.at[field] || !searched[field])
        return Nowhere; // a length, or a field not searched
    const std::size_t n = w.text.size();
    const std::size_t j = x - r.at[field];
    if (j + n > r.length[field])
        return Nowhere;
    const unsigned char* t = r.cells + r.at[field];
    if (j > 0 && w.firstIsWord && k.word[t[j - 1]])
        return Nowhere;
    const auto* word = reinterpret_cast<const unsigned char*>(w.text.data());
    for (std::size_t i = 1; i < n; ++i)
        if (k.upper[t[j + i]] != word[i])
            return Nowhere;
    return j > 0 ? int(Inside) : int(field) == keyField ? int(AtKeyStart) : int(AtFieldStart);
}

// The best place where `w` begins a word of a searched field of the record: AtKeyStart,
// AtFieldStart, Inside or Nowhere. Every byte of the searched texts that folds to the word's
// first is a candidate, sixteen of them looked at at once; where the word must begin a word of
// the text, the candidates after a letter or digit go at once (those after a letter of
// 0x80-0xBF are left to the candidate's own look).
int placeIn(const CharClasses& k, const RecordTexts& r, const bool* searched, int keyField,
            const Word& w) {
    const auto* word = reinterpret_cast<const unsigned char*>(w.text.data());
    const unsigned char* const cells = r.cells;
    int best = Nowhere;
    std::size_t field = 0;
    // Candidate at offset `x` of the cells (ascending, inside the searched range).
    auto candidate = [&](std::size_t x) {
        best = std::min(best, placeAt(k, r, searched, keyField, w, field, x));
    };
    const Chunk first0 = Chunk{} + static_cast<unsigned char>(w.first[0]);
    const Chunk first1 = Chunk{} + static_cast<unsigned char>(w.first[1]);
    const bool wordsOnly = w.firstIsWord && !r.huge;
    // The candidates of the chunk at `x`, those before `skip` left out.
    auto chunk = [&](std::size_t x, std::size_t skip) {
        Chunk v;
        std::memcpy(&v, cells + x, sizeof v);
        auto found = (v == first0) | (v == first1);
        std::uint64_t halves[2];
        std::memcpy(halves, &found, sizeof halves);
        if ((halves[0] | halves[1]) == 0)
            return;
        if (wordsOnly) {
            Chunk before; // x is past the record's first length: x - 1 lies in the record
            std::memcpy(&before, cells + x - 1, sizeof before);
            found &= ~letterOrDigit(before);
            std::memcpy(halves, &found, sizeof halves);
        }
        for (std::size_t h = 0; h < 2; ++h) {
            // The bytes in memory order, the first lowest, as the positions count them.
            if constexpr (std::endian::native == std::endian::big)
                halves[h] = __builtin_bswap64(halves[h]);
            std::uint64_t m = halves[h] & kHighs;
            if (skip > 8 * h)
                m &= skip >= 8 * (h + 1) ? 0 : ~std::uint64_t(0) << (8 * (skip - 8 * h));
            for (; m && best != AtKeyStart; m &= m - 1)
                candidate(x + 8 * h + std::size_t(std::countr_zero(m)) / 8);
        }
    };
    std::size_t x = r.from;
    for (; x + sizeof(Chunk) <= r.to && best != AtKeyStart; x += sizeof(Chunk))
        chunk(x, 0);
    if (x < r.to && best != AtKeyStart) {
        if (r.to - r.from >= sizeof(Chunk)) {
            // The last sixteen bytes once more, those seen already left out.
            const std::size_t last = r.to - sizeof(Chunk);
            chunk(last, x - last);
        } else {
            for (; x < r.to && best != AtKeyStart; ++x)
                if (k.upper[cells[x]] == word[0])
                    candidate(x);
        }
    }
    return best;
}

// The words of a search as the cells are searched for them.
struct Words {
    std::vector<Word> all;
    std::vector<std::size_t> order; // the longest first: it finds the fewest records

    explicit Words(const std::vector<std::string>& words) {
        const CharClasses& k = classes();
        for (const std::string& text : words) {
            Word w;
            w.text = text;
            const auto first = static_cast<unsigned char>(text[0]);
            w.firstIsWord = k.word[first];
            int n = 0;
            for (int c = 0; c < 256; ++c)
                if (k.upper[c] == first && n < 2)
                    w.first[n++] = kOnes * std::uint64_t(c);
            if (n == 1)
                w.first[1] = w.first[0];
            all.push_back(w);
            order.push_back(order.size());
        }
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return all[a].text.size() > all[b].text.size();
        });
    }
};

// How a source's records are read for a search: by their cells, or field by field through the
// table where its fields are too many for that.
struct Layout {
    bool byCells = false;
    std::size_t fieldCount = 0;
    bool searched[RecordTexts::kFields] = {};

    explicit Layout(const Source& s) {
        if (!s.table || !s.table->Active())
            return;
        fieldCount = std::size_t(s.table->FieldCount());
        if (fieldCount > RecordTexts::kFields)
            return;
        for (const int f : s.fields) {
            if (f < 0 || std::size_t(f) >= fieldCount)
                return;
            searched[f] = true;
        }
        byCells = true;
    }
};

// A rank as a hit holds it: a query of thousands of words could rank past what it holds.
std::uint16_t hitRank(int rank) { return static_cast<std::uint16_t>(std::min(rank, 0xFFFE)); }
constexpr std::uint16_t kNotFound = 0xFFFF;

// Matcher::rankOf over a record's cells: the same places and the same rank.
int rankOfCells(const Source& s, const Layout& layout, const Words& words, const char* cells) {
    const CharClasses& k = classes();
    RecordTexts r;
    r.read(cells, layout.fieldCount, layout.searched);
    int best = Nowhere;
    int sum = 0;
    for (const std::size_t wi : words.order) {
        const int place = placeIn(k, r, layout.searched, s.keyField, words.all[wi]);
        if (place == Nowhere)
            return -1;
        best = std::min(best, place);
        sum += place;
    }
    return best * (2 * static_cast<int>(words.all.size()) + 1) + sum;
}

} // namespace

Matcher::Matcher(std::vector<Source> sources) : sources_(std::move(sources)) {}

void Matcher::setSources(std::vector<Source> sources) {
    sources_ = std::move(sources);
    forget();
}

void Matcher::tableChanged(int) { lastValid_ = false; }

void Matcher::forget() {
    lastValid_ = false;
    lastWords_.clear();
}

int Matcher::rankOf(const Source& s, int row, const std::vector<std::string>& words) const {
    const CharClasses& k = classes();
    int best = Nowhere;
    int sum = 0;
    // Each field's text is asked of the table once per record, on first need. The slots are
    // plain data, filled before they are read: nothing is zeroed per record.
    struct Slot {
        const char* data;
        std::size_t size;
    };
    constexpr std::size_t kSlots = 16;
    Slot slots[kSlots];
    unsigned fetched = 0; // bit i: slot i holds field i's text
    auto text = [&](std::size_t i) -> std::string_view {
        if (i >= kSlots)
            return s.table->CellText(row, s.fields[i]);
        if (!(fetched & (1u << i))) {
            const std::string_view t = s.table->CellText(row, s.fields[i]);
            slots[i] = {t.data(), t.size()};
            fetched |= 1u << i;
        }
        return {slots[i].data, slots[i].size};
    };
    for (const std::string& w : words) {
        // The start of a field first: it ranks above any place inside, and costs least.
        int place = Nowhere;
        for (std::size_t i = 0; i < s.fields.size() && place != AtKeyStart; ++i)
            if (startsWith(k, text(i), w))
                place = s.fields[i] == s.keyField ? AtKeyStart : AtFieldStart;
        for (std::size_t i = 0; i < s.fields.size() && place == Nowhere; ++i)
            if (const std::string_view t = text(i);
                placeIn(k, reinterpret_cast<const unsigned char*>(t.data()), t.size(),
                        reinterpret_cast<const unsigned char*>(w.data()), w.size(), 1) > 0)
                place = Inside;
        if (place == Nowhere)
            return -1;
        best = std::min(best, place);
        sum += place;
    }
    // The best place first, then the sum of all: a small number, sorted by counting.
    return best * (2 * static_cast<int>(words.size()) + 1) + sum;
}

const std::vector<Hit>& Matcher::searchUtf8(std::string_view utf8) {
    std::string query;
    if (!cp1251::fromUtf8(utf8, query)) {
        // No value holds a character the tables cannot store.
        hits_.clear();
        matched_.clear();
        forget();
        return hits_;
    }
    return search(query);
}

const std::vector<Hit>& Matcher::search(std::string_view query) {
    std::vector<std::string> words = queryWords(query);
    if (words.empty()) {
        hits_.clear();
        matched_.clear();
        forget();
        return hits_;
    }
    // More letters or more words than last time: only the last records can still match.
    bool narrowing = lastValid_ && words.size() >= lastWords_.size();
    for (std::size_t i = 0; narrowing && i < lastWords_.size(); ++i)
        narrowing = words[i].compare(0, lastWords_[i].size(), lastWords_[i]) == 0;

    scan(words, narrowing);
    rankSort();
    lastWords_ = std::move(words);
    lastValid_ = true;
    return hits_;
}

namespace {

// A share of a search: a run of a source's record ids or rows, or of the last search's hits.
struct Run {
    std::uint16_t source = 0;
    int from = 0, to = 0; // ids or rows of the source, or indexes into the last hits
    bool ids = false;
    std::vector<Hit> hits;
};
constexpr int kRun = 20000;

// The last search's hits, in runs.
std::vector<Run> runsOverHits(std::size_t hits) {
    std::vector<Run> runs;
    for (std::size_t from = 0; from < hits; from += kRun)
        runs.push_back(
            {0, static_cast<int>(from), static_cast<int>(std::min(hits, from + kRun)), false, {}});
    return runs;
}

// Every open table's records in runs: by their ids where they are read by their cells (each
// gets a rank slot in `byId`), else by rows. A table that could not be read has nothing to find.
std::vector<Run> runsOverTables(const std::vector<Source>& sources,
                                const std::vector<Layout>& layouts,
                                std::vector<std::vector<std::uint16_t>>& byId) {
    std::vector<Run> runs;
    byId.resize(sources.size());
    for (std::size_t si = 0; si < sources.size(); ++si) {
        const Source& s = sources[si];
        if (!s.table || !s.table->Active())
            continue;
        const bool ids = layouts[si].byCells;
        const int count = ids ? s.table->RecordIds() : s.table->RowCount();
        if (ids)
            byId[si].resize(std::size_t(count));
        for (int from = 0; from < count; from += kRun)
            runs.push_back(
                {static_cast<std::uint16_t>(si), from, std::min(count, from + kRun), ids, {}});
    }
    return runs;
}

// Every run done by `work`, shared out among up to `threads` threads (this one among them).
template <class Work>
void shareOut(std::vector<Run>& runs, unsigned threads, const Work& work) {
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>({threads, hardware, runs.size()});
    if (workers <= 1) {
        for (Run& run : runs)
            work(run);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < runs.size();)
            work(runs[i]);
    };
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < workers; ++i)
        helpers.emplace_back(worker);
    worker();
    for (std::thread& t : helpers)
        t.join();
}

std::size_t hitsIn(const std::vector<Run>& runs) {
    std::size_t found = 0;
    for (const Run& run : runs)
        found += run.hits.size();
    return found;
}

// The hits of every table in the tables' order: a table searched by rows as its runs found
// them; one searched by ids through its rank slots in its rows' order, where the row that
// shows an edit buffer is ranked by `rankOfEditRow`.
template <class RankOfRow>
std::vector<Hit> hitsInTableOrder(const std::vector<Source>& sources,
                                  const std::vector<Layout>& layouts, const std::vector<Run>& runs,
                                  const std::vector<std::vector<std::uint16_t>>& byId,
                                  const RankOfRow& rankOfEditRow) {
    std::vector<Hit> hits;
    hits.reserve(hitsIn(runs));
    for (std::size_t si = 0, next = 0; si < sources.size(); ++si) {
        const Source& s = sources[si];
        if (!s.table || !s.table->Active())
            continue;
        const std::size_t first = next;
        while (next < runs.size() && runs[next].source == si)
            ++next; // this table's runs: [first, next)
        if (!layouts[si].byCells) {
            for (std::size_t r = first; r < next; ++r)
                hits.insert(hits.end(), runs[r].hits.begin(), runs[r].hits.end());
            continue;
        }
        const std::uint16_t* const ranks = byId[si].data();
        const auto source = static_cast<std::uint16_t>(si);
        const int rows = s.table->RowCount();
        for (int row = 0; row < rows; ++row) {
            const int id = s.table->RecordAtRow(row);
            if (id >= 0) {
                if (ranks[id] != kNotFound)
                    hits.push_back({source, ranks[id], row});
            } else if (const int r = rankOfEditRow(s, row); r >= 0) {
                hits.push_back({source, hitRank(r), row});
            }
        }
    }
    return hits;
}

} // namespace

// Every record of every open table, or (narrowing) the records the last search found. A large
// search is shared out among the machine's cores, each over a run of records, and the runs
// are joined in order; the tables are only read, and the caller waits for the answer, so
// nothing changes them meanwhile. A table's records are searched by their cells, in the order
// they lie (its ids), and then taken in its rows' order; the row that shows an edit buffer is
// read through the table.
void Matcher::scan(const std::vector<std::string>& words, bool narrowing) {
    const Words query(words);
    std::vector<Layout> layouts;
    for (const Source& s : sources_)
        layouts.emplace_back(s);
    auto rankOfRow = [&](std::size_t si, int row) {
        const Source& s = sources_[si];
        if (layouts[si].byCells)
            if (const int id = s.table->RecordAtRow(row); id >= 0) {
                const char* cells = s.table->RecordCells(id);
                return cells ? rankOfCells(s, layouts[si], query, cells) : -1;
            }
        return rankOf(s, row, words);
    };
    std::vector<Run> runs =
        narrowing ? runsOverHits(matched_.size()) : runsOverTables(sources_, layouts, byId_);
    shareOut(runs, threads_, [&](Run& run) {
        if (narrowing) {
            for (int i = run.from; i < run.to; ++i) {
                const Hit& h = matched_[static_cast<std::size_t>(i)];
                if (const int r = rankOfRow(h.source, h.row); r >= 0)
                    run.hits.push_back({h.source, hitRank(r), h.row});
            }
        } else if (run.ids) {
            const Source& s = sources_[run.source];
            std::uint16_t* const ranks = byId_[run.source].data();
            for (int id = run.from; id < run.to; ++id) {
                const char* cells = s.table->RecordCells(id);
                const int r = cells ? rankOfCells(s, layouts[run.source], query, cells) : -1;
                ranks[id] = r >= 0 ? hitRank(r) : kNotFound;
            }
        } else {
            const Source& s = sources_[run.source];
            for (int row = run.from; row < run.to; ++row)
                if (const int r = rankOf(s, row, words); r >= 0)
                    run.hits.push_back({run.source, hitRank(r), row});
        }
    });
    if (narrowing) {
        std::vector<Hit> hits;
        hits.reserve(hitsIn(runs));
        for (const Run& run : runs)
            hits.insert(hits.end(), run.hits.begin(), run.hits.end());
        matched_ = std::move(hits);
        return;
    }
    matched_ = hitsInTableOrder(sources_, layouts, runs, byId_,
                                [&](const Source& s, int row) { return rankOf(s, row, words); });
}

// A stable counting sort of matched_ into hits_ by rank: the tables' order stays within
// each rank, and the cost grows with the hits, not with their logarithm.
void Matcher::rankSort() {
    std::size_t maxRank = 0;
    for (const Hit& h : matched_)
        maxRank = std::max<std::size_t>(maxRank, h.rank);
    std::vector<std::size_t> start(maxRank + 2, 0);
    for (const Hit& h : matched_)
        ++start[h.rank + 1u];
    for (std::size_t i = 1; i < start.size(); ++i)
        start[i] += start[i - 1];
    hits_.resize(matched_.size());
    for (const Hit& h : matched_)
        hits_[start[h.rank]++] = h;
}

std::size_t Matcher::memoryBytes() const {
    std::size_t bytes = sizeof *this + (hits_.capacity() + matched_.capacity()) * sizeof(Hit);
    for (const auto& ranks : byId_)
        bytes += ranks.capacity() * sizeof(std::uint16_t);
    for (const Source& s : sources_)
        bytes += s.fields.capacity() * sizeof(int);
    for (const std::string& w : lastWords_)
        bytes += w.capacity();
    return bytes + sources_.capacity() * sizeof(Source);
}

} // namespace kel::find
