// {name, value} tables that print the stack's and the service's codes, each
// ended by a row with a null name.
#pragma once

#include <cstdint>

struct EnumEntry {
    const char* name;
    int32_t value;
};

extern const EnumEntry kErrorNames[];         // W_ERROR codes, 47 rows
extern const EnumEntry kOpTypeNames[];        // operation types 1 to 27
extern const EnumEntry kTagNames[];           // TAG_NAME_*
extern const EnumEntry kTagConnectionNames[]; // TAG_CONNECTION_*
extern const EnumEntry kTagInfoNames[];       // tag information keys
extern const EnumEntry kCardPropertyNames[];  // connection properties, 46 rows

// The name of the first row with `value`; a miss gives "<[0x%x] not found>"
// in a buffer of the calling thread, valid until its next miss.
const char* EnumToString(const EnumEntry* table, int32_t value);
