#include "graphics/FontData.h"

#include "base/Status.h"
#include "base/String.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int32_t kReaderStep = 32768; // bytes asked of a reader per step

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

int32_t TFontData::ReadAt(int32_t, int32_t, void*)
{
    return kStatusUnsupported;
}

int32_t TFontData::CheckRange(int32_t position, int32_t length, int32_t size)
{
    if (position < 0 || length < 0 || static_cast<int64_t>(position) + length > size)
        return kStatusSeekOutOfRange;
    return kStatusSuccess;
}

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
    if (size >= 0)
        return size;
    const int fd = descriptor >= 0 ? descriptor : OpenForReading(path);
    if (fd < 0) {
        *status = kStatusNotFound;
        return -1;
    }
    size = DescriptorSize(fd, status);
    if (fd != descriptor)
        CloseDescriptor(fd);
    return size;
}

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
    TCachedFileFontData(TFontFileCache* owningCache, char* pathCopy) : cache(owningCache), path(pathCopy) { }
    ~TCachedFileFontData() override
    {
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
        int fd = -1;
        if ((status = cache->Acquire(this, &fd)) != kStatusSuccess)
            return status;
        return ReadFully(fd, position, buffer, length) == length ? kStatusSuccess : kStatusShortRead;
    }

private:
    friend class TFontFileCache;
    TFontFileCache* cache;
    char* path;
    int32_t slot = -1;
    int32_t size = -1;
};

TFontFileCache::~TFontFileCache()
{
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
    auto* source = copy != nullptr ? new TCachedFileFontData(this, copy) : nullptr;
    if (source == nullptr) {
        MemFree(copy);
        *status = kStatusOutOfMemory;
        return nullptr;
    }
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
    if (source->slot < 0)
        return;
    Slot& s = slots[source->slot];
    CloseDescriptor(s.descriptor);
    s = Slot{};
    source->slot = -1;
}

// Memory sources ----------------------------------------------------------

TMemoryFontData* TMemoryFontData::Create(int32_t* status, const void* bytes, int32_t length, bool owns)
{
    if (bytes == nullptr) {
        *status = kStatusNoTarget;
        return nullptr;
    }
    if (length < 0) {
        *status = kStatusInvalidArgument;
        return nullptr;
    }
    auto* data = new TMemoryFontData(owns);
    if (data == nullptr) {
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    const TFontChunk first{static_cast<const uint8_t*>(bytes), 0, length};
    if (data->chunks.Append(&first, 1) != kStatusSuccess) {
        data->owns = false; // the caller keeps the block when making fails
        delete data;
        *status = kStatusOutOfMemory;
        return nullptr;
    }
    data->size = length;
    return data;
}

TMemoryFontData::~TMemoryFontData()
{
    if (owns) {
        for (int32_t i = 0; i < chunks.Count(); ++i)
            MemFree(const_cast<uint8_t*>(static_cast<TFontChunk*>(chunks.At(i))->bytes));
    }
}

int32_t TMemoryFontData::Append(const void* bytes, int32_t length)
{
    if (bytes == nullptr)
        return kStatusNoTarget;
    if (length < 0 || static_cast<int64_t>(size) + length > INT32_MAX)
        return kStatusInvalidArgument;
    const TFontChunk next{static_cast<const uint8_t*>(bytes), size, length};
    const int32_t status = chunks.Append(&next, 1);
    if (status == kStatusSuccess)
        size += length;
    return status;
}

int32_t TMemoryFontData::GetSize(int32_t*)
{
    return size;
}

const TFontChunk* TMemoryFontData::GetChunk(int32_t* status, int32_t position)
{
    if (position < 0 || position >= size) {
        *status = kStatusSeekOutOfRange;
        return nullptr;
    }
    constexpr int32_t kLinearScanChunks = 7;
    const auto* all = static_cast<const TFontChunk*>(chunks.Data());
    const int32_t n = chunks.Count();
    if (n <= kLinearScanChunks) {
        for (int32_t i = 0; i < n; ++i) {
            if (all[i].Covers(position, 1))
                return &all[i];
        }
    } else {
        // The chunks are in position order: the last one starting at or
        // before the position holds it (empty chunks are passed over).
        int32_t low = 0;
        int32_t high = n - 1;
        while (low < high) {
            const int32_t mid = low + (high - low + 1) / 2;
            if (all[mid].start <= position)
                low = mid;
            else
                high = mid - 1;
        }
        while (low >= 0 && !all[low].Covers(position, 1))
            --low;
        if (low >= 0)
            return &all[low];
    }
    *status = kStatusSeekOutOfRange;
    return nullptr;
}

// Callback sources ----------------------------------------------------------

TCallbackFontData* TCallbackFontData::Create(int32_t* status, const TFontCallbacks& callbacks)
{
    if (callbacks.read == nullptr || callbacks.size == nullptr) {
        *status = kStatusInvalidArgument;
        return nullptr;
    }
    auto* data = new TCallbackFontData(callbacks);
    if (data == nullptr)
        *status = kStatusOutOfMemory;
    return data;
}

TCallbackFontData::~TCallbackFontData()
{
    if (record.release != nullptr)
        record.release(&record);
}

int32_t TCallbackFontData::GetSize(int32_t* status)
{
    const int32_t n = record.size(&record);
    if (n < 0) {
        *status = kStatusInvalidArgument;
        return -1;
    }
    return n;
}

const TFontChunk* TCallbackFontData::GetChunk(int32_t*, int32_t)
{
    return nullptr;
}

int32_t TCallbackFontData::ReadAt(int32_t position, int32_t length, void* buffer)
{
    int32_t status = kStatusSuccess;
    const int32_t total = GetSize(&status);
    if (total < 0)
        return status;
    if ((status = CheckRange(position, length, total)) != kStatusSuccess)
        return status;
    return record.read(&record, position, length, buffer) == length ? kStatusSuccess : kStatusShortRead;
}

// Paged files ----------------------------------------------------------

namespace {

class TFontPage final : public TCacheEntry {
public:
    int32_t Cost() const override { return TPagedFontFile::kPageBytes + TPagedFontFile::kPageOverhead; }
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
        const int32_t start = position - position % kPageBytes;
        const int32_t length = size - start < kPageBytes ? size - start : kPageBytes;
        page->chunk = TFontChunk{page->buffer, start, length};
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
    ++page->references;
    return &page->chunk;
}

void TPagedFontFile::ReleaseChunk(const TFontChunk* chunk)
{
    if (chunk == nullptr)
        return;
    int32_t position = chunk->start;
    auto* page = static_cast<TFontPage*>(pages.Find(&position));
    if (page != nullptr && page->references > 0)
        --page->references;
}

// Loading into memory ----------------------------------------------------------

TMemoryFontData* LoadFontReader(int32_t* status, TFontReader* reader)
{
    if (reader == nullptr) {
        *status = kStatusUnsupported;
        return nullptr;
    }
    uint8_t* buffer = nullptr;
    int64_t capacity = 0;
    int64_t total = 0;
    int32_t result = kStatusSuccess;
    bool ended = false;
    // Each step asks until kReaderStep new bytes have arrived or the reader
    // marks its last piece. The buffer grows geometrically.
    while (!ended && result == kStatusSuccess) {
        int32_t step = 0;
        while (step < kReaderStep && !ended && result == kStatusSuccess) {
            const int32_t wanted = kReaderStep - step;
            TFontReadInfo info;
            result = reader->Read(wanted, &info);
            if (result != kStatusSuccess)
                break;
            const int32_t n = info.length > wanted ? wanted : info.length;
            if (n <= 0 || info.data == nullptr) {
                if (info.end != 0 && n == 0 && total > 0)
                    ended = true;
                else
                    result = kStatusEnd;
                break;
            }
            if (total + n > INT32_MAX) {
                result = kStatusInvalidArgument;
                break;
            }
            if (total + n > capacity) {
                int64_t grown = capacity < kReaderStep ? kReaderStep : capacity * 2;
                if (grown > INT32_MAX)
                    grown = INT32_MAX;
                auto* bigger = static_cast<uint8_t*>(MemAlloc(static_cast<int32_t>(grown)));
                if (bigger == nullptr) {
                    result = kStatusOutOfMemory;
                    break;
                }
                if (total > 0)
                    std::memcpy(bigger, buffer, static_cast<size_t>(total));
                MemFree(buffer);
                buffer = bigger;
                capacity = grown;
            }
            std::memcpy(buffer + total, info.data, static_cast<size_t>(n));
            total += n;
            step += n;
            ended = info.end != 0;
        }
    }
    TMemoryFontData* data = nullptr;
    if (result == kStatusSuccess)
        data = TMemoryFontData::Create(&result, buffer, static_cast<int32_t>(total), true);
    if (data == nullptr) {
        MemFree(buffer);
        *status = result;
    }
    return data;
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
    if (data == nullptr) {
        MemFree(bytes);
        *status = result;
    }
    return data;
}

// Source descriptors ----------------------------------------------------------

TFontData* CreateFontData(int32_t* status, const TFontSource& source)
{
    switch (source.kind) {
    case kFontSourcePath: {
        if (source.path == nullptr || source.path[0] == 0) {
            *status = kStatusInvalidArgument;
            return nullptr;
        }
        TStringRef text(source.path);
        char* path = text.ToUtf8();
        if (path == nullptr) {
            *status = kStatusOutOfMemory;
            return nullptr;
        }
        TFontData* data = TPagedFontFile::Create(status, path, TPagedFontFile::kPathSourceBudget, true, nullptr);
        MemFreeBuffer(path);
        return data;
    }
    case kFontSourceMemory: {
        if (source.bytes == nullptr) {
            *status = kStatusNoTarget;
            return nullptr;
        }
        if (source.length < 0) {
            *status = kStatusInvalidArgument;
            return nullptr;
        }
        if (!source.copy)
            return TMemoryFontData::Create(status, source.bytes, source.length, false);
        auto* copy = static_cast<uint8_t*>(MemAlloc(source.length > 0 ? source.length : 1));
        if (copy == nullptr) {
            *status = kStatusOutOfMemory;
            return nullptr;
        }
        std::memcpy(copy, source.bytes, static_cast<size_t>(source.length));
        TMemoryFontData* data = TMemoryFontData::Create(status, copy, source.length, true);
        if (data == nullptr)
            MemFree(copy);
        return data;
    }
    case kFontSourceReader:
        return LoadFontReader(status, source.reader);
    case kFontSourceWrapped:
    case kFontSourceData: {
        if (source.data == nullptr) {
            *status = kStatusUnsupported;
            return nullptr;
        }
        if (source.kind == kFontSourceData)
            return source.data;
        auto* wrapped = new TWrappedFontData(source.data);
        if (wrapped == nullptr)
            *status = kStatusOutOfMemory;
        return wrapped;
    }
    default:
        *status = kStatusInvalidArgument;
        return nullptr;
    }
}
