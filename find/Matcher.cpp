#include "find/Matcher.h"

#include "tables/engine/Cp1251.h"

#include <algorithm>
#include <array>
#include <atomic>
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

// Every record of every open table, or (narrowing) the records the last search found. A large
// search is shared out among the machine's cores, each over a run of records, and the runs
// are joined in order; the tables are only read, and the caller waits for the answer, so
// nothing changes them meanwhile.
void Matcher::scan(const std::vector<std::string>& words, bool narrowing) {
    struct Run {
        std::uint16_t source = 0;
        int from = 0, to = 0; // rows of the source, or indexes into matched_
        std::vector<Hit> hits;
    };
    constexpr int kRun = 20000;
    std::vector<Run> runs;
    if (narrowing) {
        for (std::size_t from = 0; from < matched_.size(); from += kRun)
            runs.push_back({0,
                            static_cast<int>(from),
                            static_cast<int>(std::min(matched_.size(), from + kRun)),
                            {}});
    } else {
        for (std::size_t si = 0; si < sources_.size(); ++si) {
            const Source& s = sources_[si];
            if (!s.table || !s.table->Active())
                continue; // a table that could not be read has nothing to find
            const int rows = s.table->RowCount();
            for (int from = 0; from < rows; from += kRun)
                runs.push_back(
                    {static_cast<std::uint16_t>(si), from, std::min(rows, from + kRun), {}});
        }
    }
    auto work = [&](Run& run) {
        if (narrowing) {
            for (int i = run.from; i < run.to; ++i) {
                const Hit& h = matched_[static_cast<std::size_t>(i)];
                if (const int r = rankOf(sources_[h.source], h.row, words); r >= 0)
                    run.hits.push_back({h.source, static_cast<std::uint16_t>(r), h.row});
            }
        } else {
            const Source& s = sources_[run.source];
            for (int row = run.from; row < run.to; ++row)
                if (const int r = rankOf(s, row, words); r >= 0)
                    run.hits.push_back({run.source, static_cast<std::uint16_t>(r), row});
        }
    };
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>({threads_, hardware, runs.size()});
    if (workers <= 1) {
        for (Run& run : runs)
            work(run);
    } else {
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
    std::size_t found = 0;
    for (const Run& run : runs)
        found += run.hits.size();
    matched_.clear();
    matched_.reserve(found);
    for (const Run& run : runs)
        matched_.insert(matched_.end(), run.hits.begin(), run.hits.end());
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
    for (const Source& s : sources_)
        bytes += s.fields.capacity() * sizeof(int);
    for (const std::string& w : lastWords_)
        bytes += w.capacity();
    return bytes + sources_.capacity() * sizeof(Source);
}

} // namespace kel::find
