// Writes the fuzz target's seed corpus: one file per seed input, named after
// its request type (or "sequence") and what it does. Usage: velm_fuzz_seeds DIR
#include "FuzzRequests.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 1;
    }
    std::filesystem::path directory(argv[1]);
    std::filesystem::create_directories(directory);
    int written = 0;
    for (const SeedInput& seed : seedInputs()) {
        std::vector<uint8_t> bytes = seed.encode();
        std::string prefix = seed.requests.size() == 1 ? std::to_string(seed.requests[0].first) : "sequence";
        std::ofstream out(directory / (prefix + "-" + seed.name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "could not write %s\n", seed.name.c_str());
            return 1;
        }
        ++written;
    }
    std::printf("%d seeds written to %s\n", written, directory.c_str());
    return 0;
}
