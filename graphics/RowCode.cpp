/*
 * Packs bits into a bounded buffer and decodes rows of pixels from such a bit stream, one pixel
 * per call. Each row opens with a prefix code that selects raw pixels, a solid row, alternating
 * runs or a repeat of an earlier row. BeginRow must precede the Next calls of a row, since it
 * reads that code and resets the column. A failed read or an invalid code ends decoding for good,
 * and Next then returns background.
 */
#include "graphics/RowCode.h"

#include "PixelAccess.h"

namespace row_code {

// A run is stored as its length minus one, so width - 1 is the largest field: width 100 gives 99,
// hence 7 bits. Width 1 still takes one bit.
int32_t RunLengthBits(int32_t width)
{
    int32_t bits = 0;
    for (uint32_t v = width > 0 ? static_cast<uint32_t>(width - 1) : 0; v != 0; v >>= 1)
        ++bits;
    return bits < 1 ? 1 : bits;
}

void TBitWriter::Put(uint32_t value, int32_t bits)
{
    if (full)
        return;
    // A value that does not fit is dropped whole, and every later Put is ignored.
    if (position + bits > capacityBits) {
        full = true;
        return;
    }
    for (int32_t i = bits - 1; i >= 0; --i) {
        uint8_t& byte = data[position >> 3];
        uint8_t bit = static_cast<uint8_t>(0x80u >> (position & 7));
        // Clearing each byte at its first bit lets the buffer start out uninitialised.
        if ((position & 7) == 0)
            byte = 0;
        if ((value >> i) & 1u)
            byte |= bit;
        ++position;
    }
}

bool TBitReader::Get(int32_t bits, uint32_t* value)
{
    // On failure neither the position nor *value changes.
    if (bits > endBits - position)
        return false;
    uint32_t v = 0;
    int32_t left = bits;
    while (left > 0) {
        int32_t inByte = 8 - static_cast<int32_t>(position & 7);
        int32_t take = left < inByte ? left : inByte;
        uint32_t byte = data[position >> 3];
        // With position 6 and 5 bits wanted, this takes the low 2 bits of one byte, then the top 3
        // of the next.
        uint32_t chunk = (byte >> (inByte - take)) & ((1u << take) - 1);
        v = (v << take) | chunk;
        position += take;
        left -= take;
    }
    *value = v;
    return true;
}

TRowDecoder::TRowDecoder(const uint8_t* stream, int64_t bytes, int32_t rowWidth, int32_t pixelBits,
                         uint32_t backgroundValue)
    : reader(stream, bytes), width(rowWidth), bits(pixelBits), runBits(RunLengthBits(rowWidth)),
      background(backgroundValue), foreground1(backgroundValue ^ 1u), allOnes(pixel_access::AllOnes(pixelBits))
{
}

void TRowDecoder::End()
{
    ended = true;
}

bool TRowDecoder::ReadRowCode()
{
    int64_t start = reader.Position();
    uint32_t first;
    if (!reader.Get(1, &first))
        return false;
    if (first == 0) {
        code = kCodeRaw;
    } else {
        uint32_t two;
        if (!reader.Get(2, &two))
            return false;
        if (two == 0) {
            uint32_t last;
            if (!reader.Get(1, &last))
                return false;
            code = last ? kCodeFull : kCodeEmpty;
        } else {
            code = 0x4 | two;
        }
    }
    if (code == kCodeRepeat) {
        // The first row has nothing to repeat, and a repeat only ever
        // names a row that was coded itself.
        if (rowStart < 0 || resumeAt >= 0)
            return false;
        resumeAt = reader.Position();
        reader.Seek(rowStart);
        return ReadRowCode();
    }
    // A repeated row leaves rowStart alone, so consecutive repeats all replay the same coded row.
    if (resumeAt < 0)
        rowStart = start;
    nextForeground = code == kCodeRunsForeground;
    return true;
}

void TRowDecoder::BeginRow()
{
    if (started) {
        // Unread pixels must be consumed, because only decoding finds where the row's bits end.
        while (x < width && !ended)
            Next();
        if (resumeAt >= 0) {
            reader.Seek(resumeAt);
            resumeAt = -1;
        }
    }
    started = true;
    x = 0;
    runLeft = 0;
    if (!ended && !ReadRowCode())
        End();
}

uint32_t TRowDecoder::Next()
{
    ++x;
    if (ended)
        return background;
    uint32_t value;
    switch (code) {
    case kCodeRaw:
        if (!reader.Get(bits, &value)) {
            End();
            return background;
        }
        return value;
    case kCodeEmpty:
        return background;
    case kCodeFull:
        return allOnes;
    default:
        break;
    }
    if (runLeft == 0) {
        uint32_t field;
        // x already counts this pixel, so the run ends at column field + x: at width 8 and x 3,
        // field 5 fits and 6 fails.
        if (!reader.Get(runBits, &field) || static_cast<int64_t>(field) + x > width) {
            End();
            return background;
        }
        runLeft = static_cast<int32_t>(field) + 1;
        runIsForeground = nextForeground;
        nextForeground = !nextForeground;
    }
    --runLeft;
    if (!runIsForeground)
        return background;
    if (bits == 1)
        return foreground1;
    if (!reader.Get(bits, &value)) {
        End();
        return background;
    }
    return value;
}

} // namespace row_code
