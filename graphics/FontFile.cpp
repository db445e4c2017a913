// Font files: positioned reads with or without a descriptor kept open, the
// engine's descriptor cache, files read in cached pages, and whole files
// loaded into memory.
#include "graphics/FontData.h"

#include "base/Status.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A signal can interrupt open, so EINTR is tried again. O_CLOEXEC keeps the descriptor from being
// inherited by a program started with exec.
int OpenForReading(const char* path)
{
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void CloseDescriptor(int fd)
{
    if (fd >= 0)
        ::close(fd); // not retried: the descriptor is gone either way
}

// The file's size in bytes; -1 with the status set.
int32_t DescriptorSize(int fd, int32_t* status)
{
    // Seeking moves the file offset, which disturbs nothing because the reads use pread with
    // positions of their own. Sizes above INT32_MAX are refused since positions and lengths are
    // 32-bit here.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        *status = kStatusNotFound;
        return -1;
    }
    if (end > INT32_MAX) {
        *status = kStatusInvalidArgument;
        return -1;
    }
    return static_cast<int32_t>(end);
}

// Bytes read at the offset, looping over short reads; stops at the end of
// the file or an error.
int64_t ReadFully(int fd, int64_t offset, void* buffer, int32_t length)
{
    // The count returned is the only sign of trouble, so callers compare it with the length:
    // asking for 4096 bytes when 1000 remain returns 1000, which they report as kStatusShortRead.
    int64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, static_cast<size_t>(length - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

// The copy comes from MemAlloc, so its owner must give it back with MemFree. Null means the path
// was too long or memory ran out.
char* CopyPath(const char* path)
{
    const size_t n = std::strlen(path) + 1;
    if (n > INT32_MAX)
        return nullptr;
    auto* copy = static_cast<char*>(MemAlloc(static_cast<int32_t>(n)));
    if (copy != nullptr)
        std::memcpy(copy, path, n);
    return copy;
}

bool EmptyPath(const char* path)
{
    return path == nullptr || path[0] == 0;
}

} // namespace

// File sources ----------------------------------------------------------

TFileFontData* TFileFontData::Create(int32_t* status, const char* path, bool openNow)
{
    if (EmptyPath(path)) {
        *status = kStatusInvalidArgument;
        return nullptr;
    }
    auto* data = new TFileFontData();
    if (data == nullptr || (data->path = CopyPath(path)) == nullptr) {
        delete data;
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    // With openNow the descriptor stays open for the life of the object and a missing file is
    // noticed here. Without it, each read opens and closes the file, and a missing file shows up
    // only at the first use.
    if (openNow) {
        data->descriptor = OpenForReading(path);
        if (data->descriptor < 0) {
            delete data;
            *status = kStatusNotFound;
            return nullptr;
        }
    }
    return data;
}

TFileFontData::~TFileFontData()
{
    CloseDescriptor(descriptor);
    MemFree(path);
}

int32_t TFileFontData::GetSize(int32_t* status)
{
    // A negative size means not yet known. A failed attempt leaves it negative, so the next call
    // tries again.
    if (size >= 0)
        return size;
    const int fd = descriptor >= 0 ? descriptor : OpenForReading(path);
    if (fd < 0) {
        *status = kStatusNotFound;
        return -1;
    }
    size = DescriptorSize(fd, status);
    // Only a descriptor opened for this call is closed; the kept one belongs to the object.
    if (fd != descriptor)
        CloseDescriptor(fd);
    return size;
}

// This source hands out no chunks and is read through ReadAt; TPagedFontFile builds chunks on top
// of it.
const TFontChunk* TFileFontData::GetChunk(int32_t* status, int32_t)
{
    *status = kStatusUnsupported;
    return nullptr;
}

int32_t TFileFontData::ReadAt(int32_t position, int32_t length, void* buffer)
{
    int32_t status = kStatusSuccess;
    const int32_t total = GetSize(&status);
    if (total < 0)
        return status;
    // The range is checked against the file size before anything is opened or written to the
    // buffer.
    if ((status = CheckRange(position, length, total)) != kStatusSuccess)
        return status;
    const int fd = descriptor >= 0 ? descriptor : OpenForReading(path);
    if (fd < 0)
        return kStatusNotFound;
    const int64_t got = ReadFully(fd, position, buffer, length);
    if (fd != descriptor)
        CloseDescriptor(fd);
    return got == length ? kStatusSuccess : kStatusShortRead;
}

// A file whose descriptor lives in a slot of the engine's file cache while
// the slot is its own.
class TCachedFileFontData final : public TFontData {
public:
    // Takes over pathCopy, which the destructor frees.
    TCachedFileFontData(TFontFileCache* owningCache, char* pathCopy) : cache(owningCache), path(pathCopy) { }
    ~TCachedFileFontData() override
    {
        // Without this the slot would keep pointing at a destroyed owner, and a later eviction
        // would write through that pointer.
        cache->Release(this);
        MemFree(path);
    }

    int32_t GetSize(int32_t* status) override
    {
        if (size >= 0)
            return size;
        int fd = -1;
        const int32_t acquired = cache->Acquire(this, &fd);
        if (acquired != kStatusSuccess) {
            *status = acquired;
            return -1;
        }
        // The descriptor belongs to the cache, so it is not closed here.
        size = DescriptorSize(fd, status);
        return size;
    }
    const TFontChunk* GetChunk(int32_t* status, int32_t) override
    {
        *status = kStatusUnsupported;
        return nullptr;
    }
    void ReleaseChunk(const TFontChunk*) override { }
    bool UsesDirectRead() const override { return true; }
    int32_t ReadAt(int32_t position, int32_t length, void* buffer) override
    {
        int32_t status = kStatusSuccess;
        const int32_t total = GetSize(&status);
        if (total < 0)
            return status;
        if ((status = CheckRange(position, length, total)) != kStatusSuccess)
            return status;
        // A descriptor is asked for anew at each read, because another source's Acquire may have
        // closed the last one to reuse its slot.
        int fd = -1;
        if ((status = cache->Acquire(this, &fd)) != kStatusSuccess)
            return status;
        return ReadFully(fd, position, buffer, length) == length ? kStatusSuccess : kStatusShortRead;
    }

private:
    friend class TFontFileCache;
    TFontFileCache* cache;
    char* path;
    // Index into the cache's slots, or -1 while no slot is held. It must agree with the owner
    // recorded in that slot, so the two are changed together.
    int32_t slot = -1;
    int32_t size = -1;
};

TFontFileCache::~TFontFileCache()
{
    // Owners that outlive the cache are told they hold no slot, since their descriptors are closed
    // here.
    for (Slot& s : slots) {
        if (s.owner != nullptr)
            s.owner->slot = -1;
        CloseDescriptor(s.descriptor);
        s = Slot{};
    }
}

TFontData* TFontFileCache::MakeSource(int32_t* status, const char* path, bool openNow)
{
    if (EmptyPath(path)) {
        *status = kStatusInvalidArgument;
        return nullptr;
    }
    char* copy = CopyPath(path);
    // From here the source owns the copy; it is freed separately below only when no source was
    // made.
    auto* source = copy != nullptr ? new TCachedFileFontData(this, copy) : nullptr;
    if (source == nullptr) {
        MemFree(copy);
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    // Opening now shows early whether the file can be opened. It does not pin the descriptor,
    // which can still be evicted.
    if (openNow) {
        int fd = -1;
        const int32_t acquired = Acquire(source, &fd);
        if (acquired != kStatusSuccess) {
            delete source;
            *status = acquired;
            return nullptr;
        }
    }
    return source;
}

int32_t TFontFileCache::OpenCount() const
{
    int32_t n = 0;
    for (const Slot& s : slots)
        n += s.descriptor >= 0 ? 1 : 0;
    return n;
}

int32_t TFontFileCache::Acquire(TCachedFileFontData* source, int* descriptor)
{
    // Gives the source an open descriptor, valid until its slot is released or evicted. A source
    // that already has a slot only gets a new stamp, which marks it as the latest used.
    if (source->slot >= 0) {
        Slot& s = slots[source->slot];
        s.stamp = counter++;
        *descriptor = s.descriptor;
        return kStatusSuccess;
    }
    int32_t chosen = -1;
    for (int32_t i = 0; i < kSlots && chosen < 0; ++i) {
        if (slots[i].owner == nullptr)
            chosen = i;
    }
    // With no free slot, the one with the lowest stamp, the least recently used, is taken: stamps
    // 7, 3 and 9 would pick the second.
    if (chosen < 0) {
        chosen = 0;
        for (int32_t i = 1; i < kSlots; ++i) {
            if (slots[i].stamp < slots[chosen].stamp)
                chosen = i;
        }
    }
    Slot& s = slots[chosen];
    if (s.owner != nullptr) {
        CloseDescriptor(s.descriptor);
        s.owner->slot = -1;
        s = Slot{};
    }
    // The slot is already empty at this point, so a failed open leaves it free and the source
    // without a slot.
    const int fd = OpenForReading(source->path);
    if (fd < 0)
        return kStatusNotFound;
    s.owner = source;
    s.descriptor = fd;
    s.stamp = counter++;
    source->slot = chosen;
    *descriptor = fd;
    return kStatusSuccess;
}

void TFontFileCache::Release(TCachedFileFontData* source)
{
    // Calling this for a source without a slot does nothing, which lets the destructor call it in
    // any case.
    if (source->slot < 0)
        return;
    Slot& s = slots[source->slot];
    CloseDescriptor(s.descriptor);
    s = Slot{};
    source->slot = -1;
}

// Paged files ----------------------------------------------------------

namespace {

class TFontPage final : public TCacheEntry {
public:
    int32_t Cost() const override { return TPagedFontFile::kPageBytes + TPagedFontFile::kPageOverhead; }
    // A page is locked while a chunk of it is handed out, because the caller reads straight from
    // the page's buffer.
    int32_t IsLocked() const override { return references > 0 ? 1 : 0; }
    // The key is a position; a page matches every position it holds.
    int32_t Matches(const void* key) const override
    {
        return chunk.Covers(*static_cast<const int32_t*>(key), 1) ? 1 : 0;
    }
    TLruNode** HashLink() override { return nullptr; }

    TFontChunk chunk;
    int32_t references = 0;
    uint8_t buffer[TPagedFontFile::kPageBytes];
};

} // namespace

TPagedFontFile* TPagedFontFile::Create(int32_t* status, const char* path, int32_t budget, bool openNow,
                                       TFontFileCache* cache)
{
    if (EmptyPath(path)) {
        *status = kStatusInvalidArgument;
        return nullptr;
    }
    auto* file = new TPagedFontFile(budget);
    if (file == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    int32_t made = kStatusSuccess;
    file->source =
        cache != nullptr ? cache->MakeSource(&made, path, openNow) : TFileFontData::Create(&made, path, openNow);
    // The size is fetched once here, so GetSize can answer later without touching the file.
    if (file->source != nullptr)
        file->size = file->source->GetSize(&made);
    if (file->source == nullptr || file->size < 0) {
        delete file;
        *status = made != kStatusSuccess ? made : kStatusInvalidArgument;
        return nullptr;
    }
    return file;
}

TPagedFontFile::~TPagedFontFile()
{
    pages.Clear();
    delete source;
}

int32_t TPagedFontFile::GetSize(int32_t*)
{
    return size;
}

const TFontChunk* TPagedFontFile::GetChunk(int32_t* status, int32_t position)
{
    if (source == nullptr) {
        *status = kStatusUnsupported;
        return nullptr;
    }
    if (position < 0 || position >= size) {
        *status = kStatusSeekOutOfRange;
        return nullptr;
    }
    auto* page = static_cast<TFontPage*>(pages.Find(&position));
    if (page == nullptr) {
        page = new TFontPage();
        if (page == nullptr) {
            *status = kStatusOutOfMemory;
            return nullptr;
        }
        // Rounds down to the start of the page and shortens the last page. If kPageBytes were
        // 4096, position 5000 in a file of 6000 bytes would give start 4096 and length 1904.
        const int32_t start = position - position % kPageBytes;
        const int32_t length = size - start < kPageBytes ? size - start : kPageBytes;
        page->chunk = TFontChunk{page->buffer, start, length};
        // The page is filled before it goes into the cache, so a failed read leaves no page
        // behind.
        const int32_t read = source->ReadAt(start, length, page->buffer);
        if (read != kStatusSuccess) {
            delete page;
            *status = read;
            return nullptr;
        }
        if (pages.Insert(page) != kStatusSuccess) {
            delete page;
            *status = kStatusOutOfMemory;
            return nullptr;
        }
    }
    // Each successful call adds a reference that the caller gives back with ReleaseChunk; until
    // then the page stays locked.
    ++page->references;
    return &page->chunk;
}

void TPagedFontFile::ReleaseChunk(const TFontChunk* chunk)
{
    if (chunk == nullptr)
        return;
    // The chunk's start lies inside its own page, so the position lookup leads back to that page.
    int32_t position = chunk->start;
    auto* page = static_cast<TFontPage*>(pages.Find(&position));
    if (page != nullptr && page->references > 0)
        --page->references;
}

TMemoryFontData* LoadFontFile(int32_t* status, const char* path)
{
    if (EmptyPath(path)) {
        *status = kStatusInvalidArgument;
        return nullptr;
    }
    const int fd = OpenForReading(path);
    if (fd < 0) {
        *status = kStatusNotFound;
        return nullptr;
    }
    int32_t result = kStatusSuccess;
    const int32_t size = DescriptorSize(fd, &result);
    uint8_t* bytes = nullptr;
    if (size >= 0) {
        // An empty file still gets one byte, so that null can only mean memory ran out.
        bytes = static_cast<uint8_t*>(MemAlloc(size > 0 ? size : 1));
        if (bytes == nullptr)
            result = kStatusOutOfMemory;
        else if (ReadFully(fd, 0, bytes, size) != size)
            result = kStatusShortRead;
    }
    CloseDescriptor(fd);
    TMemoryFontData* data = nullptr;
    if (result == kStatusSuccess)
        data = TMemoryFontData::Create(&result, bytes, size, true);
    // Reached with bytes still null when the size or the allocation failed. Whenever no data
    // object results, the buffer is freed here and the first recorded status goes to the caller.
    if (data == nullptr) {
        MemFree(bytes);
        *status = result;
    }
    return data;
}
