// The seed corpora of the fuzz harnesses: a few small valid XRB files and
// the forms cut out of them.
#ifndef XRB_FUZZ_SEEDS_H
#define XRB_FUZZ_SEEDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace xrbfuzz {

struct Seed {
    std::string harness;  // "reader", "dataset", "histogram" or "header"
    std::string name;
    std::vector<uint8_t> bytes;
};

// Builds the seeds in `scratch` (a directory for the files it writes) and
// returns them; empty when the library cannot write a sample.
std::vector<Seed> MakeSeeds(const std::string& scratch);

}  // namespace xrbfuzz

#endif  // XRB_FUZZ_SEEDS_H
