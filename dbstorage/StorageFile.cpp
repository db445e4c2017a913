#include "StorageFile.h"

#include "CipherFile.h"
#include "CompanionFile.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes to one file through any handle of this process.
using WriteCounter = std::atomic<uint64_t>;

std::mutex g_writeCountersMutex;
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<WriteCounter>> g_writeCounters;

// Writes of keyed handles whose file cannot be told, whatever the file: a
// size kept while unwritten also holds only while this stays the same.
std::atomic<uint64_t> g_uncountedWrites{0};

// The counter every handle of the descriptor's file shares; null when the
// file cannot be told.
std::shared_ptr<WriteCounter> writeCounterOf(int descriptor)
{
    struct stat st;
    if (descriptor < 0 || fstat(descriptor, &st) != 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_writeCountersMutex);
    std::weak_ptr<WriteCounter>& slot = g_writeCounters[{st.st_dev, st.st_ino}];
    std::shared_ptr<WriteCounter> counter = slot.lock();
    if (counter == nullptr) {
        counter = std::make_shared<WriteCounter>(0);
        slot = counter;
    }
    // Counters of files no handle holds any more go as new ones come.
    for (auto it = g_writeCounters.begin(); it != g_writeCounters.end();)
        it = it->second.expired() ? g_writeCounters.erase(it) : std::next(it);
    return counter;
}

// The physical bytes of a keyed file, through the wrapped file's own reads
// and writes. The size is remembered within one VFS call (SQLite's locks keep
// other writers out for its length) and forgotten at the start of the next.
//
// Reads go straight to the wrapped file's descriptor when the open learned
// it (the descriptor stays the wrapped file's until it closes; a regular file
// returns fewer bytes than asked only at its end). Writes and truncations
// always go through the wrapped file.
//
// While SQLite holds at least a shared lock on a rollback-journal database,
// no other connection can change the file, so the size stays known from one
// call to the next. A WAL-mode database, a companion and a temporary file
// keep it while no other handle has written the file (see
// keepSizeWhileUnwritten); otherwise it is forgotten at the start of each call.
//
// The size a call ended with is kept as a guess for the next: a two-byte
// read at its last byte that gets exactly one byte proves the file still ends
// there and hands over the count byte, in one read instead of a size query
// and a read.
class WrappedPhysicalFile final : public PhysicalFile {
public:
    WrappedPhysicalFile(sqlite3_file* real, int descriptor) : m_real(real), m_descriptor(descriptor) { }

    // Joins the count of writes that every handle of this file in this
    // process shares; false when the file cannot be told.
    bool countWrites()
    {
        if (m_writes != nullptr)
            return true;
        m_writes = writeCounterOf(m_descriptor);
        if (m_writes == nullptr)
            return false;
        noteWritesSeen();
        return true;
    }

    // The size stays known from call to call while no other handle in this
    // process has written the file (only this process writes the files on
    // the media partitions while it runs, and every handle of a keyed file
    // counts its writes: false when this one cannot); a temporary file has
    // no other handle at all.
    bool keepSizeWhileUnwritten(bool soleHandle)
    {
        m_soleHandle = soleHandle;
        if (soleHandle)
            return true;
        m_keepWhileUnwritten = countWrites();
        return m_keepWhileUnwritten;
    }

    void stopKeepingSize() { m_keepWhileUnwritten = false; }

    // At the start of every VFS call of the file.
    void beginCall(bool sizeStaysValid)
    {
        if (sizeStaysValid || m_soleHandle ||
            (m_keepWhileUnwritten && m_writes->load() == m_seenWrites &&
             g_uncountedWrites.load() == m_seenUncountedWrites))
            return;
        forget();
    }

    void forget()
    {
        if (m_size >= 0)
            m_guess = m_size;
        m_size = -1;
        m_lastByteKnown = false;
        ++m_epoch;
    }

    uint64_t knowledgeEpoch() const override { return m_epoch; }

    bool knownSize(int64_t* size) override
    {
        if (m_size < 0)
            return false;
        *size = m_size;
        return true;
    }

    int64_t readAt(unsigned char* buffer, int64_t length, int64_t offset) override
    {
        if (length <= 0)
            return 0;
        if (length == 1 && m_lastByteKnown && offset == m_size - 1) {
            *buffer = m_lastByte;
            return 1;
        }
        if (m_descriptor >= 0)
            return readDescriptor(buffer, length, offset);
        int rc = m_real->pMethods->xRead(m_real, buffer, static_cast<int>(length), offset);
        if (rc == SQLITE_OK)
            return length;
        if (rc != SQLITE_IOERR_SHORT_READ)
            return -1;
        // The wrapped read zero-filled the rest without telling how much it got.
        int64_t size = 0;
        if (!this->size(&size))
            return -1;
        int64_t got = size - offset;
        return got < 0 ? 0 : (got > length ? length : got);
    }

    bool writeAt(const unsigned char* buffer, int64_t length, int64_t offset) override
    {
        m_lastByteKnown = false;
        bool written = m_real->pMethods->xWrite(m_real, buffer, static_cast<int>(length), offset) == SQLITE_OK;
        countWrite();
        if (!written)
            return false;
        if (m_size >= 0 && offset + length > m_size)
            m_size = offset + length;
        return true;
    }

    bool truncate(int64_t size) override
    {
        m_size = -1;
        m_lastByteKnown = false;
        bool cut = m_real->pMethods->xTruncate(m_real, size) == SQLITE_OK;
        countWrite();
        if (!cut)
            return false;
        m_size = size;
        return true;
    }

    bool size(int64_t* size) override
    {
        if (m_size < 0 && m_writes != nullptr)
            noteWritesSeen(); // before the size is learnt: a later write shows
        if (m_size < 0 && m_guess > 0) {
            unsigned char probe[2] = {0, 0};
            bool endsAtGuess;
            if (m_descriptor >= 0) {
                endsAtGuess = readDescriptor(probe, 2, m_guess - 1) == 1;
            } else {
                // The wrapped read zero-fills: only a non-zero byte shows it got one.
                endsAtGuess =
                    m_real->pMethods->xRead(m_real, probe, 2, m_guess - 1) == SQLITE_IOERR_SHORT_READ && probe[0] != 0;
            }
            if (endsAtGuess) {
                m_size = m_guess;
                m_lastByte = probe[0];
                m_lastByteKnown = true;
            }
        }
        if (m_size < 0) {
            sqlite3_int64 reported = 0;
            if (m_real->pMethods->xFileSize(m_real, &reported) != SQLITE_OK)
                return false;
            // The wrapped VFS reports a one-byte file as empty; a one-byte read
            // tells the two apart.
            if (reported == 0) {
                unsigned char byte;
                if (m_real->pMethods->xRead(m_real, &byte, 1, 0) == SQLITE_OK)
                    reported = 1;
            }
            m_size = reported;
        }
        *size = m_size;
        return true;
    }

private:
    // Every write through a handle of a shared file counts once it is done
    // (a size learnt while another handle writes must not outlive that
    // write); a handle whose own writes are the only ones since it learnt
    // the size keeps it.
    void countWrite()
    {
        if (m_writes == nullptr) {
            if (!m_soleHandle)
                g_uncountedWrites.fetch_add(1);
            return;
        }
        uint64_t before = m_writes->fetch_add(1);
        if (before == m_seenWrites)
            m_seenWrites = before + 1;
    }

    void noteWritesSeen()
    {
        m_seenUncountedWrites = g_uncountedWrites.load();
        m_seenWrites = m_writes->load();
    }

    int64_t readDescriptor(unsigned char* buffer, int64_t length, int64_t offset)
    {
        ssize_t got;
        do {
            got = pread(m_descriptor, buffer, static_cast<size_t>(length), offset);
        } while (got < 0 && errno == EINTR);
        return got;
    }

    sqlite3_file* m_real;
    int m_descriptor;
    bool m_soleHandle = false;
    bool m_keepWhileUnwritten = false; // set only with m_writes
    std::shared_ptr<WriteCounter> m_writes;
    uint64_t m_seenWrites = 0;
    uint64_t m_seenUncountedWrites = 0;
    uint64_t m_epoch = 0;
    int64_t m_size = -1;
    int64_t m_guess = -1;
    unsigned char m_lastByte = 0;
    bool m_lastByteKnown = false;
};

} // namespace

// The key of a keyed file and the block layer over its wrapped file.
struct KeyedFileState {
    KeyedFileState(sqlite3_file* real, int descriptor, int32_t dataOffset, std::unique_ptr<CipherKey> fileKey)
        : key(std::move(fileKey)), physical(real, descriptor), cipher(physical, dataOffset, key.get())
    {
    }

    std::unique_ptr<CipherKey> key; // before the cipher, which points to it
    WrappedPhysicalFile physical;
    CipherFile cipher;
    int lockLevel = SQLITE_LOCK_NONE;
    // WAL: checkpoints of other connections write under our shared lock, so
    // the size stays known only while no handle of ours has written the file.
    bool sharedMemory = false;
    // A journal's database key: a journal cut to zero length takes a new salt.
    std::unique_ptr<CipherKey> renewalKey;
};

namespace {

StorageFile* storageFile(sqlite3_file* file)
{
    return reinterpret_cast<StorageFile*>(file);
}

sqlite3_file* real(sqlite3_file* file)
{
    return storageFile(file)->real;
}

int storageClose(sqlite3_file* file)
{
    StorageFile* f = storageFile(file);
    int rc = f->real->pMethods != nullptr ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    delete f->keyed; // zeroes the key and its schedule
    f->keyed = nullptr;
    if (f->openName != nullptr) {
        releaseOpenDatabase(f->openName);
        sqlite3_free(f->openName);
        f->openName = nullptr;
    }
    sqlite3_free_filename(f->realName);
    f->realName = nullptr;
    f->header.pMethods = nullptr;
    return rc;
}

// Plain files: everything goes to the wrapped file.

int plainRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    return real(file)->pMethods->xRead(real(file), buffer, amount, offset);
}

int plainWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    return real(file)->pMethods->xWrite(real(file), buffer, amount, offset);
}

int plainTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    return real(file)->pMethods->xTruncate(real(file), size);
}

int plainFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return real(file)->pMethods->xFileSize(real(file), size);
}

int plainFileControl(sqlite3_file* file, int op, void* argument)
{
    return real(file)->pMethods->xFileControl(real(file), op, argument);
}

int plainFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pointer)
{
    return real(file)->pMethods->xFetch(real(file), offset, amount, pointer);
}

int plainUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer)
{
    return real(file)->pMethods->xUnfetch(real(file), offset, pointer);
}

// Shared by both kinds of file.

int storageSync(sqlite3_file* file, int flags)
{
    return real(file)->pMethods->xSync(real(file), flags);
}

int storageLock(sqlite3_file* file, int level)
{
    return real(file)->pMethods->xLock(real(file), level);
}

int storageUnlock(sqlite3_file* file, int level)
{
    return real(file)->pMethods->xUnlock(real(file), level);
}

int storageCheckReservedLock(sqlite3_file* file, int* reserved)
{
    return real(file)->pMethods->xCheckReservedLock(real(file), reserved);
}

int storageSectorSize(sqlite3_file* file)
{
    return real(file)->pMethods->xSectorSize(real(file));
}

int storageDeviceCharacteristics(sqlite3_file* file)
{
    return real(file)->pMethods->xDeviceCharacteristics(real(file));
}

int storageShmMap(sqlite3_file* file, int page, int pageSize, int extend, void volatile** pointer)
{
    return real(file)->pMethods->xShmMap(real(file), page, pageSize, extend, pointer);
}

int storageShmLock(sqlite3_file* file, int offset, int n, int flags)
{
    return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}

void storageShmBarrier(sqlite3_file* file)
{
    real(file)->pMethods->xShmBarrier(real(file));
}

int storageShmUnmap(sqlite3_file* file, int deleteFlag)
{
    return real(file)->pMethods->xShmUnmap(real(file), deleteFlag);
}

// Keyed files: the block layer between SQLite and the wrapped file.

KeyedFileState& keyed(sqlite3_file* file)
{
    KeyedFileState& state = *storageFile(file)->keyed;
    state.physical.beginCall(state.lockLevel >= SQLITE_LOCK_SHARED && !state.sharedMemory);
    return state;
}

int keyedLock(sqlite3_file* file, int level)
{
    int rc = storageLock(file, level);
    KeyedFileState& state = *storageFile(file)->keyed;
    if (rc == SQLITE_OK && level > state.lockLevel)
        state.lockLevel = level;
    return rc;
}

int keyedUnlock(sqlite3_file* file, int level)
{
    KeyedFileState& state = *storageFile(file)->keyed;
    if (level < state.lockLevel)
        state.lockLevel = level;
    // From here another connection may change the file.
    if (level < SQLITE_LOCK_SHARED)
        state.physical.beginCall(false);
    return storageUnlock(file, level);
}

int keyedShmMap(sqlite3_file* file, int page, int pageSize, int extend, void volatile** pointer)
{
    KeyedFileState& state = *storageFile(file)->keyed;
    if (!state.sharedMemory) {
        state.sharedMemory = true;
        (void)state.physical.keepSizeWhileUnwritten(false); // else the size is learnt in every call
    }
    return storageShmMap(file, page, pageSize, extend, pointer);
}

// The connection leaves WAL mode (it holds the exclusive lock) or closes:
// from here its locks alone tell when the size may change.
int keyedShmUnmap(sqlite3_file* file, int deleteFlag)
{
    KeyedFileState& state = *storageFile(file)->keyed;
    state.sharedMemory = false;
    state.physical.stopKeepingSize();
    state.physical.beginCall(false);
    return storageShmUnmap(file, deleteFlag);
}

int keyedRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    KeyedFileState& state = keyed(file);
    int32_t got = 0;
    if (cipherFileRead(state.cipher, static_cast<unsigned char*>(buffer), amount, offset, &got) != kCipherDone)
        return SQLITE_IOERR_READ;
    if (got < amount) {
        std::memset(static_cast<unsigned char*>(buffer) + got, 0, static_cast<size_t>(amount - got));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int keyedWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    // The block layer encrypts in scratch space of its own: SQLite's buffer
    // stays as it is.
    KeyedFileState& state = keyed(file);
    if (cipherFileWrite(state.cipher, static_cast<const unsigned char*>(buffer), amount, offset) != kCipherDone)
        return SQLITE_IOERR_WRITE;
    return SQLITE_OK;
}

// A journal that holds nothing any more takes a new salt, and so a new key:
// the records of its next transaction never share a keystream with those of
// the last. (A WAL keeps its salt: other connections read it under the key
// they derived when they opened it.)
bool renewCompanionSalt(KeyedFileState& state)
{
    unsigned char prefix[kCompanionDataOffset];
    std::unique_ptr<CipherKey> renewed = makeCompanionPrefix(*state.renewalKey, prefix);
    if (renewed == nullptr || !state.physical.writeAt(prefix, sizeof prefix, 0))
        return false;
    state.key = std::move(renewed);
    state.cipher.setKey(state.key.get());
    return true;
}

int keyedTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    KeyedFileState& state = keyed(file);
    if (truncateCipherFile(state.cipher, size) != kCipherDone)
        return SQLITE_IOERR_TRUNCATE;
    if (size == 0 && state.renewalKey != nullptr && !renewCompanionSalt(state))
        return SQLITE_IOERR_TRUNCATE;
    return SQLITE_OK;
}

int keyedFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    KeyedFileState& state = keyed(file);
    *size = 0;
    int64_t physical = 0;
    int64_t logical = 0;
    if (!state.physical.size(&physical) || cipherFileSize(state.cipher, physical, &logical) != kCipherDone)
        return SQLITE_IOERR_FSTAT;
    // As SQLite's own unix VFS does for every file.
    *size = logical == 1 ? 0 : logical;
    return SQLITE_OK;
}

int keyedFileControl(sqlite3_file* file, int op, void* argument)
{
    // Growing the file ahead of its writes would put bytes where the block
    // layout keeps its count byte: a keyed file takes neither a chunk size
    // nor size hints.
    if (op == SQLITE_FCNTL_CHUNK_SIZE || op == SQLITE_FCNTL_SIZE_HINT)
        return SQLITE_OK;
    return plainFileControl(file, op, argument);
}

// A keyed file's bytes on disk are ciphertext: SQLite never maps them.
int keyedFetch(sqlite3_file*, sqlite3_int64, int, void** pointer)
{
    *pointer = nullptr;
    return SQLITE_OK;
}

int keyedUnfetch(sqlite3_file*, sqlite3_int64, void*)
{
    return SQLITE_OK;
}

constexpr sqlite3_io_methods kPlainMethods = {
    3,
    storageClose,
    plainRead,
    plainWrite,
    plainTruncate,
    storageSync,
    plainFileSize,
    storageLock,
    storageUnlock,
    storageCheckReservedLock,
    plainFileControl,
    storageSectorSize,
    storageDeviceCharacteristics,
    storageShmMap,
    storageShmLock,
    storageShmBarrier,
    storageShmUnmap,
    plainFetch,
    plainUnfetch,
};

constexpr sqlite3_io_methods kKeyedMethods = {
    3,
    storageClose,
    keyedRead,
    keyedWrite,
    keyedTruncate,
    storageSync,
    keyedFileSize,
    keyedLock,
    keyedUnlock,
    storageCheckReservedLock,
    keyedFileControl,
    storageSectorSize,
    storageDeviceCharacteristics,
    keyedShmMap,
    storageShmLock,
    storageShmBarrier,
    keyedShmUnmap,
    keyedFetch,
    keyedUnfetch,
};

// The same methods for a wrapped file of version 1 (SQLite's dot-file
// locking), which has no shared memory and no mapping.
constexpr sqlite3_io_methods versionOne(sqlite3_io_methods methods)
{
    methods.iVersion = 1;
    methods.xShmMap = nullptr;
    methods.xShmLock = nullptr;
    methods.xShmBarrier = nullptr;
    methods.xShmUnmap = nullptr;
    methods.xFetch = nullptr;
    methods.xUnfetch = nullptr;
    return methods;
}

const sqlite3_io_methods kPlainMethodsVersionOne = versionOne(kPlainMethods);
const sqlite3_io_methods kKeyedMethodsVersionOne = versionOne(kKeyedMethods);

} // namespace

namespace {

KeyedFileState* newKeyedState(StorageFile* file, int32_t dataOffset, std::unique_ptr<CipherKey> key)
{
    if (key == nullptr || !key->valid())
        return nullptr;
    return new (std::nothrow) KeyedFileState(file->real, file->descriptor, dataOffset, std::move(key));
}

} // namespace

bool attachFileKey(StorageFile* file, int32_t dataOffset, const unsigned char* key, int32_t keyLength)
{
    std::unique_ptr<CipherKey> fileKey(new (std::nothrow) CipherKey(key, keyLength));
    file->keyed = newKeyedState(file, dataOffset, std::move(fileKey));
    if (file->keyed == nullptr)
        return false;
    // Counted from the open: a handle in WAL mode keeps the size only while
    // the count stays as it saw it, so every handle's writes must show (one
    // whose file cannot be told counts among the uncounted writes).
    (void)file->keyed->physical.countWrites();
    return true;
}

bool attachOwnKey(StorageFile* file, int32_t dataOffset, std::unique_ptr<CipherKey> key,
                  std::unique_ptr<CipherKey> renewalKey, bool soleHandle)
{
    KeyedFileState* state = newKeyedState(file, dataOffset, std::move(key));
    if (state == nullptr)
        return false;
    state->renewalKey = std::move(renewalKey);
    state->cipher.tolerateTornEnd();
    if (!state->physical.keepSizeWhileUnwritten(soleHandle)) {
        delete state;
        return false;
    }
    file->keyed = state;
    return true;
}

const CipherKey* fileKeyOf(const StorageFile* file)
{
    return file->keyed != nullptr ? file->keyed->key.get() : nullptr;
}

bool setOpenDatabaseName(StorageFile* file, const char* name)
{
    file->openName = sqlite3_mprintf("%s", name);
    return file->openName != nullptr;
}

void publishStorageFile(StorageFile* file)
{
    bool full = file->real->pMethods->iVersion >= 3;
    if (file->keyed != nullptr)
        file->header.pMethods = full ? &kKeyedMethods : &kKeyedMethodsVersionOne;
    else
        file->header.pMethods = full ? &kPlainMethods : &kPlainMethodsVersionOne;
}
