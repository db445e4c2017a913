// A cursor over a TFontData with big-endian integer readers and text
// readers; the font-format parsers read files only through streams. A
// stream holds at most one chunk of its data and does not own the data.
// Every operation takes a status out-word (set to 0 by the caller) and
// leaves the position where it was when it fails.
#pragma once

#include "graphics/FontData.h"

#include <cstdint>

enum : int32_t {
    kFontTextBytes = 0,
    kFontTextUtf16BigEndian = 1,
    kFontTextUtf16LittleEndian = 2,
    kFontTextUtf8 = 3,
};

class TFontStream {
public:
    // Over the data's whole size; *status set when the size cannot be had
    // (the stream is then empty).
    TFontStream(int32_t* status, TFontData* data);
    // A copy starts without a chunk.
    TFontStream(const TFontStream& other);
    TFontStream& operator=(const TFontStream& other);
    ~TFontStream();

    int32_t Position() const { return position; }
    int32_t Size() const { return size; }
    TFontData* Data() const { return data; }
    void SetEncoding(int32_t textEncoding) { encoding = textEncoding; }
    int32_t Encoding() const { return encoding; }

    // 0 <= position <= size, else 20.
    void Seek(int32_t* status, int32_t newPosition);
    // Exactly length bytes (20 when they are not all inside the data).
    void Read(int32_t* status, void* buffer, int32_t length);
    uint32_t ReadU8(int32_t* status);
    uint32_t ReadU16(int32_t* status);
    uint32_t ReadU24(int32_t* status);
    uint32_t ReadU32(int32_t* status);
    // One character in the stream's text encoding (2 for an unknown one).
    int32_t ReadChar(int32_t* status);
    // One UTF-8 sequence; malformed ones give U+FFFF and status 27.
    int32_t ReadUtf8Char(int32_t* status);
    // Passes spaces, tabs, carriage returns and line feeds; returns the
    // first other character, left unread, or -1 at the end.
    int32_t SkipWhitespace(int32_t* status);
    // memcmp-style order of the bytes at the position against the buffer,
    // without moving (20 when they pass the end).
    int32_t CompareBytes(int32_t* status, const void* bytes, int32_t length);
    // The bytes at the position when the current chunk holds `length` of
    // them, else null.
    const uint8_t* DirectPointer(int32_t length) const;
    // The chunk covering a position, made the current one (20 outside).
    const TFontChunk* CurrentChunk(int32_t* status, int32_t at);

private:
    uint32_t ReadBigEndian(int32_t* status, int32_t bytes);
    void DropChunk();

    int32_t position = 0;
    int32_t size = 0;
    TFontData* data;
    const TFontChunk* chunk = nullptr;
    int32_t encoding = kFontTextBytes;
    bool directRead = false;
};
