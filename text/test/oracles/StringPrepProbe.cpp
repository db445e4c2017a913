// Reads labels, one per line as hexadecimal code points, and prints for each
// "OK" and the prepared code points, or "ERR" and the status of StringPrep
// (flags 0). The nameprep oracle test drives it.
#include "text/StringPrep.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::vector<int32_t> src;
        std::string hex;
        while (in >> hex)
            src.push_back(static_cast<int32_t>(std::strtol(hex.c_str(), nullptr, 16)));
        std::vector<int32_t> dst(src.size() * 4 * 18 + 1);
        int32_t length = 0;
        int32_t status = StringPrep(0, src.data(), static_cast<int32_t>(src.size()), dst.data(),
                                    static_cast<int32_t>(dst.size()), &length);
        if (status != 0) {
            std::printf("ERR %d\n", status);
            continue;
        }
        std::printf("OK");
        for (int32_t i = 0; i < length; i++)
            std::printf(" %X", static_cast<unsigned>(dst[i]));
        std::printf("\n");
    }
    return 0;
}
