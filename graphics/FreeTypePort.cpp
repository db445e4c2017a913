#include "graphics/FreeTypePort.h"

#include "base/FatalError.h"
#include "base/LibraryContext.h"

#include FT_BITMAP_H
#include FT_MODULE_H
#include FT_OUTLINE_H

#include <cstdint>
#include <cstring>

namespace {

// Where a missing context allocator is reported: the base layer's error
// header at this fixed line, so a handler can tell the report apart.
constexpr int32_t kNoAllocatorFatalLine = 142;

TAllocator* AllocatorOf(FT_Memory memory)
{
    return static_cast<TAllocator*>(memory->user);
}

// The allocator takes int32 sizes; anything wider cannot be served.
bool FitsAllocator(long size)
{
    return size >= 0 && size <= INT32_MAX;
}

// Allocations the port could not serve on this thread. FreeType goes on
// without a default module it could not make, so the library set-up counts
// them to report such a library as out of memory.
thread_local int64_t refusedAllocations = 0;

void* PortAlloc(FT_Memory memory, long size)
{
    void* block = FitsAllocator(size) ? AllocatorOf(memory)->Alloc(static_cast<int32_t>(size)) : nullptr;
    if (block == nullptr)
        ++refusedAllocations;
    return block;
}

void PortFree(FT_Memory memory, void* block)
{
    AllocatorOf(memory)->Free(block);
}

// Blocks never shrink: FreeType may ask for less and keep using the block.
// A failed grow answers null and leaves the old block to the caller.
void* PortRealloc(FT_Memory memory, long currentSize, long newSize, void* block)
{
    if (currentSize >= newSize)
        return block;
    void* grown = PortAlloc(memory, newSize);
    if (grown == nullptr)
        return nullptr;
    if (block != nullptr && currentSize > 0)
        std::memcpy(grown, block, static_cast<size_t>(currentSize));
    PortFree(memory, block);
    return grown;
}

} // namespace

FT_Memory FontPortNewMemory()
{
    TAllocator* allocator = GetContextAllocator();
    if (allocator == nullptr)
        FatalError(kLeakFatalCode, kFatalErrorHeaderPath, kNoAllocatorFatalLine);
    auto* memory = static_cast<FT_Memory>(allocator->Alloc(static_cast<int32_t>(sizeof(FT_MemoryRec_))));
    if (memory == nullptr)
        return nullptr;
    memory->user = allocator;
    memory->alloc = PortAlloc;
    memory->free = PortFree;
    memory->realloc = PortRealloc;
    return memory;
}

void FontPortDoneMemory(FT_Memory memory)
{
    if (memory != nullptr)
        memory->free(memory, memory);
}

FT_Error FontPortInitFreeType(TFreeTypeLibrary* library)
{
    *library = TFreeTypeLibrary{};
    FT_Memory memory = FontPortNewMemory();
    if (memory == nullptr)
        return FT_Err_Out_Of_Memory;
    FT_Library created = nullptr;
    FT_Error error = FT_New_Library(memory, &created);
    if (error != 0) {
        FontPortDoneMemory(memory);
        return error;
    }
    const int64_t refusedBefore = refusedAllocations;
    FT_Add_Default_Modules(created);
    if (refusedAllocations != refusedBefore) {
        FT_Done_Library(created);
        FontPortDoneMemory(memory);
        return FT_Err_Out_Of_Memory;
    }
    library->library = created;
    library->memory = memory;
    return 0;
}

FT_Error FontPortDoneFreeType(TFreeTypeLibrary* library)
{
    FT_Error error = 0;
    if (library->library != nullptr)
        error = FT_Done_Library(library->library);
    FontPortDoneMemory(library->memory);
    *library = TFreeTypeLibrary{};
    return error;
}

FT_Error FontPortEmbolden(FT_GlyphSlot slot, FT_Fixed factor)
{
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE && slot->format != FT_GLYPH_FORMAT_BITMAP)
        return 0;
    FT_Face face = slot->face;
    if (face == nullptr || face->size == nullptr)
        return FT_Err_Invalid_Size_Handle;
    FT_Pos strength = FT_MulFix(FT_MulFix(face->units_per_EM, face->size->metrics.y_scale), factor);
    FT_Pos horizontal;
    FT_Pos vertical;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        horizontal = 2 * strength;
        vertical = 2 * strength;
        FT_Error error = FT_Outline_EmboldenXY(&slot->outline, horizontal, vertical);
        if (error != 0)
            return error;
    } else {
        FT_Error error = FT_GlyphSlot_Own_Bitmap(slot);
        if (error != 0)
            return error;
        vertical = strength & ~static_cast<FT_Pos>(63);
        horizontal = strength < 64 ? 64 : vertical;
        error = FT_Bitmap_Embolden(slot->library, &slot->bitmap, horizontal, vertical);
        if (error != 0)
            return error;
    }
    if (slot->advance.x != 0)
        slot->advance.x += horizontal;
    if (slot->advance.y != 0)
        slot->advance.y += vertical;
    slot->metrics.width += horizontal;
    slot->metrics.height += vertical;
    slot->metrics.horiAdvance += horizontal;
    slot->metrics.horiBearingY += vertical;
    slot->metrics.vertBearingX -= horizontal / 2;
    slot->metrics.vertBearingY += vertical;
    slot->metrics.vertAdvance += vertical;
    if (slot->format == FT_GLYPH_FORMAT_BITMAP)
        slot->bitmap_top += static_cast<FT_Int>(vertical >> 6);
    return 0;
}
