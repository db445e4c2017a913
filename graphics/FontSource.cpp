// Font data in memory, from client callbacks and from client readers, and
// the making of font data from a source descriptor.
#include "graphics/FontData.h"

#include "base/Status.h"
#include "base/String.h"

#include <cstring>

namespace {

constexpr int32_t kReaderStep = 32768; // bytes asked of a reader per step

} // namespace

// The default for sources that do not offer reading by copy; TCallbackFontData overrides it.
int32_t TFontData::ReadAt(int32_t, int32_t, void*)
{
    return kStatusUnsupported;
}

int32_t TFontData::CheckRange(int32_t position, int32_t length, int32_t size)
{
    // The sum is made in 64 bits so it cannot wrap. With size 100, position 90 and length 10 pass
    // and length 11 does not; an empty range at position 100 is accepted.
    if (position < 0 || length < 0 || static_cast<int64_t>(position) + length > size)
        return kStatusSeekOutOfRange;
    return kStatusSuccess;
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

// Ownership covers the whole object: with `owns` set, blocks added later by Append are freed too,
// so they must come from the same allocator.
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
    // Positions are 32-bit, so the joined length must stay within INT32_MAX.
    if (length < 0 || static_cast<int64_t>(size) + length > INT32_MAX)
        return kStatusInvalidArgument;
    // The new chunk starts where the data ended, which keeps the chunks in the position order that
    // GetChunk's search needs. The bytes are not copied, so the block must stay valid as long as
    // this object.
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

// Returns the whole chunk that holds the position, which may begin before it; callers have to work
// out the offset from the chunk's start.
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
            // Rounds up on purpose: with low 3 and high 4 it gives 4. Rounding down would give 3,
            // and `low = mid` would then repeat forever.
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
    // Reading and size are required; the release callback is optional and is checked in the
    // destructor. It is not called when making fails here.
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
    // The client is asked each time and nothing is stored, so ReadAt checks its range against the
    // length reported at that moment.
    const int32_t n = record.size(&record);
    if (n < 0) {
        *status = kStatusInvalidArgument;
        return -1;
    }
    return n;
}

// Nothing is held in memory, so there is no chunk to point at. The status is left as it was: null
// here is no error, and the bytes have to be fetched through ReadAt.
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
    // A partial read counts as a failure, even if some bytes have reached the buffer.
    return record.read(&record, position, length, buffer) == length ? kStatusSuccess : kStatusShortRead;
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
            // Asks only for the rest of the step: after a piece of 20000 bytes the next request is
            // for 12768.
            const int32_t wanted = kReaderStep - step;
            TFontReadInfo info;
            result = reader->Read(wanted, &info);
            if (result != kStatusSuccess)
                break;
            // A reader that reports more than it was asked for is cut to the request, which keeps
            // the sums below within their limits.
            const int32_t n = info.length > wanted ? wanted : info.length;
            if (n <= 0 || info.data == nullptr) {
                // An empty piece marked as the end is a normal finish only if data came earlier. A
                // reader that delivers nothing at all, or stalls without the mark, gives
                // kStatusEnd.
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
                // Capacity goes from 32768 to 65536 and so on. One growth is always enough, since
                // a piece has at most 32768 bytes and doubling adds at least that many. Capping at
                // INT32_MAX still leaves room because larger totals were refused just above.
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
            // The mark may come with the last bytes, so it is read after they have been stored.
            ended = info.end != 0;
        }
    }
    TMemoryFontData* data = nullptr;
    if (result == kStatusSuccess)
        data = TMemoryFontData::Create(&result, buffer, static_cast<int32_t>(total), true);
    // One exit for both failures: after a read error Create was not called, and after a failed
    // Create the block still belongs to this function. On success the new object owns it.
    if (data == nullptr) {
        MemFree(buffer);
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
        // Without a copy the object only refers to the client's bytes, which must outlive it and
        // are not freed by it.
        if (!source.copy)
            return TMemoryFontData::Create(status, source.bytes, source.length, false);
        // Asks for at least one byte, so that a null result means lack of memory and not an empty
        // source.
        auto* copy = static_cast<uint8_t*>(MemAlloc(source.length > 0 ? source.length : 1));
        if (copy == nullptr) {
            *status = kStatusOutOfMemory;
            return nullptr;
        }
        std::memcpy(copy, source.bytes, static_cast<size_t>(source.length));
        TMemoryFontData* data = TMemoryFontData::Create(status, copy, source.length, true);
        // Create does not free the block when it fails, so the copy is released here.
        if (data == nullptr)
            MemFree(copy);
        return data;
    }
    case kFontSourceReader:
        // The reader is drained into memory at once, so the font data does not need it afterwards.
        return LoadFontReader(status, source.reader);
    case kFontSourceWrapped:
    case kFontSourceData: {
        if (source.data == nullptr) {
            *status = kStatusUnsupported;
            return nullptr;
        }
        // The client's own object is returned, not a new one, so a caller must not delete it as if
        // it had been made here; AddFont tells the cases apart by the source kind.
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
