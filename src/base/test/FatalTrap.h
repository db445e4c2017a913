// Test support: while a FatalTrap lives, FatalError throws a FatalCall with
// its arguments instead of ending the process, so a test can check what a
// fatal path reports and carry on.
#pragma once

#include "base/LibraryContext.h"

#include <string>

struct FatalCall {
    int32_t code;
    std::string file;
    int32_t line;
};

class FatalTrap {
public:
    FatalTrap() : previous(SetFatalHandler(&Throw)) { }
    ~FatalTrap() { SetFatalHandler(previous); }
    FatalTrap(const FatalTrap&) = delete;
    FatalTrap& operator=(const FatalTrap&) = delete;

private:
    static void Throw(int32_t code, const char* file, int32_t line)
    {
        throw FatalCall{code, file != nullptr ? file : "", line};
    }
    TFatalHandler previous;
};
