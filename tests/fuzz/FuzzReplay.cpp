// Without libFuzzer (gcc builds): replays every file of the corpus folders given, and for
// each also every truncation and every single-byte change to 0x00/0xFF, through the fuzz
// target (`--as-is` first: the files alone). `--write-seeds DIR` writes the seed inputs the
// parser's corpus was made from.
#include "tables/engine/TableFormat.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;
using namespace kel;

void run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::vector<std::pair<std::string, std::string>> seeds() {
    TableData d;
    d.schema.fields = {{"K", 8}, {"\xC8\xEC\xFF", 16}, {"V", 4}};
    d.schema.keyField = 0;
    d.records = {{Value("a"), Value("\xEF\xE0\xF0"), std::nullopt},
                 {Value("b"), std::nullopt, Value("1234")}};
    TableData empty{d.schema, {}};
    static const unsigned char keyBytes[protection::kKeyBytes] = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto key = protection::SealKey::fromBytes(keyBytes);
    return {
        {"plain-table", '\0' + tableformat::encodePlain(d)},
        {"plain-empty", '\0' + tableformat::encodePlain(empty)},
        {"body-table", '\1' + tableformat::encodeBody(d)},
        {"body-empty", '\1' + tableformat::encodeBody(empty)},
        {"sealed-table", '\2' + tableformat::encodeSealed(d, key)},
        {"sealed-empty", '\2' + tableformat::encodeSealed(empty, key)},
    };
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write-seeds") {
        for (const auto& [name, bytes] : seeds())
            std::ofstream(fs::path(argv[2]) / name, std::ios::binary) << bytes;
        return 0;
    }
    // --as-is: the corpus files alone, for a target whose every input writes and reads files.
    int first = 1;
    const bool asIs = argc > 1 && std::string(argv[1]) == "--as-is";
    if (asIs)
        ++first;
    std::size_t files = 0, inputs = 0;
    for (int i = first; i < argc; ++i) {
        for (const auto& entry : fs::directory_iterator(argv[i])) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string input((std::istreambuf_iterator<char>(in)), {});
            ++files;
            run(input);
            ++inputs;
            if (asIs)
                continue;
            for (std::size_t n = 0; n < input.size(); ++n, ++inputs)
                run(input.substr(0, n));
            for (std::size_t at = 1; at < input.size(); ++at) {
                for (char c : {'\x00', '\xFF'}) {
                    std::string changed = input;
                    changed[at] = c;
                    run(changed);
                    ++inputs;
                }
            }
        }
    }
    std::printf("replayed %zu corpus files, %zu inputs\n", files, inputs);
    return files > 0 ? 0 : 1;
}
