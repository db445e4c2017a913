// Caret movement over whole characters: the text editor's caret steps from
// one user-perceived character to the next (the character break iterator),
// passing over characters that show nothing.
#pragma once

#include "base/Utf16CharStream.h"

#include <cstdint>

// Moves the caret `count` characters from `position` (negative: backwards)
// in the stream's text. *newPosition is where it stops, *steps the signed
// number of characters it moved; it stops at either end of the text.
// Characters that are not printable are passed over, except a tab, a line
// feed, U+2028 and U+2029, which stop the caret like printable ones. The
// status of a failed stream read is returned at once; 20 for a position
// outside the text; 1 when the break iterator finds no memory.
int32_t MoveCaret(TUtf16CharStream* stream, int32_t position, int32_t count, int32_t* newPosition, int32_t* steps);
