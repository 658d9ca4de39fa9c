// Writes the seed corpora of the fuzz harnesses: make_seeds DIR puts the
// seeds of harness H into DIR/H/.
#include <cstdio>
#include <filesystem>
#include <string>

#include "sample.h"
#include "seeds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path dir = argv[1];
    // Creating this directory also creates DIR, because create_directories makes missing parents.
    const fs::path scratch = dir / ".scratch";
    std::error_code error;
    fs::create_directories(scratch, error);
    if (error) {
        std::fprintf(stderr, "cannot create %s: %s\n", scratch.c_str(), error.message().c_str());
        return 1;
    }
    const auto seeds = xrbfuzz::MakeSeeds(scratch.string());
    int written = 0;
    for (const auto& seed : seeds) {
        fs::create_directories(dir / seed.harness);
        std::string name = seed.name;
        // A seed named "one point" is written as "one_point"; names that differ only in that
        // character would share one file.
        for (char& c : name)
            if (c == ' ') c = '_';
        if (xrbfuzz::PutFileBytes((dir / seed.harness / name).string(), seed.bytes)) ++written;
    }
    // The error_code overload keeps a failed cleanup from throwing.
    fs::remove_all(scratch, error);
    std::printf("%d seeds in %s\n", written, dir.c_str());
    // Failed writes are not counted, and a single written seed is enough for status 0.
    return written > 0 ? 0 : 1;
}
