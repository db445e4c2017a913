// FreeType's system layer for the font engine: a memory object whose blocks
// all come from the context allocator (base/LibraryContext.h), so FreeType's
// allocations count against the same limit as the engine's own, and glyph
// emboldening by a strength factor for synthetic weights.
//
// FreeType never opens files here: faces reach it as memory blocks or through
// stream callbacks, so this layer offers no file stream.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

// A memory record allocated through the current context allocator, whose
// user field is that allocator. Null when the record cannot be allocated; a
// missing context allocator is fatal. The allocator must outlive the record.
FT_Memory FontPortNewMemory();
// Frees the record through its own free function.
void FontPortDoneMemory(FT_Memory memory);

// A FreeType library and the memory record it allocates through. The record
// must outlive the library, so the two are kept and ended together.
struct TFreeTypeLibrary {
    FT_Library library = nullptr;
    FT_Memory memory = nullptr;
};

// A FreeType library on a new memory record with the default modules added.
// Answers FreeType's error (0x40 when memory runs out); on failure nothing
// stays allocated and both fields are null.
FT_Error FontPortInitFreeType(TFreeTypeLibrary* library);
// Ends the library, then frees its memory record; both fields become null.
// An empty record is ignored.
FT_Error FontPortDoneFreeType(TFreeTypeLibrary* library);

// Emboldens an outline or bitmap glyph slot by `factor` (16.16) of the em of
// the slot's size; other slot formats are left as they are. The strength in
// 26.6 is FT_MulFix(FT_MulFix(units per em, y scale), factor); an outline
// grows by twice the strength in each direction. A bitmap slot first takes
// ownership of its bitmap; it grows by the strength floored to whole pixels
// vertically and by at least one pixel horizontally. Metrics grow to match.
FT_Error FontPortEmbolden(FT_GlyphSlot slot, FT_Fixed factor);
