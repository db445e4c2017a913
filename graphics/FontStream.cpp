/*
 * Reads bytes, big-endian numbers and text characters from font data at a moving position.
 * Depending on the source, bytes come straight from it or through one chunk that is held until a
 * position outside it is needed. The numeric and text readers all end up in Read, apart from a
 * shortcut for single bytes. Status is written only on failure, so callers must set it to success
 * beforehand. The stream does not own the data source, which has to outlive it and its copies.
 */
#include "graphics/FontStream.h"

#include "base/Status.h"
#include "base/Utf.h"

#include <cstring>

TFontStream::TFontStream(int32_t* status, TFontData* fontData) : data(fontData)
{
    if (data == nullptr) {
        *status = kStatusUnsupported;
        return;
    }
    int32_t sized = kStatusSuccess;
    const int32_t n = data->GetSize(&sized);
    // A negative size is an error even if the source reported none, so status is sure to show a
    // failure.
    if (n < 0) {
        *status = sized != kStatusSuccess ? sized : kStatusInvalidArgument;
        return;
    }
    size = n;
    directRead = data->UsesDirectRead();
}

// The held chunk is deliberately not copied: each stream releases its own, and sharing one would
// release it twice.
TFontStream::TFontStream(const TFontStream& other)
    : position(other.position), size(other.size), data(other.data), encoding(other.encoding),
      directRead(other.directRead)
{
}

TFontStream& TFontStream::operator=(const TFontStream& other)
{
    if (this != &other) {
        // Must come before data is replaced, since the chunk goes back to the source that supplied
        // it.
        DropChunk();
        position = other.position;
        size = other.size;
        data = other.data;
        encoding = other.encoding;
        directRead = other.directRead;
    }
    return *this;
}

TFontStream::~TFontStream()
{
    DropChunk();
}

void TFontStream::DropChunk()
{
    if (chunk != nullptr)
        data->ReleaseChunk(chunk);
    chunk = nullptr;
}

// The end itself is a valid position, though only an empty read succeeds there.
void TFontStream::Seek(int32_t* status, int32_t newPosition)
{
    if (newPosition < 0 || newPosition > size) {
        *status = kStatusSeekOutOfRange;
        return;
    }
    position = newPosition;
}

// Returns the chunk holding the given position, fetching it if needed. The pointer lasts only
// until the next fetch drops that chunk. A null result always comes with an error in status.
const TFontChunk* TFontStream::CurrentChunk(int32_t* status, int32_t at)
{
    if (chunk != nullptr && chunk->Covers(at, 1))
        return chunk;
    if (data == nullptr || at < 0 || at >= size) {
        *status = kStatusSeekOutOfRange;
        return nullptr;
    }
    DropChunk();
    int32_t got = kStatusSuccess;
    chunk = data->GetChunk(&got, at);
    if (chunk != nullptr && !chunk->Covers(at, 1)) {
        // A source must answer the chunk holding the position.
        DropChunk();
        got = kStatusShortRead;
    }
    if (chunk == nullptr)
        *status = got != kStatusSuccess ? got : kStatusUnsupported;
    return chunk;
}

// All or nothing for the position: it moves only once the full length is read, although the buffer
// may be partly filled after a failure. The sum is taken in 64 bits so that a large length cannot
// overflow past the check.
void TFontStream::Read(int32_t* status, void* buffer, int32_t length)
{
    if (length < 0 || static_cast<int64_t>(position) + length > size) {
        *status = kStatusSeekOutOfRange;
        return;
    }
    if (length == 0)
        return;
    if (directRead) {
        const int32_t read = data->ReadAt(position, length, buffer);
        if (read != kStatusSuccess)
            *status = read;
        else
            position += length;
        return;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t at = position;
    int32_t remaining = length;
    while (remaining > 0) {
        int32_t got = kStatusSuccess;
        const TFontChunk* c = CurrentChunk(&got, at);
        if (c == nullptr) {
            *status = got;
            return; // the position has not moved
        }
        // Copies up to the chunk's end, then goes round for the next: 20 bytes from 90 with a
        // chunk covering 0 to 99 take 10 here and 10 from the following chunk.
        const int32_t available = c->start + c->length - at;
        const int32_t n = available < remaining ? available : remaining;
        std::memcpy(out, c->bytes + (at - c->start), static_cast<size_t>(n));
        out += n;
        at += n;
        remaining -= n;
    }
    position = at;
}

// Takes at most 4 bytes, the buffer's size. Bytes 01 02 give 0x0102. A failure returns 0, which
// only status tells apart from a stored zero.
uint32_t TFontStream::ReadBigEndian(int32_t* status, int32_t bytes)
{
    uint8_t buffer[4];
    int32_t read = kStatusSuccess;
    Read(&read, buffer, bytes);
    if (read != kStatusSuccess) {
        *status = read;
        return 0;
    }
    uint32_t value = 0;
    for (int32_t i = 0; i < bytes; ++i)
        value = value << 8 | buffer[i];
    return value;
}

uint32_t TFontStream::ReadU8(int32_t* status)
{
    // Avoids a full Read while the byte is in the held chunk. The size test stays because a chunk
    // could reach beyond the stream's end.
    if (!directRead && chunk != nullptr && chunk->Covers(position, 1) && position < size) {
        const uint32_t value = chunk->bytes[position - chunk->start];
        ++position;
        return value;
    }
    return ReadBigEndian(status, 1);
}

uint32_t TFontStream::ReadU16(int32_t* status)
{
    return ReadBigEndian(status, 2);
}

uint32_t TFontStream::ReadU24(int32_t* status)
{
    return ReadBigEndian(status, 3);
}

uint32_t TFontStream::ReadU32(int32_t* status)
{
    return ReadBigEndian(status, 4);
}

// UTF-16 is returned one unit at a time, so surrogate pairs are not joined.
int32_t TFontStream::ReadChar(int32_t* status)
{
    switch (encoding) {
    case kFontTextBytes:
        return static_cast<int32_t>(ReadU8(status));
    case kFontTextUtf16BigEndian:
        return static_cast<int32_t>(ReadU16(status));
    case kFontTextUtf16LittleEndian: {
        const uint32_t v = ReadU16(status);
        // ReadU16 reads big-endian, so the bytes are swapped: 41 00 arrives as 0x4100 and becomes
        // 0x41.
        return static_cast<int32_t>((v & 0xFF) << 8 | v >> 8);
    }
    case kFontTextUtf8:
        return ReadUtf8Char(status);
    default:
        *status = kStatusInvalidArgument;
        return 0;
    }
}

// Reads up to 4 bytes ahead, decodes one character and then sets the position just after it. For
// C3 A9 followed by other text, Read advances 4 and the position is brought back to start + 2.
int32_t TFontStream::ReadUtf8Char(int32_t* status)
{
    if (position >= size) {
        *status = kStatusSeekOutOfRange;
        return 0;
    }
    char bytes[4];
    const int32_t n = size - position < 4 ? size - position : 4;
    const int32_t start = position;
    int32_t read = kStatusSuccess;
    Read(&read, bytes, n);
    if (read != kStatusSuccess) {
        *status = read;
        return 0;
    }
    const char* cursor = bytes;
    int32_t c = 0;
    const int32_t decoded = Utf8DecodeNext(&cursor, bytes + n, &c);
    if (decoded == kStatusEnd) {
        // A sequence cut off by the end of the data.
        position = start;
        *status = kStatusMalformedUtf8;
        return 0xFFFF;
    }
    position = start + static_cast<int32_t>(cursor - bytes);
    if (decoded != kStatusSuccess)
        *status = decoded;
    return c;
}

// Returns the first character that is not whitespace without consuming it. At the end of the data
// it returns -1 with status untouched; on a read error, -1 with status set.
int32_t TFontStream::SkipWhitespace(int32_t* status)
{
    while (position < size) {
        const int32_t start = position;
        int32_t read = kStatusSuccess;
        const int32_t c = ReadChar(&read);
        // Malformed UTF-8 is not an error here; it ends the whitespace and is left for the next
        // reader to report.
        if (read != kStatusSuccess && read != kStatusMalformedUtf8) {
            *status = read;
            return -1;
        }
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            position = start;
            return c;
        }
    }
    return -1;
}

// Orders like memcmp, in pieces of up to 256 bytes, and stops at the first difference. The
// position is restored on every path. A failure also returns 0, so check status before taking 0 as
// equal.
int32_t TFontStream::CompareBytes(int32_t* status, const void* bytes, int32_t length)
{
    if (length < 0 || static_cast<int64_t>(position) + length > size) {
        *status = kStatusSeekOutOfRange;
        return 0;
    }
    const auto* wanted = static_cast<const uint8_t*>(bytes);
    const int32_t start = position;
    uint8_t piece[256];
    int32_t done = 0;
    int32_t order = 0;
    while (done < length && order == 0) {
        const int32_t n = length - done < static_cast<int32_t>(sizeof piece) ? length - done : sizeof piece;
        int32_t read = kStatusSuccess;
        Read(&read, piece, n);
        if (read != kStatusSuccess) {
            position = start;
            *status = read;
            return 0;
        }
        order = std::memcmp(piece, wanted + done, static_cast<size_t>(n));
        done += n;
    }
    position = start;
    return order;
}

// Never fetches: null means the range is not wholly inside the held chunk, and the caller has to
// use Read. The pointer is valid only until that chunk is dropped.
const uint8_t* TFontStream::DirectPointer(int32_t length) const
{
    if (chunk == nullptr || length < 0 || !chunk->Covers(position, length))
        return nullptr;
    return chunk->bytes + (position - chunk->start);
}
