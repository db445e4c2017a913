// What every reply of the database service must look like, checked after
// each fuzz input from the reply bytes alone: it parses exactly (no byte
// missing, none left over) in the layout of its request type, its strings
// are 8-bit, and the lists agree with each other and with the request where
// the protocol ties them (cell types against the cell lists of a row window,
// the byte count of a blob read, the status arrays' lengths).
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Empty when the reply is well formed, else what is wrong with it.
std::string checkReply(int type, std::span<const uint8_t> request, std::span<const uint8_t> reply);
