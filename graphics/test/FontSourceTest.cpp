// Font sources and the big-endian stream: every kind of source answers the
// same bytes through a stream, positions outside the data are refused before
// a source is touched, and the engine's file cache keeps at most eight
// descriptors.
#include "graphics/FontData.h"
#include "graphics/FontStream.h"

#include "base/LibraryContext.h"
#include "base/Status.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Byte i depends on i alone, so a shorter pattern is a prefix of a longer one, which the tests
// that shrink and regrow a file rely on. The i / 251 term keeps the sequence from repeating every
// 256 bytes: byte 0 is 0 but byte 4096 is (28672 + 16) mod 256 = 16, so a page served in place of
// another shows up as wrong bytes.
std::vector<uint8_t> Pattern(int32_t n)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Works out the expected value straight from the vector, without the stream under test. The first
// byte ends up highest: bytes 0, 7, 14, 21 give 0x00070E15. At most four bytes fit, and the caller
// keeps at + n inside the vector.
uint32_t BigEndian(const std::vector<uint8_t>& bytes, int32_t at, int32_t n)
{
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i)
        v = v << 8 | bytes[static_cast<size_t>(at + i)];
    return v;
}

// A scratch directory that lives as long as the object. Only files made through Write are removed,
// so a test that creates one by other means would leave the directory behind.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/font-source-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir()
    {
        // The files go first because rmdir removes only an empty directory.
        for (const std::string& f : files)
            unlink(f.c_str());
        rmdir(path.c_str());
    }
    // Writing an existing name truncates that same file instead of making a new one, so a
    // descriptor already open on it sees the new contents and length. The stream is closed on
    // return, before the caller can use the path, and the set keeps a rewritten name from being
    // listed twice.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string file = path + "/" + name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        files.insert(file);
        return file;
    }
    const std::string& Path() const { return path; }

private:
    std::string path;
    std::set<std::string> files;
};

// The paths of this process's open descriptors under a directory.
std::multiset<std::string> OpenFilesUnder(const std::string& dir)
{
    // A multiset, so that a file opened twice counts as two descriptors.
    std::multiset<std::string> open;
    DIR* fds = opendir("/proc/self/fd");
    while (dirent* e = readdir(fds)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink does not terminate its result, so one byte is held back for the zero written
        // below. The entries "." and ".." are not links, fail here and are skipped.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = 0;
        // rfind from position 0 is a prefix test. The added slash keeps a directory whose name
        // merely begins with the same characters from matching.
        if (std::string(target).rfind(dir + "/", 0) == 0)
            open.insert(target);
    }
    closedir(fds);
    return open;
}

// A reader that hands out `piece` bytes per delivery (more than wanted when
// the piece is larger: the load takes only what it asked for) and marks the
// delivery carrying the last byte.
class PieceReader final : public TFontReader {
public:
    // Keeps a reference to the source, not a copy, so the vector must outlive the reader.
    PieceReader(const std::vector<uint8_t>& source, int32_t pieceBytes) : bytes(source), piece(pieceBytes) { }
    int32_t Read(int32_t wanted, TFontReadInfo* info) override
    {
        const int32_t left = static_cast<int32_t>(bytes.size()) - at;
        const int32_t offered = piece < left ? piece : left;
        // info reports everything offered, but the position moves only by what was wanted, so the
        // surplus is offered again next time. With 70000 bytes, a piece of 100000 and 32768 wanted
        // on each call, the lengths are 70000, 37232 and 4464, and only the third carries the end
        // flag.
        const int32_t taken = offered < wanted ? offered : wanted;
        info->data = bytes.data() + at;
        info->length = offered;
        at += taken;
        info->end = at == static_cast<int32_t>(bytes.size()) ? 1 : 0;
        ++calls;
        return 0;
    }
    int32_t calls = 0;

private:
    const std::vector<uint8_t>& bytes;
    int32_t piece;
    int32_t at = 0;
};

// The client's side of a callback source: what it answers, and counts of what it was asked. Tests
// change size and shortBy while the source is alive to make later calls misbehave.
struct CallbackState {
    const std::vector<uint8_t>* bytes;
    int32_t size;
    int32_t shortBy = 0;
    int32_t reads = 0;
    int32_t releases = 0;
    // Every call must see one record, the source's own copy.
    const TFontCallbacks* seen = nullptr;
    bool oneRecord = true;
};

// The first call fixes which record address is expected and later calls are compared with it.
// oneRecord stays false after a single mismatch, so checking it once at the end covers all the
// calls.
CallbackState* StateOf(TFontCallbacks* record)
{
    auto* state = static_cast<CallbackState*>(record->client);
    if (state->seen == nullptr)
        state->seen = record;
    state->oneRecord = state->oneRecord && record == state->seen;
    return state;
}

// The lambdas capture nothing and reach the state only through the record's client pointer, so the
// record can be copied freely while the state stays where it is.
TFontCallbacks CallbacksFor(CallbackState* state)
{
    TFontCallbacks c;
    c.client = state;
    c.read = [](TFontCallbacks* r, int32_t position, int32_t length, void* buffer) {
        CallbackState* s = StateOf(r);
        ++s->reads;
        // Does no range check of its own: it relies on the source to refuse bad positions first.
        // All length bytes are copied even when shortBy is set; only the returned count is lower.
        std::memcpy(buffer, s->bytes->data() + position, static_cast<size_t>(length));
        return length - s->shortBy;
    };
    c.release = [](TFontCallbacks* r) { ++StateOf(r)->releases; };
    c.size = [](TFontCallbacks* r) { return StateOf(r)->size; };
    return c;
}

// Widens byte by byte, which is correct for ASCII only; the temporary paths used here are ASCII.
std::u16string Utf16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// Members are initialized in declaration order, and file needs both dir and bytes, so it has to
// stay last. The size of 70000 is 17 pages of 4096 bytes plus 368, so the last page is a short
// one.
class FontSourceTest : public ::testing::Test {
protected:
    static constexpr int32_t kSize = 70000;
    std::vector<uint8_t> bytes = Pattern(kSize);
    TempDir dir;
    std::string file = dir.Write("pattern.bin", bytes);
};

// A labelled factory. The pointer it returns belongs to the caller, which puts it in a unique_ptr.
struct SourceMaker {
    std::string name;
    std::function<TFontData*(int32_t*)> make;
};

// Builds a list of factories first and then runs one set of checks over each, so a new kind of
// source needs only a new entry. Everything the factories capture by reference is declared before
// the list and outlives the sources made in the loop.
TEST_F(FontSourceTest, EverySourceKindReadsTheSameBytes)
{
    TFontFileCache cache;
    int32_t keptStatus = 0;
    // What the wrapped source forwards to; it outlives its wrapper.
    std::unique_ptr<TFontData> kept(TMemoryFontData::Create(&keptStatus, bytes.data(), kSize, false));
    CallbackState callbackState{&bytes, kSize};
    const std::u16string widePath = Utf16(file);
    std::vector<std::vector<uint8_t>> pieces;
    std::vector<SourceMaker> makers = {
        {"file", [&](int32_t* s) { return TFileFontData::Create(s, file.c_str(), true); }},
        {"file opened per read", [&](int32_t* s) { return TFileFontData::Create(s, file.c_str(), false); }},
        {"path source",
         [&](int32_t* s) {
             TFontSource src;
             src.kind = kFontSourcePath;
             src.path = widePath.c_str();
             return CreateFontData(s, src);
         }},
        {"cached file",
         [&](int32_t* s) {
             return TPagedFontFile::Create(s, file.c_str(), TPagedFontFile::kEngineFileBudget, true, &cache);
         }},
        {"memory, 1 chunk",
         [&](int32_t* s) {
             TFontSource src;
             src.kind = kFontSourceMemory;
             src.bytes = bytes.data();
             src.length = kSize;
             return CreateFontData(s, src);
         }},
        {"memory copied",
         [&](int32_t* s) {
             TFontSource src;
             src.kind = kFontSourceMemory;
             src.bytes = bytes.data();
             src.length = kSize;
             src.copy = true;
             return CreateFontData(s, src);
         }},
        {"memory, 9 chunks",
         [&](int32_t* s) {
             // Uneven blocks, one of them empty.
             const int32_t cuts[] = {0, 1, 4095, 4096, 4100, 30000, 30000, 50000, 69999, kSize};
             // Create takes the block [0, 1) and the loop appends the other eight. At i = 5 both
             // cuts are 30000, which gives the empty block, and it still counts towards the nine
             // chunks. The U32 read at 4094 later touches three blocks: one byte from [1, 4095),
             // one from [4095, 4096) and two from [4096, 4100).
             TMemoryFontData* m = TMemoryFontData::Create(s, bytes.data(), cuts[1], false);
             for (int i = 1; m != nullptr && i + 1 < 10; ++i) {
                 EXPECT_EQ(m->Append(bytes.data() + cuts[i], cuts[i + 1] - cuts[i]), 0);
             }
             if (m != nullptr) {
                 EXPECT_EQ(m->ChunkCount(), 9);
             }
             return m;
         }},
        {"wrapped",
         [&](int32_t* s) {
             TFontSource src;
             src.kind = kFontSourceWrapped;
             src.data = kept.get();
             return CreateFontData(s, src);
         }},
        {"callback",
         [&](int32_t* s) {
             // This record dies when the lambda returns, while the source is read long afterwards,
             // so the source has to work from its own copy. Asking for the size makes a callback
             // run, so seen is set before it is compared with the local address.
             const TFontCallbacks record = CallbacksFor(&callbackState);
             TCallbackFontData* d = TCallbackFontData::Create(s, record);
             int32_t sized = 0;
             if (d != nullptr) {
                 EXPECT_EQ(d->GetSize(&sized), kSize);
             }
             EXPECT_NE(callbackState.seen, &record); // the copy, not the client's record
             return d;
         }},
    };
    for (int32_t piece : {1, 4095, 32768, 100000}) {
        // 65536 is exactly two requests of 32768 bytes, so the data ends on a request boundary;
        // 70000 leaves 4464 bytes for a third.
        for (int32_t total : {65536, kSize}) {
            // piece and total are captured by value because the lambda runs after these loops have
            // ended.
            makers.push_back({"reader, pieces of " + std::to_string(piece) + ", total " + std::to_string(total),
                              [this, piece, total](int32_t* s) {
                                  // Both readers, and this vector, are locals that are gone once
                                  // the lambda returns, so the load must have taken all its bytes
                                  // before CreateFontData comes back.
                                  const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + total);
                                  PieceReader reader(part, piece);
                                  TFontSource src;
                                  src.kind = kFontSourceReader;
                                  src.reader = &reader;
                                  TFontData* d = CreateFontData(s, src);
                                  int32_t sized = 0;
                                  if (d != nullptr) {
                                      EXPECT_EQ(d->GetSize(&sized), total);
                                  }
                                  delete d;
                                  // The table then reads the whole pattern.
                                  PieceReader whole(bytes, piece);
                                  src.reader = &whole;
                                  return CreateFontData(s, src);
                              }});
        }
    }

    for (const SourceMaker& m : makers) {
        SCOPED_TRACE(m.name);
        int32_t status = 0;
        // Declared before the stream, so the stream is destroyed first and can still give its
        // chunk back to a live source.
        std::unique_ptr<TFontData> data(m.make(&status));
        ASSERT_EQ(status, 0);
        ASSERT_NE(data, nullptr);
        TFontStream stream(&status, data.get());
        ASSERT_EQ(status, 0);
        EXPECT_EQ(stream.Size(), kSize);

        // Seeking to the size is fine, one past it is not; nothing reads
        // at the size.
        stream.Seek(&status, kSize);
        EXPECT_EQ(status, 0);
        stream.Seek(&status, kSize + 1);
        EXPECT_EQ(status, kStatusSeekOutOfRange);
        EXPECT_EQ(stream.Position(), kSize);
        // A deliberate failure leaves its code in status, so it is cleared before the next check
        // to keep the two results apart.
        status = 0;
        EXPECT_EQ(stream.ReadU8(&status), 0u);
        EXPECT_EQ(status, kStatusSeekOutOfRange);
        EXPECT_EQ(stream.Position(), kSize);

        // Values across page and chunk boundaries, big-endian.
        for (int32_t at : {0, 4094, 4095, 8190, 29998, kSize - 6}) {
            // Positions 4094, 4095 and 8190 straddle page edges at 4096 and 8192, 29998 straddles
            // the memory blocks around 30000, and kSize - 6 makes the six bytes read below end
            // exactly at the end of the data.
            status = 0;
            stream.Seek(&status, at);
            EXPECT_EQ(stream.ReadU32(&status), BigEndian(bytes, at, 4)) << at;
            stream.Seek(&status, at);
            // Three, two and one bytes follow on from each other: from 4094 the U24 takes 4094 to
            // 4096, the U16 4097 and 4098 and the U8 4099, leaving the position at 4100.
            EXPECT_EQ(stream.ReadU24(&status), BigEndian(bytes, at, 3)) << at;
            EXPECT_EQ(stream.ReadU16(&status), BigEndian(bytes, at + 3, 2)) << at;
            EXPECT_EQ(stream.ReadU8(&status), bytes[static_cast<size_t>(at + 5)]) << at;
            EXPECT_EQ(status, 0) << at;
            EXPECT_EQ(stream.Position(), at + 6) << at;
        }

        // A read past the end fails and leaves the position.
        status = 0;
        stream.Seek(&status, kSize - 2);
        // Two of the four bytes exist, yet the result is 0 and not a partial value.
        EXPECT_EQ(stream.ReadU32(&status), 0u);
        EXPECT_EQ(status, kStatusSeekOutOfRange);
        EXPECT_EQ(stream.Position(), kSize - 2);

        // The whole data in one read, and compared in place.
        status = 0;
        stream.Seek(&status, 0);
        std::vector<uint8_t> all(kSize);
        stream.Read(&status, all.data(), kSize);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(all == bytes);
        stream.Seek(&status, 4000);
        // The range 4000 to 4299 crosses the page edge at 4096, so the comparison has to continue
        // in a second chunk. Comparing leaves the position alone, which is why the next call can
        // start from 4000 again.
        EXPECT_EQ(stream.CompareBytes(&status, bytes.data() + 4000, 300), 0);
        // Neighbouring pattern bytes differ by 7 or 8, so an offset of one mismatches at the first
        // byte.
        EXPECT_NE(stream.CompareBytes(&status, bytes.data() + 4001, 300), 0);
        EXPECT_EQ(stream.Position(), 4000);
        EXPECT_EQ(status, 0);
        // From position 4000 only 66000 bytes remain, so asking for kSize runs past the end. The
        // error is told apart from a plain mismatch by status.
        stream.CompareBytes(&status, bytes.data(), kSize);
        EXPECT_EQ(status, kStatusSeekOutOfRange);

        // A copy reads on its own and starts without a chunk.
        status = 0;
        TFontStream copy(stream);
        EXPECT_EQ(copy.DirectPointer(1), nullptr);
        EXPECT_EQ(copy.ReadU16(&status), BigEndian(bytes, 4000, 2));
        EXPECT_EQ(stream.Position(), 4000);
    }
    // The callback factory ran once and its source was destroyed at the end of its turn in the
    // loop, so exactly one release is due.
    EXPECT_EQ(callbackState.releases, 1);
    EXPECT_TRUE(callbackState.oneRecord);
}

TEST_F(FontSourceTest, PagesAreSharedReleasedAndEvicted)
{
    int32_t status = 0;
    std::unique_ptr<TPagedFontFile> paged(
        TPagedFontFile::Create(&status, file.c_str(), TPagedFontFile::kPathSourceBudget, true, nullptr));
    ASSERT_NE(paged, nullptr);
    const TFontChunk* first = paged->GetChunk(&status, 100);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->start, 0);
    EXPECT_EQ(first->length, 4096);
    // A second GetChunk on the same page returns the same chunk and adds a second hold, so it
    // takes two releases before the page can be evicted.
    EXPECT_EQ(paged->GetChunk(&status, 4095), first); // any position inside
    paged->ReleaseChunk(first);
    // Still held once: a second page cannot evict it.
    const TFontChunk* second = paged->GetChunk(&status, 4096);
    ASSERT_NE(second, nullptr);
    // Both pages are held, so the count may stand above the one-page budget: held pages are not
    // dropped to meet it.
    EXPECT_EQ(paged->CachedPages(), 2);
    paged->ReleaseChunk(first);
    paged->ReleaseChunk(second);

    // A U32 over the page boundary through a stream releases the first page
    // before it takes the second, so the one-page budget holds again.
    TFontStream stream(&status, paged.get());
    // The U32 takes bytes 8190 and 8191 from one page and 8192 and 8193 from the next.
    stream.Seek(&status, 8190);
    EXPECT_EQ(stream.ReadU32(&status), BigEndian(bytes, 8190, 4));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(paged->CachedPages(), 1);
    // The stream now stands at 8194, two bytes into the page that starts at 8192, so 4094
    // contiguous bytes are left: a request for 2 fits and one for 4096 does not.
    EXPECT_NE(stream.DirectPointer(2), nullptr);
    EXPECT_EQ(stream.DirectPointer(4096), nullptr);

    status = 0;
    // The size itself is a valid place to seek to but has no chunk, so GetChunk refuses it.
    EXPECT_EQ(paged->GetChunk(&status, kSize), nullptr);
    EXPECT_EQ(status, kStatusSeekOutOfRange);
    status = 0;
    EXPECT_EQ(paged->GetChunk(&status, -1), nullptr);
    EXPECT_EQ(status, kStatusSeekOutOfRange);
}

TEST_F(FontSourceTest, LastPageIsShortAndAShortReadIsNeverKept)
{
    const std::string small = dir.Write("small.bin", Pattern(5000));
    int32_t status = 0;
    std::unique_ptr<TPagedFontFile> paged(
        TPagedFontFile::Create(&status, small.c_str(), TPagedFontFile::kEngineFileBudget, true, nullptr));
    ASSERT_NE(paged, nullptr);
    const TFontChunk* last = paged->GetChunk(&status, 4999);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->start, 4096);
    // 5000 - 4096 = 904: the chunk's length is cut to the data and not rounded up to a page.
    EXPECT_EQ(last->length, 904);
    paged->ReleaseChunk(last);

    // The file shrinks under the paged file: the first page is cached, the
    // second cannot be read whole, every time, until the file is back.
    ASSERT_EQ(truncate(small.c_str(), 4500), 0);
    // The new object takes 4500 as its size and keeps it, whatever happens to the file afterwards.
    paged.reset(TPagedFontFile::Create(&status, small.c_str(), TPagedFontFile::kEngineFileBudget, true, nullptr));
    ASSERT_NE(paged, nullptr);
    dir.Write("small.bin", Pattern(4000));
    for (int i = 0; i < 2; ++i) {
        status = 0;
        // Position 4200 is within the remembered 4500 bytes, so this is a short read and not a
        // range error, although the file now ends at 4000. The second pass shows that the failed
        // page was not left in the cache as if it were good.
        EXPECT_EQ(paged->GetChunk(&status, 4200), nullptr);
        EXPECT_EQ(status, kStatusShortRead);
        EXPECT_EQ(paged->CachedPages(), 0);
    }
    dir.Write("small.bin", Pattern(5000));
    status = 0;
    const TFontChunk* again = paged->GetChunk(&status, 4200);
    ASSERT_NE(again, nullptr);
    // The file is 5000 bytes long again, but the length follows the size taken at creation: 4500 -
    // 4096 = 404.
    EXPECT_EQ(again->length, 404);
    EXPECT_EQ(again->bytes[0], Pattern(5000)[4096]);
    paged->ReleaseChunk(again);
}

TEST_F(FontSourceTest, DirectReadsAreCheckedBeforeTheSourceIsTouched)
{
    // The claimed size is far beyond the 70000 real bytes, so the refusals below come from the
    // range arithmetic; a request that got through would make the callback copy from outside the
    // vector.
    CallbackState state{&bytes, INT32_MAX};
    int32_t status = 0;
    std::unique_ptr<TCallbackFontData> data(TCallbackFontData::Create(&status, CallbacksFor(&state)));
    ASSERT_NE(data, nullptr);
    uint8_t buffer[8];
    // INT32_MAX - 2 plus 8 does not fit in an int32_t, so the check must not depend on that sum.
    // The others are a negative position, a negative length, and one byte starting exactly at the
    // size.
    struct {
        int32_t position;
        int32_t length;
    } const refused[] = {{INT32_MAX - 2, 8}, {-1, 4}, {0, -1}, {INT32_MAX, 1}};
    for (const auto& r : refused)
        EXPECT_EQ(data->ReadAt(r.position, r.length, buffer), kStatusSeekOutOfRange) << r.position;
    EXPECT_EQ(state.reads, 0);

    // One byte fewer than asked is a short read.
    state.size = kSize;
    state.shortBy = 1;
    EXPECT_EQ(data->ReadAt(10, 8, buffer), kStatusShortRead);
    TFontStream stream(&status, data.get());
    stream.Seek(&status, 10);
    EXPECT_EQ(stream.ReadU32(&status), 0u);
    EXPECT_EQ(status, kStatusShortRead);
    EXPECT_EQ(stream.Position(), 10);

    // A negative size from the client is refused.
    state.size = -5;
    status = 0;
    TFontStream refusedStream(&status, data.get());
    EXPECT_EQ(status, kStatusInvalidArgument);
    EXPECT_EQ(refusedStream.Size(), 0);
}

TEST_F(FontSourceTest, FilesOverTheInt32RangeAreRefused)
{
    const std::string big = dir.Write("big.bin", {});
    // The cast comes before the addition because INT32_MAX + 1 would overflow as an int. Extending
    // with truncate gives the length without writing the data.
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(INT32_MAX) + 1), 0); // sparse
    int32_t status = 0;
    EXPECT_EQ(TPagedFontFile::Create(&status, big.c_str(), TPagedFontFile::kEngineFileBudget, true, nullptr), nullptr);
    EXPECT_EQ(status, kStatusInvalidArgument);
    status = 0;
    EXPECT_EQ(LoadFontFile(&status, big.c_str()), nullptr);
    EXPECT_EQ(status, kStatusInvalidArgument);
    ASSERT_EQ(truncate(big.c_str(), INT32_MAX), 0);
    status = 0;
    std::unique_ptr<TPagedFontFile> largest(
        TPagedFontFile::Create(&status, big.c_str(), TPagedFontFile::kEngineFileBudget, true, nullptr));
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(largest->GetSize(&status), INT32_MAX);
    // The last page starts at 2147479552 and holds 2147483647 % 4096 = 4095 bytes. Its start plus
    // a full page would be 2147483648, one more than an int32_t holds, so this exercises the page
    // arithmetic at its limit.
    const TFontChunk* last = largest->GetChunk(&status, INT32_MAX - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->length, INT32_MAX % TPagedFontFile::kPageBytes);
    largest->ReleaseChunk(last);
}

TEST_F(FontSourceTest, BadSourcesAreRefused)
{
    // Each entry sets only the kind and leaves the other fields at their defaults, so the required
    // pointer is what is absent. The status differs by kind, so callers can tell these cases
    // apart.
    struct {
        const char* what;
        TFontSource source;
        int32_t status;
    } cases[] = {
        {"unknown kind", TFontSource{7}, kStatusInvalidArgument},
        {"no path", TFontSource{kFontSourcePath}, kStatusInvalidArgument},
        {"null memory", TFontSource{kFontSourceMemory}, kStatusNoTarget},
        {"no data", TFontSource{kFontSourceData}, kStatusUnsupported},
    };
    const std::u16string missing = Utf16(dir.Path() + "/missing.ttf");
    for (auto& c : cases) {
        int32_t status = 0;
        EXPECT_EQ(CreateFontData(&status, c.source), nullptr) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
    }
    TFontSource path{kFontSourcePath};
    path.path = missing.c_str();
    int32_t status = 0;
    EXPECT_EQ(CreateFontData(&status, path), nullptr);
    EXPECT_EQ(status, kStatusNotFound);

    // A block list cannot pass INT32_MAX bytes.
    std::unique_ptr<TMemoryFontData> memory(TMemoryFontData::Create(&status, bytes.data(), kSize, false));
    ASSERT_NE(memory, nullptr);
    // 70000 + 2147413648 is one past INT32_MAX. The buffer is nowhere near that long, so the
    // refusal has to come before any byte is touched.
    EXPECT_EQ(memory->Append(bytes.data(), INT32_MAX - kSize + 1), kStatusInvalidArgument);
    EXPECT_EQ(memory->Append(nullptr, 1), kStatusNoTarget);
    // Neither refused append changed the size.
    EXPECT_EQ(memory->GetSize(&status), kSize);

    // The data kinds: wrapped forwards and leaves the data to the caller.
    TFontSource wrapped{kFontSourceWrapped};
    wrapped.data = memory.get();
    std::unique_ptr<TFontData> wrapper(CreateFontData(&status, wrapped));
    ASSERT_NE(wrapper, nullptr);
    EXPECT_NE(wrapper.get(), memory.get());
    EXPECT_EQ(wrapper->GetSize(&status), kSize);
    wrapper.reset();
    TFontSource handed{kFontSourceData};
    handed.data = memory.get();
    // This kind hands back the very pointer it was given, so the result is only compared: memory
    // already owns it, and a second unique_ptr would delete it twice.
    EXPECT_EQ(CreateFontData(&status, handed), memory.get());
}

TEST_F(FontSourceTest, ReaderFailuresFreeWhatWasLoaded)
{
    // Plays back a fixed list of deliveries and ignores how much was wanted. Once the list is used
    // up it returns the failure code without touching info.
    class Scripted final : public TFontReader {
    public:
        explicit Scripted(std::vector<TFontReadInfo> steps, int32_t failure = 0)
            : script(std::move(steps)), fail(failure)
        {
        }
        int32_t Read(int32_t, TFontReadInfo* info) override
        {
            if (next == script.size())
                return fail;
            *info = script[next++];
            return 0;
        }

    private:
        std::vector<TFontReadInfo> script;
        size_t next = 0;
        int32_t fail;
    };
    const uint8_t* p = bytes.data();
    // A load succeeds when the end flag arrives and at least one byte was collected. In the last
    // case the 40000 offered count as the 32768 asked for, and 7 more give 32775. A code from the
    // reader itself, here 9, is passed on unchanged.
    struct {
        const char* what;
        std::vector<TFontReadInfo> steps;
        int32_t failure;
        int32_t status;
        int32_t size;
    } const cases[] = {
        {"end flag on a last empty delivery", {{30000, p, 0}, {0, nullptr, 1}}, 0, 0, 30000},
        {"empty delivery without the end flag", {{30000, p, 0}, {0, p, 0}}, 0, kStatusEnd, 0},
        {"no data", {{10, nullptr, 0}}, 0, kStatusEnd, 0},
        {"nothing at all, end flag", {{0, nullptr, 1}}, 0, kStatusEnd, 0},
        {"the reader's own failure", {{5000, p, 0}}, 9, 9, 0},
        {"one small piece", {{5, p, 1}}, 0, 0, 5},
        {"more than asked counts as asked", {{40000, p, 0}, {7, p, 1}}, 0, 0, 32775},
    };
    for (const auto& c : cases) {
        TMallocAllocator allocator(1 << 20);
        // Each case gets its own allocator, so InUse counts only what this load took and did not
        // give back.
        TAllocator* previous = SetContextAllocator(&allocator);
        Scripted reader(c.steps, c.failure);
        int32_t status = 0;
        TMemoryFontData* data = LoadFontReader(&status, &reader);
        // These checks are EXPECT and not ASSERT because an early return would skip restoring the
        // allocator and leave the context pointing at a destroyed local.
        EXPECT_EQ(status, c.status) << c.what;
        if (data != nullptr) {
            EXPECT_EQ(data->GetSize(&status), c.size) << c.what;
            delete data;
        } else {
            EXPECT_EQ(c.status == 0, false) << c.what;
        }
        // Checked after the delete, so zero is due on both paths; on a failed load it shows that
        // the blocks gathered before the failure were freed.
        EXPECT_EQ(allocator.InUse(), 0) << c.what;
        SetContextAllocator(previous);
    }
}

TEST_F(FontSourceTest, NineFilesThroughTheCacheNeverHoldMoreThanEight)
{
    std::vector<std::string> files;
    for (int i = 0; i < 9; ++i)
        files.push_back(dir.Write("font" + std::to_string(i) + ".bin", Pattern(6000 + i)));
    // Declared before the paged files so that it outlives them.
    TFontFileCache cache;
    std::vector<std::unique_ptr<TPagedFontFile>> paged;
    for (size_t i = 0; i < files.size(); ++i) {
        int32_t status = 0;
        paged.emplace_back(
            TPagedFontFile::Create(&status, files[i].c_str(), TPagedFontFile::kEngineFileBudget, true, &cache));
        ASSERT_NE(paged.back(), nullptr) << i;
        EXPECT_LE(cache.OpenCount(), TFontFileCache::kSlots);
        // Counts the descriptors the system reports, so the limit does not rest on the cache's own
        // bookkeeping.
        EXPECT_LE(OpenFilesUnder(dir.Path()).size(), 8u);
    }
    // The first file was the least recently used when the ninth came.
    std::multiset<std::string> open = OpenFilesUnder(dir.Path());
    EXPECT_EQ(open.size(), 8u);
    EXPECT_EQ(open.count(files[0]), 0u);
    EXPECT_EQ(open.count(files[8]), 1u);

    // Reading the first again reopens it and closes the next oldest.
    int32_t status = 0;
    // Position 5000 is in the page starting at 4096, so the chunk's first byte is pattern byte
    // 4096.
    const TFontChunk* chunk = paged[0]->GetChunk(&status, 5000);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->bytes[0], Pattern(6000)[4096]);
    paged[0]->ReleaseChunk(chunk);
    open = OpenFilesUnder(dir.Path());
    EXPECT_EQ(open.size(), 8u);
    EXPECT_EQ(open.count(files[0]), 1u);
    EXPECT_EQ(open.count(files[1]), 0u);

    // Every page of every file, round and round.
    for (int round = 0; round < 3; ++round) {
        // Nine files taken in turn over eight slots is the hardest order for least-recently-used
        // replacement: the file needed next tends to be the one closed longest ago.
        for (size_t i = 0; i < files.size(); ++i) {
            TFontStream stream(&status, paged[i].get());
            // The smallest file has 6000 bytes, so 5990 to 5993 exist in all nine.
            stream.Seek(&status, 5990);
            EXPECT_EQ(stream.ReadU32(&status), BigEndian(Pattern(6000 + static_cast<int32_t>(i)), 5990, 4));
            EXPECT_LE(OpenFilesUnder(dir.Path()).size(), 8u);
        }
    }
    EXPECT_EQ(status, 0);
    // The cache is still alive here, so the zero counts show that destroying a paged file closes
    // its descriptor, without waiting for the cache to go.
    paged.clear();
    EXPECT_EQ(OpenFilesUnder(dir.Path()).size(), 0u);
    EXPECT_EQ(cache.OpenCount(), 0);
}

TEST(FontFileLoad, RealFontsLoadWholeAndThroughPages)
{
    for (const char* path : {KAVRO_FONT_GARUDA, KAVRO_FONT_LOHIT_DEVANAGARI, KAVRO_FONT_TERMINUS}) {
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An unreadable path would give an empty vector, so this stops the test before it compares
        // against nothing.
        ASSERT_GT(expected.size(), 1000u) << path;
        int32_t status = 0;
        std::unique_ptr<TMemoryFontData> whole(LoadFontFile(&status, path));
        ASSERT_NE(whole, nullptr) << path;
        std::unique_ptr<TPagedFontFile> paged(
            TPagedFontFile::Create(&status, path, TPagedFontFile::kEngineFileBudget, true, nullptr));
        ASSERT_NE(paged, nullptr) << path;
        // The casts give both pointers the common base type that the braced list needs.
        for (TFontData* data : {static_cast<TFontData*>(whole.get()), static_cast<TFontData*>(paged.get())}) {
            TFontStream stream(&status, data);
            std::vector<uint8_t> got(expected.size());
            stream.Read(&status, got.data(), static_cast<int32_t>(got.size()));
            EXPECT_EQ(status, 0) << path;
            EXPECT_TRUE(got == expected) << path;
        }
    }
    int32_t status = 0;
    EXPECT_EQ(LoadFontFile(&status, "/nonexistent/font.ttf"), nullptr);
    EXPECT_EQ(status, kStatusNotFound);
}

TEST(FontStreamText, CharactersInEachEncoding)
{
    // Offsets matter below: whitespace at 0 and 1, 'A' at 2, a two-byte UTF-8 character at 3, a
    // UTF-16 unit at 5, the line break at 7 and 8, and at 9 a three-byte UTF-8 sequence with its
    // last byte absent.
    const uint8_t text[] = {' ', '\t', 'A', 0xC3, 0xA9, 0x00, 'B', '\r', '\n', 0xE2, 0x82};
    int32_t status = 0;
    std::unique_ptr<TMemoryFontData> data(TMemoryFontData::Create(&status, text, sizeof text, false));
    TFontStream stream(&status, data.get());
    stream.SetEncoding(kFontTextUtf8);
    // Returns the first character that is not whitespace without consuming it, so the position is
    // 2 and the next ReadChar yields 'A' again.
    EXPECT_EQ(stream.SkipWhitespace(&status), 'A');
    EXPECT_EQ(stream.Position(), 2);
    EXPECT_EQ(stream.ReadChar(&status), 'A');
    // C3 A9 decodes as (3 << 6) | 0x29 = 0xE9.
    EXPECT_EQ(stream.ReadChar(&status), 0xE9);
    EXPECT_EQ(stream.Position(), 5);
    stream.SetEncoding(kFontTextUtf16BigEndian);
    EXPECT_EQ(stream.ReadChar(&status), 'B');
    stream.Seek(&status, 5);
    stream.SetEncoding(kFontTextUtf16LittleEndian);
    // The same two bytes, 00 42, read with the low byte first give 0x4200. Both UTF-16 reads end
    // at 7, where the byte read picks up.
    EXPECT_EQ(stream.ReadChar(&status), 'B' << 8);
    stream.SetEncoding(kFontTextBytes);
    EXPECT_EQ(stream.ReadChar(&status), '\r');
    EXPECT_EQ(status, 0);
    stream.SetEncoding(kFontTextUtf8);
    EXPECT_EQ(stream.SkipWhitespace(&status), 0xFFFF); // a cut-off sequence
    EXPECT_EQ(stream.Position(), 9);
    EXPECT_EQ(stream.ReadUtf8Char(&status), 0xFFFF);
    EXPECT_EQ(status, kStatusMalformedUtf8);
    status = 0;
    // SetEncoding reports nothing for an unknown value; the error comes from the next ReadChar.
    stream.SetEncoding(9);
    stream.ReadChar(&status);
    EXPECT_EQ(status, kStatusInvalidArgument);
    status = 0;
    stream.Seek(&status, sizeof text);
    // At the end the two calls differ: SkipWhitespace answers -1, while ReadUtf8Char answers 0,
    // which could also be a real zero character, so its caller has to look at status.
    EXPECT_EQ(stream.SkipWhitespace(&status), -1);
    EXPECT_EQ(stream.ReadUtf8Char(&status), 0);
    EXPECT_EQ(status, kStatusSeekOutOfRange);
}

} // namespace
