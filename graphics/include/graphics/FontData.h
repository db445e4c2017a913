// Font bytes from files, memory blocks, client callbacks and client readers,
// behind one random-access interface. Parsers read them through TFontStream
// (graphics/FontStream.h); the sfnt faces hand memory blocks to FreeType.
//
// Positions and sizes are int32 byte counts: a source larger than
// INT32_MAX bytes is refused when it is made.
#pragma once

#include "base/Array.h"
#include "base/LruCache.h"
#include "base/Memory.h"

#include <cstdint>

// Bytes start .. start + length - 1 of a source, owned by the source.
struct TFontChunk {
    const uint8_t* bytes = nullptr;
    int32_t start = 0;
    int32_t length = 0;

    bool Covers(int64_t position, int64_t count) const
    {
        return bytes != nullptr && position >= start && position + count <= static_cast<int64_t>(start) + length;
    }
};

class TFontData : public TLibraryObject {
public:
    virtual ~TFontData() = default;
    // The size in bytes, or -1 with the status set (3 when a file cannot be
    // opened, 2 when the size does not fit).
    virtual int32_t GetSize(int32_t* status) = 0;
    // The chunk holding a position, held until ReleaseChunk; null with the
    // status set (20 outside the data, 4 for sources read only directly).
    virtual const TFontChunk* GetChunk(int32_t* status, int32_t position) = 0;
    virtual void ReleaseChunk(const TFontChunk* chunk) = 0;
    // True when streams read this source with ReadAt instead of chunks.
    virtual bool UsesDirectRead() const { return false; }
    // Exactly `length` bytes at `position`: 0, 20 when the range is not inside
    // the data (checked before the source is touched), 7 for fewer bytes, 3
    // when a file cannot be opened, 4 when unsupported.
    virtual int32_t ReadAt(int32_t position, int32_t length, void* buffer);

protected:
    // 0 when [position, position + length) lies inside 0..size.
    static int32_t CheckRange(int32_t position, int32_t length, int32_t size);
};

// A font file read with positioned reads. The descriptor stays open from
// creation when asked to, else each read opens and closes the file.
class TFileFontData final : public TFontData {
public:
    // Status 2 for a null or empty path, 3 when openNow and the file cannot
    // be opened, 2 when it is over INT32_MAX bytes, 1 when memory runs out.
    static TFileFontData* Create(int32_t* status, const char* path, bool openNow);
    ~TFileFontData() override;

    int32_t GetSize(int32_t* status) override;
    const TFontChunk* GetChunk(int32_t* status, int32_t position) override;
    void ReleaseChunk(const TFontChunk*) override { }
    bool UsesDirectRead() const override { return true; }
    int32_t ReadAt(int32_t position, int32_t length, void* buffer) override;

private:
    TFileFontData() = default;
    int descriptor = -1;
    char* path = nullptr; // 0-terminated UTF-8 copy
    int32_t size = -1;    // known after the first GetSize
};

class TCachedFileFontData;

// The engine's descriptors for font files: at most kSlots files are open at
// once; the least recently used one is closed to open another. It must
// outlive every source it made. One thread at a time.
class TFontFileCache : public TLibraryObject {
public:
    static constexpr int32_t kSlots = 8;

    TFontFileCache() = default;
    ~TFontFileCache();
    TFontFileCache(const TFontFileCache&) = delete;
    TFontFileCache& operator=(const TFontFileCache&) = delete;

    // A source of the file whose descriptor this cache keeps; status 2 for a
    // null or empty path, 3 when openNow and it cannot be opened.
    TFontData* MakeSource(int32_t* status, const char* path, bool openNow);
    // Descriptors open now.
    int32_t OpenCount() const;

private:
    friend class TCachedFileFontData;
    struct Slot {
        TCachedFileFontData* owner = nullptr;
        int descriptor = -1;
        uint32_t stamp = 0;
    };
    // The source's descriptor, opening the file in a slot when it has none.
    int32_t Acquire(TCachedFileFontData* source, int* descriptor);
    void Release(TCachedFileFontData* source);

    Slot slots[kSlots];
    uint32_t counter = 0;
};

// A block list in memory. Chunks follow each other without gaps; the source
// frees their bytes (with MemFree) when it owns them.
class TMemoryFontData final : public TFontData {
public:
    // Over one block; status 6 for null bytes, 2 for a negative length.
    static TMemoryFontData* Create(int32_t* status, const void* bytes, int32_t length, bool owns);
    ~TMemoryFontData() override;

    // Adds a block after the last one. 6 for null bytes, 2 for a negative
    // length or a total over INT32_MAX, 1 when memory runs out; nothing
    // changes on failure.
    int32_t Append(const void* bytes, int32_t length);
    int32_t ChunkCount() const { return chunks.Count(); }

    int32_t GetSize(int32_t* status) override;
    const TFontChunk* GetChunk(int32_t* status, int32_t position) override;
    void ReleaseChunk(const TFontChunk*) override { }

private:
    TMemoryFontData(bool ownsBytes) : chunks(sizeof(TFontChunk)), owns(ownsBytes) { }
    TArray chunks;
    int32_t size = 0;
    bool owns;
};

// Forwards to a source the client keeps; destroying it destroys only itself.
class TWrappedFontData final : public TFontData {
public:
    explicit TWrappedFontData(TFontData* wrappedData) : wrapped(wrappedData) { }
    int32_t GetSize(int32_t* status) override { return wrapped->GetSize(status); }
    const TFontChunk* GetChunk(int32_t* status, int32_t position) override
    {
        return wrapped->GetChunk(status, position);
    }
    void ReleaseChunk(const TFontChunk* chunk) override { wrapped->ReleaseChunk(chunk); }
    bool UsesDirectRead() const override { return wrapped->UsesDirectRead(); }
    int32_t ReadAt(int32_t position, int32_t length, void* buffer) override
    {
        return wrapped->ReadAt(position, length, buffer);
    }

private:
    TFontData* wrapped;
};

// A client's font source as functions. Each function receives the address
// of the copy the source keeps, so `client` reaches the client's state.
struct TFontCallbacks {
    void* client = nullptr;
    // Bytes copied into buffer (exactly length for success).
    int32_t (*read)(TFontCallbacks* record, int32_t position, int32_t length, void* buffer) = nullptr;
    void (*release)(TFontCallbacks* record) = nullptr;
    int32_t (*size)(TFontCallbacks* record) = nullptr;
};

class TCallbackFontData final : public TFontData {
public:
    // Status 2 when the read or size function is missing.
    static TCallbackFontData* Create(int32_t* status, const TFontCallbacks& callbacks);
    // Calls release (when given) with the kept record.
    ~TCallbackFontData() override;

    // 2 when the client answers a negative size.
    int32_t GetSize(int32_t* status) override;
    const TFontChunk* GetChunk(int32_t* status, int32_t position) override;
    void ReleaseChunk(const TFontChunk*) override { }
    bool UsesDirectRead() const override { return true; }
    int32_t ReadAt(int32_t position, int32_t length, void* buffer) override;

private:
    explicit TCallbackFontData(const TFontCallbacks& callbacks) : record(callbacks) { }
    TFontCallbacks record;
};

// A file read in 4096-byte pages kept in an LRU cache with a byte budget. A
// page costs its buffer plus kPageOverhead bytes and is locked against
// eviction while a chunk of it is held.
class TPagedFontFile final : public TFontData {
public:
    static constexpr int32_t kPageBytes = 4096;
    static constexpr int32_t kPageOverhead = 40;
    static constexpr int32_t kPathSourceBudget = 5000;  // one page
    static constexpr int32_t kEngineFileBudget = 81920; // 19 pages

    // Status 2 for a null or empty path; otherwise what making the file
    // source (through the cache when given, else a TFileFontData opened at
    // creation when openNow) and reading its size answer.
    static TPagedFontFile* Create(int32_t* status, const char* path, int32_t budget, bool openNow,
                                  TFontFileCache* cache);
    ~TPagedFontFile() override;

    int32_t GetSize(int32_t* status) override;
    // A page that cannot be read whole is not kept: status 7 now, and the
    // file is read again on the next request.
    const TFontChunk* GetChunk(int32_t* status, int32_t position) override;
    void ReleaseChunk(const TFontChunk* chunk) override;

    int32_t CachedPages() const { return pages.Count(); }

private:
    explicit TPagedFontFile(int32_t budget) : pages(budget, 0, true) { }
    TFontData* source = nullptr;
    int32_t size = 0;
    TLruCache pages;
};

// A client's reader of a font delivered in pieces.
struct TFontReadInfo {
    int32_t length = 0;         // bytes delivered
    const void* data = nullptr; // where they are
    int32_t end = 0;            // nonzero with the last piece
};

class TFontReader {
public:
    virtual ~TFontReader() = default;
    // Delivers up to `wanted` bytes (more counts as `wanted`); nonzero is
    // the reader's own failure status.
    virtual int32_t Read(int32_t wanted, TFontReadInfo* info) = 0;
};

// Everything a reader delivers, in an owning memory source. The load ends
// with the piece carrying the end flag; a piece without data or bytes and
// without the end flag is status 8, a reader failure its own status.
TMemoryFontData* LoadFontReader(int32_t* status, TFontReader* reader);
// A whole file in an owning memory source (3 cannot open, 7 short, 1 memory,
// 2 over INT32_MAX bytes).
TMemoryFontData* LoadFontFile(int32_t* status, const char* path);

// What the font manager registers.
enum : int32_t {
    kFontSourcePath = 0,    // `path`: a paged file, one-page budget
    kFontSourceMemory = 1,  // `bytes`, `length`, `copy`
    kFontSourceReader = 2,  // `reader`: loaded into memory
    kFontSourceWrapped = 3, // `data`, kept by the client
    kFontSourceData = 4,    // `data`, handed over
};

struct TFontSource {
    int32_t kind = kFontSourcePath;
    const char16_t* path = nullptr; // 0-terminated UTF-16
    const void* bytes = nullptr;
    int32_t length = 0;
    bool copy = false;
    TFontReader* reader = nullptr;
    TFontData* data = nullptr;
};

// The source's font data, owned by the caller; null with the status set
// (2 for an unknown kind or a bad path, 6 for null memory, 4 for no data).
TFontData* CreateFontData(int32_t* status, const TFontSource& source);
