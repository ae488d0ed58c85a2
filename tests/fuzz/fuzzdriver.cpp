// Runs a fuzz target without libFuzzer: over the files named on the command
// line, or else over a fixed number of pseudo-random inputs (same seed every
// run, so a failure repeats).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            std::ifstream in(argv[i], std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        }
        return 0;
    }
    std::mt19937 rng(20261217);
    for (int run = 0; run < 20000; ++run) {
        std::vector<uint8_t> bytes(rng() % 512);
        for (uint8_t &b : bytes) {
            // Mostly small values, so lengths and codes hit the interesting range.
            const unsigned r = rng();
            b = uint8_t((r & 3) ? (r >> 8) % 24 : r >> 8);
        }
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    return 0;
}
