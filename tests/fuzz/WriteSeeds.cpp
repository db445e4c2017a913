// Writes the fuzz target's seed corpus: one file per seed request (selector
// bytes, then the payload), named after the request. Usage: velm_fuzz_seeds DIR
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
    for (const SeedRequest& seed : seedRequests()) {
        std::vector<uint8_t> bytes = selectorOfType(seed.type);
        bytes.insert(bytes.end(), seed.payload.begin(), seed.payload.end());
        std::ofstream out(directory / (std::to_string(seed.type) + "-" + seed.name), std::ios::binary);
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
