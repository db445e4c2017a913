#include "dbstorage/StorageVfs.h"

#include "CompanionFile.h"
#include "MediaPath.h"
#include "StorageFile.h"
#include "Wipe.h"
#include "dbstorage/KeyRegistry.h"
#include "platform/MediaMount.h"
#include "platform/PlatformRoot.h"
#include "util/Log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One wrapper per replaced SQLite VFS; pAppData is the wrapped VFS.
struct WrapperVfs {
    const char* name;
    sqlite3_vfs vfs;
};

WrapperVfs g_wrappers[] = {
    {"unix-dotfile", {}},
    {"unix-none", {}},
    {kStorageVfsName, {}},
};

std::mutex g_registerMutex;

sqlite3_vfs* wrapped(sqlite3_vfs* vfs)
{
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

// --- The system calls behind the wrapped VFS ---------------------------------
//
// SQLite's unix VFS opens every file (databases, journals, WAL and -shm
// files, temporary files, the directory it syncs after a create or delete)
// through its replaceable "open" system call, and removes files through
// "unlink". Both are replaced: a path on a media partition is opened or
// removed beneath the partition's directory, so that no component can lead
// off the partition, whatever became of the path since it was checked. Other
// paths (the VFS's own /dev/urandom) go to the system.
//
// The descriptor an open returns is recorded, per thread, so the open knows
// which descriptor (and so which file) it got.

using SystemOpen = int (*)(const char*, int, int);
using SystemUnlink = int (*)(const char*);

SystemOpen g_systemOpen = nullptr;
SystemUnlink g_systemUnlink = nullptr;
thread_local int t_lastDescriptor = -1;
// Set by an open refused because its path would leave the partition.
thread_local bool t_leftPartition = false;

int guardedOpen(const char* path, int flags, int mode)
{
    std::string relative;
    const char* mountPoint = getMediaPartitionOfLocalPath(path, &relative);
    int descriptor = mountPoint != nullptr ? openOnPartition(mountPoint, relative, flags, static_cast<mode_t>(mode))
                                           : g_systemOpen(path, flags, mode);
    if (descriptor < 0 && mountPoint != nullptr && errno == EXDEV)
        t_leftPartition = true;
    t_lastDescriptor = descriptor;
    return descriptor;
}

int guardedUnlink(const char* path)
{
    std::string relative;
    const char* mountPoint = getMediaPartitionOfLocalPath(path, &relative);
    return mountPoint != nullptr ? unlinkOnPartition(mountPoint, relative) : g_systemUnlink(path);
}

template <typename Call>
bool replaceSystemCall(sqlite3_vfs* unixVfs, const char* name, Call replacement, Call* original)
{
    auto ours = reinterpret_cast<sqlite3_syscall_ptr>(replacement);
    auto current = unixVfs->xGetSystemCall(unixVfs, name);
    if (current == ours)
        return true;
    if (current == nullptr)
        return false;
    *original = reinterpret_cast<Call>(current);
    return unixVfs->xSetSystemCall(unixVfs, name, ours) == SQLITE_OK;
}

// False when the unix VFS cannot take the replacements: its files could
// then leave the partitions.
bool installSystemCalls(sqlite3_vfs* unixVfs)
{
    if (unixVfs->iVersion < 3 || unixVfs->xGetSystemCall == nullptr)
        return false;
    return replaceSystemCall(unixVfs, "open", guardedOpen, &g_systemOpen) &&
           replaceSystemCall(unixVfs, "unlink", guardedUnlink, &g_systemUnlink);
}

// --- Names handed to the wrapped VFS -----------------------------------------

// The wrapped VFS may read URI parameters from the name it opens, so it gets
// a full SQLite name object: the mapped path, and for a main database the
// parameters of SQLite's own name.
char* realNameFor(const char* devicePath, sqlite3_filename sqliteName, int flags)
{
    std::string mapped = platformPath(devicePath);
    std::vector<const char*> parameters;
    if (sqliteName != nullptr && (flags & SQLITE_OPEN_MAIN_DB) != 0) {
        for (int i = 0;; ++i) {
            const char* key = sqlite3_uri_key(sqliteName, i);
            if (key == nullptr)
                break;
            parameters.push_back(key);
            parameters.push_back(sqlite3_uri_parameter(sqliteName, key));
        }
    }
    char* name =
        const_cast<char*>(sqlite3_create_filename(mapped.c_str(), "", "", static_cast<int>(parameters.size() / 2),
                                                  parameters.empty() ? nullptr : parameters.data()));
    return name;
}

// --- Temporary files -----------------------------------------------------------

constexpr const char kTempPrefix[] = "etilqs_";
constexpr int kTempRandomChars = 15;

// SQLite's choice of temporary directory, read as device paths: the
// configured directory, TMPDIR, "/var/tmp", "/usr/tmp", "/tmp", else ".".
std::string temporaryDirectory()
{
    const char* candidates[] = {sqlite3_temp_directory, std::getenv("TMPDIR"), "/var/tmp", "/usr/tmp", "/tmp"};
    for (const char* candidate : candidates) {
        if (candidate == nullptr || candidate[0] == '\0')
            continue;
        std::string local = platformPath(candidate);
        struct stat st;
        if (stat(local.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (access(local.c_str(), R_OK | W_OK | X_OK) != 0)
            continue;
        return candidate;
    }
    return ".";
}

std::string temporaryName()
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[kTempRandomChars];
    sqlite3_randomness(sizeof random, random);
    std::string name = temporaryDirectory() + "/" + kTempPrefix;
    for (unsigned char byte : random)
        name += kChars[byte % (sizeof kChars - 1)];
    return name;
}

// --- The open ------------------------------------------------------------------

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};

FileIdentity identityOfDescriptor(int descriptor)
{
    FileIdentity identity;
    struct stat st;
    if (descriptor >= 0 && fstat(descriptor, &st) == 0)
        identity = {st.st_dev, st.st_ino, true};
    return identity;
}

bool pathNames(const std::string& path, const FileIdentity& identity)
{
    struct stat st;
    return identity.known && lstat(path.c_str(), &st) == 0 && st.st_dev == identity.device &&
           st.st_ino == identity.inode;
}

struct MediaOpen {
    int rc = SQLITE_CANTOPEN;
    int descriptor = -1;
    bool mountCheckFailed = false; // the open itself worked or was not tried
};

// Opens a file on a mounted media partition, making sure the partition was
// the same one before and after the open. The wrapped file is left open only
// on success.
MediaOpen openOnMountedMedia(sqlite3_vfs* base, const char* devicePath, const char* realName, sqlite3_file* real,
                             int flags, int* outFlags)
{
    MediaOpen result;
    const char* mountPoint = getMediaMountPoint(devicePath);
    if (mountPoint == nullptr || !staysOnPartition(devicePath, mountPoint)) {
        logPrint(3, "path does not specify media.");
        return result;
    }
    unsigned char before[kMountIdentitySize];
    unsigned char after[kMountIdentitySize];
    int mounted = ismount(mountPoint, before);
    if (mounted != 1) {
        logPrint(3, "ismount returns %d with errno %d!", mounted, errno);
        result.mountCheckFailed = true;
        return result;
    }

    std::string local = platformPath(devicePath);
    struct stat st;
    bool existedBefore = lstat(local.c_str(), &st) == 0;
    t_lastDescriptor = -1;
    t_leftPartition = false;
    int rc = base->xOpen(base, realName, real, flags, outFlags);
    if (rc != SQLITE_OK) {
        logPrint(3, "open fails with errno %d!", errno);
        // The path led off the partition after it was checked.
        if (t_leftPartition) {
            logPrint(3, "sqlite_os_unix: bad partition");
            rc = SQLITE_IOERR;
        }
        result.rc = rc;
        return result;
    }
    int descriptor = t_lastDescriptor;

    mounted = ismount(mountPoint, after);
    if (mounted == 1 && std::memcmp(before, after, sizeof before) == 0) {
        result.rc = SQLITE_OK;
        result.descriptor = pathNames(local, identityOfDescriptor(descriptor)) ? descriptor : -1;
        return result;
    }
    if (mounted != 1)
        logPrint(3, "ismount returns %d with errno %d!", mounted, errno);
    else
        logPrint(3, "Remounted!");
    // Only a file that this open created is removed, and only while the name
    // still refers to it: a database that existed before stays.
    FileIdentity opened = identityOfDescriptor(descriptor);
    real->pMethods->xClose(real);
    real->pMethods = nullptr;
    std::string relative;
    const char* partition = getMediaPartitionOfLocalPath(local, &relative);
    if (!existedBefore && partition != nullptr && pathNames(local, opened))
        unlinkOnPartition(partition, relative);
    result.mountCheckFailed = true;
    return result;
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first file opened under a registered name takes its key.
int takeKey(StorageFile* file, const char* name)
{
    KeyEntry* entry = keyHashTake(name);
    if (entry == nullptr)
        return SQLITE_OK;
    bool attached = attachFileKey(file, entry->dataOffset, entry->key, entry->keyLength);
    freeKeyEntry(entry);
    return attached ? SQLITE_OK : SQLITE_NOMEM;
}

int failOpen(StorageFile* file, int rc)
{
    if (file->real->pMethods != nullptr)
        file->real->pMethods->xClose(file->real);
    file->real->pMethods = nullptr;
    sqlite3_free_filename(file->realName);
    file->realName = nullptr;
    file->header.pMethods = nullptr;
    return rc;
}

// --- Keys of companion and temporary files, and the proof of a key -----------

constexpr int kCompanionFlags = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal"};
constexpr unsigned char kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                             'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
// A temporary file lives only while this process has it open: a random key
// of its own keeps its pages off the card in the clear.
constexpr int kTemporaryKeyLength = 16;

// Companions are set up one at a time, so that two connections opening a new
// WAL at once agree on its salt.
std::mutex g_companionMutex;

struct CompanionHead {
    int64_t size = 0;
    unsigned char prefix[kCompanionDataOffset] = {};
};

bool readCompanionHead(StorageFile* file, CompanionHead* head)
{
    sqlite3_file* real = file->real;
    struct stat st;
    if (file->descriptor >= 0 && fstat(file->descriptor, &st) == 0) {
        head->size = st.st_size;
    } else {
        sqlite3_int64 size = 0;
        if (real->pMethods->xFileSize(real, &size) != SQLITE_OK)
            return false;
        head->size = size;
    }
    int rc = real->pMethods->xRead(real, head->prefix, kCompanionDataOffset, 0);
    return rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ;
}

// A companion that a crash left with a torn end (its data length not 16k + 1)
// goes back to its whole blocks and a count byte before anything is written
// to it; until then it reads as its whole blocks.
int mendTornEnd(sqlite3_file* real, int64_t size)
{
    int64_t data = size - kCompanionDataOffset;
    if (data <= 0 || data % static_cast<int64_t>(kAesBlockSize) == 1)
        return SQLITE_OK;
    int64_t whole = data - data % static_cast<int64_t>(kAesBlockSize);
    if (real->pMethods->xTruncate(real, kCompanionDataOffset + whole) != SQLITE_OK)
        return SQLITE_IOERR_TRUNCATE;
    unsigned char full = static_cast<unsigned char>(kAesBlockSize);
    if (whole > 0 && real->pMethods->xWrite(real, &full, 1, kCompanionDataOffset + whole) != SQLITE_OK)
        return SQLITE_IOERR_WRITE;
    return SQLITE_OK;
}

// A journal, WAL or super-journal of a keyed database open in this process
// takes a key derived from the database's; a companion in the block format
// whose database is not open under a key is refused.
int keyCompanion(StorageFile* file, const char* name, int flags)
{
    std::string database = companionDatabaseName(name, flags);
    std::unique_ptr<CipherKey> databaseKey = database.empty() ? nullptr : openKeyedDatabaseKey(database);
    std::lock_guard<std::mutex> lock(g_companionMutex);
    CompanionHead head;
    if (!readCompanionHead(file, &head))
        return SQLITE_IOERR_READ;
    bool magic =
        head.size >= static_cast<int64_t>(kCompanionMagicSize) && hasCompanionMagic(head.prefix, kCompanionMagicSize);
    if (databaseKey == nullptr)
        return magic ? SQLITE_NOTADB : SQLITE_OK;
    std::unique_ptr<CipherKey> renewalKey;
    if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0)
        renewalKey = std::make_unique<CipherKey>(databaseKey->bytes(), databaseKey->length());

    auto attach = [&](std::unique_ptr<CipherKey> key) {
        return attachOwnKey(file, kCompanionDataOffset, std::move(key), std::move(renewalKey), false) ? SQLITE_OK
                                                                                                      : SQLITE_NOMEM;
    };
    if (head.size >= kCompanionDataOffset && magic) {
        // A prefix is one write within the file's first page, never torn by
        // the end of the process: a check value that does not fit is another key.
        std::unique_ptr<CipherKey> key = companionKeyOf(*databaseKey, head.prefix);
        if (key == nullptr)
            return SQLITE_NOTADB;
        if ((flags & SQLITE_OPEN_READWRITE) != 0) {
            int rc = mendTornEnd(file->real, head.size);
            if (rc != SQLITE_OK)
                return rc;
        }
        return attach(std::move(key));
    }
    if (head.size >= kCompanionDataOffset) {
        // A plain companion from a service that kept them plain: SQLite
        // still needs it to put the database back as it was.
        return SQLITE_OK;
    }

    // No prefix yet: a new file, or one that a crash left shorter than it.
    if ((flags & SQLITE_OPEN_READWRITE) == 0)
        return SQLITE_CANTOPEN;
    unsigned char prefix[kCompanionDataOffset];
    std::unique_ptr<CipherKey> key = makeCompanionPrefix(*databaseKey, prefix);
    if (key == nullptr)
        return SQLITE_IOERR;
    sqlite3_file* real = file->real;
    if (head.size != 0 && real->pMethods->xTruncate(real, 0) != SQLITE_OK)
        return SQLITE_IOERR_TRUNCATE;
    if (real->pMethods->xWrite(real, prefix, kCompanionDataOffset, 0) != SQLITE_OK)
        return SQLITE_IOERR_WRITE;
    return attach(std::move(key));
}

int keyTemporary(StorageFile* file)
{
    unsigned char bytes[kTemporaryKeyLength];
    if (!drawRandomBytes(bytes, sizeof bytes))
        return SQLITE_IOERR;
    std::unique_ptr<CipherKey> key(new (std::nothrow) CipherKey(bytes, kTemporaryKeyLength));
    wipeBytes(bytes, sizeof bytes);
    return attachOwnKey(file, 0, std::move(key), nullptr, true) ? SQLITE_OK : SQLITE_NOMEM;
}

// Whether the journal and WAL beside a database that is too short to prove a
// key against agree with its key: none in the block format without a key,
// none under another key.
bool companionsFitKey(const char* name, const CipherKey* key)
{
    for (const char* suffix : kCompanionSuffixes) {
        std::string relative;
        const char* mountPoint = getMediaPartitionOfLocalPath(platformPath(std::string(name) + suffix), &relative);
        int descriptor = mountPoint != nullptr ? openOnPartition(mountPoint, relative, O_RDONLY | O_CLOEXEC, 0) : -1;
        if (descriptor < 0)
            continue;
        unsigned char prefix[kCompanionDataOffset] = {};
        ssize_t got = pread(descriptor, prefix, sizeof prefix, 0);
        ::close(descriptor);
        if (got < static_cast<ssize_t>(kCompanionMagicSize) || !hasCompanionMagic(prefix, kCompanionMagicSize))
            continue;
        if (key == nullptr)
            return false;
        // A companion shorter than its prefix holds nothing to prove against.
        if (got == kCompanionDataOffset && companionKeyOf(*key, prefix) == nullptr)
            return false;
    }
    return true;
}

// Before SQLite reads or writes anything of a database (a hot journal's
// rollback included), the file must be what the open's key says: under a
// key, SQLite's header decrypts from the first block; without one, the file
// is not in the block format. A wrong key, or none for a keyed file, answers
// SQLITE_NOTADB and leaves every byte of the database and its companions as
// it was. A database open in this process cannot be opened with a key it is
// not open under (none included), so plain and keyed writes never mix.
int proveDatabaseKey(StorageFile* file, const char* name)
{
    sqlite3_file* opened = &file->header;
    const CipherKey* key = fileKeyOf(file);
    sqlite3_int64 size = 0;
    int rc = opened->pMethods->xFileSize(opened, &size);
    if (rc != SQLITE_OK)
        return key != nullptr ? SQLITE_NOTADB : rc;
    if (size >= static_cast<sqlite3_int64>(sizeof kSqliteHeader)) {
        unsigned char head[sizeof kSqliteHeader];
        rc = opened->pMethods->xRead(opened, head, sizeof head, 0);
        if (rc != SQLITE_OK)
            return rc;
        if (std::memcmp(head, kSqliteHeader, sizeof head) != 0)
            return SQLITE_NOTADB;
    } else if (!companionsFitKey(name, key)) {
        return SQLITE_NOTADB;
    }
    if (!addOpenDatabase(name, key))
        return SQLITE_NOTADB;
    if (!setOpenDatabaseName(file, name)) {
        releaseOpenDatabase(name);
        return SQLITE_NOMEM;
    }
    return SQLITE_OK;
}

int openTemporary(sqlite3_vfs* base, StorageFile* file, int flags, int* outFlags)
{
    std::string name = temporaryName();
    file->realName = realNameFor(name.c_str(), nullptr, flags);
    if (file->realName == nullptr)
        return SQLITE_NOMEM;
    MediaOpen opened = openOnMountedMedia(base, name.c_str(), file->realName, file->real, flags, outFlags);
    if (opened.rc != SQLITE_OK)
        return failOpen(file, opened.mountCheckFailed ? SQLITE_CANTOPEN : opened.rc);
    int rc = keyTemporary(file);
    if (rc != SQLITE_OK)
        return failOpen(file, rc);
    publishStorageFile(file);
    return SQLITE_OK;
}

int storageOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* sqliteFile, int flags, int* outFlags)
{
    sqlite3_vfs* base = wrapped(vfs);
    auto* file = reinterpret_cast<StorageFile*>(sqliteFile);
    std::memset(file, 0, kStorageFileHeaderSize);
    file->real = wrappedFileOf(file);
    file->real->pMethods = nullptr;
    file->descriptor = -1;
    if (name == nullptr)
        return openTemporary(base, file, flags, outFlags);

    // Refused before it is logged: a newline in a name could forge log lines.
    if (std::strchr(name, '\n') != nullptr) {
        logPrint(3, "sqlite_os_unix: bad partition");
        return SQLITE_IOERR;
    }
    logPrint(3, "sqlite_os_unix: zpath %s", name);
    const char* mountPoint = getMediaMountPoint(name);
    if (mountPoint == nullptr) {
        logPrint(3, "sqlite_os_unix: bad partition");
        return SQLITE_IOERR;
    }
    if (ismount(mountPoint, nullptr) != 1) {
        logPrint(3, "sqlite_os_unix: partition not mounted");
        return SQLITE_IOERR;
    }
    // The name must not lead off the partition through ".." or links.
    if (!staysOnPartition(name, mountPoint)) {
        logPrint(3, "sqlite_os_unix: bad partition");
        return SQLITE_IOERR;
    }

    file->realName = realNameFor(name, name, flags);
    if (file->realName == nullptr)
        return SQLITE_NOMEM;
    MediaOpen opened = openOnMountedMedia(base, name, file->realName, file->real, flags, outFlags);
    logPrint(3, "sqlite_os_unix: unixOpen (%s %d)", name, opened.descriptor);
    int rc = opened.rc;
    bool readWrite = (flags & SQLITE_OPEN_READWRITE) != 0;
    bool exclusive = (flags & SQLITE_OPEN_EXCLUSIVE) != 0;
    if (rc != SQLITE_OK && opened.mountCheckFailed && readWrite && !exclusive && !isDirectory(platformPath(name))) {
        // SQLite's read-only retry: straight to the file, without the mount checks.
        int readOnly = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
        t_lastDescriptor = -1;
        rc = base->xOpen(base, file->realName, file->real, readOnly, outFlags);
        if (rc != SQLITE_OK)
            rc = SQLITE_CANTOPEN;
        else if (pathNames(platformPath(name), identityOfDescriptor(t_lastDescriptor)))
            opened.descriptor = t_lastDescriptor;
    } else if (rc != SQLITE_OK && opened.mountCheckFailed) {
        rc = SQLITE_CANTOPEN;
    }
    if (rc != SQLITE_OK)
        return failOpen(file, rc);
    file->descriptor = opened.descriptor;

    // A key that cannot be copied fails the open: the file must not be
    // written in the clear when its requester asked for a key.
    rc = (flags & kCompanionFlags) != 0 ? keyCompanion(file, name, flags) : takeKey(file, name);
    if (rc != SQLITE_OK)
        return failOpen(file, rc);
    publishStorageFile(file);
    if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
        rc = proveDatabaseKey(file, name);
        if (rc != SQLITE_OK) {
            file->header.pMethods->xClose(&file->header);
            return rc;
        }
    }
    return SQLITE_OK;
}

// --- Name operations -------------------------------------------------------------

int storageDelete(sqlite3_vfs* vfs, const char* name, int syncDirectory)
{
    sqlite3_vfs* base = wrapped(vfs);
    return base->xDelete(base, platformPath(name).c_str(), syncDirectory);
}

int storageAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result)
{
    sqlite3_vfs* base = wrapped(vfs);
    return base->xAccess(base, platformPath(name).c_str(), flags, result);
}

// Names stay device paths as the caller wrote them: the key registry matches
// the exact name, and only the open resolves it, under the platform root.
int storageFullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    size_t length = std::strlen(name);
    if (size <= 0 || length >= static_cast<size_t>(size))
        return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

void* storageDlOpen(sqlite3_vfs* vfs, const char* name)
{
    return wrapped(vfs)->xDlOpen(wrapped(vfs), name);
}

void storageDlError(sqlite3_vfs* vfs, int size, char* message)
{
    wrapped(vfs)->xDlError(wrapped(vfs), size, message);
}

void (*storageDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void)
{
    return wrapped(vfs)->xDlSym(wrapped(vfs), handle, symbol);
}

void storageDlClose(sqlite3_vfs* vfs, void* handle)
{
    wrapped(vfs)->xDlClose(wrapped(vfs), handle);
}

int storageRandomness(sqlite3_vfs* vfs, int size, char* out)
{
    return wrapped(vfs)->xRandomness(wrapped(vfs), size, out);
}

int storageSleep(sqlite3_vfs* vfs, int microseconds)
{
    return wrapped(vfs)->xSleep(wrapped(vfs), microseconds);
}

int storageCurrentTime(sqlite3_vfs* vfs, double* now)
{
    return wrapped(vfs)->xCurrentTime(wrapped(vfs), now);
}

int storageGetLastError(sqlite3_vfs* vfs, int size, char* message)
{
    return wrapped(vfs)->xGetLastError(wrapped(vfs), size, message);
}

int storageCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now)
{
    return wrapped(vfs)->xCurrentTimeInt64(wrapped(vfs), now);
}

int storageSetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call)
{
    return wrapped(vfs)->xSetSystemCall(wrapped(vfs), name, call);
}

sqlite3_syscall_ptr storageGetSystemCall(sqlite3_vfs* vfs, const char* name)
{
    return wrapped(vfs)->xGetSystemCall(wrapped(vfs), name);
}

const char* storageNextSystemCall(sqlite3_vfs* vfs, const char* name)
{
    return wrapped(vfs)->xNextSystemCall(wrapped(vfs), name);
}

void buildWrapper(WrapperVfs& wrapper, sqlite3_vfs* base)
{
    sqlite3_vfs& vfs = wrapper.vfs;
    vfs = {};
    vfs.iVersion = 3;
    vfs.szOsFile = static_cast<int>(kStorageFileHeaderSize) + base->szOsFile;
    vfs.mxPathname = base->mxPathname;
    vfs.zName = wrapper.name;
    vfs.pAppData = base;
    vfs.xOpen = storageOpen;
    vfs.xDelete = storageDelete;
    vfs.xAccess = storageAccess;
    vfs.xFullPathname = storageFullPathname;
    vfs.xDlOpen = storageDlOpen;
    vfs.xDlError = storageDlError;
    vfs.xDlSym = storageDlSym;
    vfs.xDlClose = storageDlClose;
    vfs.xRandomness = storageRandomness;
    vfs.xSleep = storageSleep;
    vfs.xCurrentTime = storageCurrentTime;
    vfs.xGetLastError = storageGetLastError;
    vfs.xCurrentTimeInt64 = storageCurrentTimeInt64;
    vfs.xSetSystemCall = storageSetSystemCall;
    vfs.xGetSystemCall = storageGetSystemCall;
    vfs.xNextSystemCall = storageNextSystemCall;
}

// SQLite's own VFS of a name: the first one of that name in SQLite's list
// that is not one of ours.
sqlite3_vfs* sqliteVfsNamed(const char* name)
{
    for (sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr); vfs != nullptr; vfs = vfs->pNext) {
        if (std::strcmp(vfs->zName, name) != 0)
            continue;
        bool ours = false;
        for (const WrapperVfs& wrapper : g_wrappers)
            ours = ours || vfs == &wrapper.vfs;
        if (!ours)
            return vfs;
    }
    return nullptr;
}

} // namespace

int registerStorageVfs()
{
    std::lock_guard<std::mutex> lock(g_registerMutex);
    int rc = sqlite3_initialize();
    if (rc != SQLITE_OK)
        return rc;
    for (WrapperVfs& wrapper : g_wrappers) {
        if (wrapper.vfs.pAppData != nullptr)
            continue;
        sqlite3_vfs* base = sqliteVfsNamed(wrapper.name);
        if (base == nullptr)
            return SQLITE_ERROR;
        buildWrapper(wrapper, base);
    }
    if (!installSystemCalls(static_cast<sqlite3_vfs*>(g_wrappers[2].vfs.pAppData)))
        return SQLITE_ERROR;
    // The default goes last: registering puts it at the head of SQLite's list.
    for (WrapperVfs& wrapper : g_wrappers) {
        bool isDefault = &wrapper == &g_wrappers[2];
        rc = sqlite3_vfs_register(&wrapper.vfs, isDefault ? 1 : 0);
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}
