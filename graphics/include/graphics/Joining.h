// Joining properties of a character, which the glyph renderers read to
// widen the glyphs of cursive scripts.
#pragma once

#include <cstdint>

enum : uint32_t {
    kJoiningCursiveScript = 1, // the character's script is Arabic, Devanagari, Bengali or Gurmukhi
    kJoiningCursive = 2,       // joins a neighbour: no halo extension on the sides
    kJoiningBothSides = 4,     // joined on both sides: extend by the stroke overlap
};

// 0 when the character's script mask has none of the Arabic, Devanagari,
// Bengali and Gurmukhi bits; otherwise kJoiningCursiveScript with the bits
// of the two joining tables.
uint32_t JoiningProperties(int32_t c);
