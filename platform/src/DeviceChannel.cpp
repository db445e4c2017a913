/*
 * Carries ioctl-style calls over a Unix seqpacket socket, one record per request and one per
 * answer, each a 16-byte header of four 32-bit numbers followed by the payload. Opening a stream
 * registers a Channel for its descriptor; ioctl sends a numbered request there and waits until the
 * answer with that number has been filed. On the other side a DeviceListener accepts the
 * connection, readDeviceRequest decodes a request and writeDeviceAnswer must send back the same
 * id. Streams have to be closed through closeDeviceStream, since a plain fclose would leave the
 * descriptor's entry in g_channels.
 */
#include "platform/DeviceChannel.h"

#include "platform/PlatformRoot.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr size_t kRequestHeaderSize = 16;
constexpr size_t kAnswerHeaderSize = 16;

// Stores the lowest byte first whatever the host's byte order, so 0x11223344 becomes 44 33 22 11;
// getU32 reverses it.
void putU32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getU32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

bool socketAddress(const std::string& devicePath, sockaddr_un* address)
{
    std::string path = platformPath(devicePath);
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The terminating zero must fit too: with Linux's 108-byte sun_path a path of 107 bytes passes
    // and one of 108 is refused.
    if (path.size() >= sizeof address->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

struct Answer {
    int32_t result = 0;
    int32_t error = 0;
    std::vector<uint8_t> output;
};

// The answers of one descriptor. Waiting threads take turns at reading: the
// one that reads files each answer under its id and wakes the others, so an
// answer reaches its caller whatever the order the device answers in.
struct Channel {
    std::mutex mutex;
    std::condition_variable changed;
    uint32_t nextId = 1;
    bool reading = false;
    // Set by closing or by a failed read and never cleared; later calls fail with EIO.
    bool broken = false;
    // Threads inside ioctl on the descriptor: closing waits for them, so no
    // send or receive runs on a descriptor that is closed (or, worse, already
    // reused for another file).
    int users = 0;
    // Ids sent and not yet collected; the answer once it arrived.
    std::map<uint32_t, std::optional<Answer>> pending;
};

// Guards only the map, and is released before a channel's own mutex is taken, so the two are not
// held together.
std::mutex g_channelsMutex;
std::map<int, std::shared_ptr<Channel>> g_channels;

// The shared pointer keeps the channel alive for a call that looked it up just before closing
// removed it from the map.
std::shared_ptr<Channel> channelOf(int fd)
{
    std::lock_guard<std::mutex> lock(g_channelsMutex);
    auto found = g_channels.find(fd);
    return found == g_channels.end() ? nullptr : found->second;
}

// Called with the channel's mutex released; false when the channel is gone.
bool readOneAnswer(int fd, Channel& channel)
{
    std::vector<uint8_t> record(kAnswerHeaderSize + kDeviceMaxPayload + 1);
    ssize_t n;
    do {
        // MSG_TRUNC makes recv return the record's full length even when it did not fit, which is
        // how the size check below notices an oversized one.
        n = recv(fd, record.data(), record.size(), MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    size_t size = static_cast<size_t>(n);
    if (size < kAnswerHeaderSize || size > record.size())
        return true; // a malformed record answers nobody
    uint32_t id = getU32(record.data());
    uint32_t length = getU32(record.data() + 12);
    // The announced length has to match what arrived: a 20-byte record must announce 4 bytes of
    // output.
    if (length != size - kAnswerHeaderSize)
        return true;
    Answer answer;
    answer.result = static_cast<int32_t>(getU32(record.data() + 4));
    answer.error = static_cast<int32_t>(getU32(record.data() + 8));
    answer.output.assign(record.begin() + kAnswerHeaderSize, record.begin() + static_cast<long>(size));
    std::lock_guard<std::mutex> lock(channel.mutex);
    auto waiting = channel.pending.find(id);
    if (waiting != channel.pending.end())
        waiting->second = std::move(answer);
    return true;
}

} // namespace

FILE* openDeviceStream(const char* devicePath, const char* mode)
{
    sockaddr_un address;
    if (devicePath == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (!socketAddress(devicePath, &address))
        return nullptr;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    FILE* stream = fdopen(fd, "r+");
    if (stream == nullptr) {
        int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_channelsMutex);
    // Replaces any entry left under a reused descriptor number, so the new connection starts with
    // fresh ids and broken unset.
    g_channels[fd] = std::make_shared<Channel>();
    return stream;
}

int closeDeviceStream(FILE* stream)
{
    if (stream == nullptr) {
        errno = EBADF;
        return EOF;
    }
    int fd = fileno(stream);
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard<std::mutex> lock(g_channelsMutex);
        auto found = g_channels.find(fd);
        if (found != g_channels.end()) {
            channel = found->second;
            // Once the entry is gone, new ioctl calls on this descriptor get EBADF; a call that
            // already holds the channel sees broken.
            g_channels.erase(found);
        }
    }
    if (channel != nullptr) {
        // Wakes a thread blocked reading, tells the waiting ones, and lets
        // every call on the descriptor return before it goes.
        std::unique_lock<std::mutex> lock(channel->mutex);
        channel->broken = true;
        shutdown(fd, SHUT_RDWR);
        channel->changed.notify_all();
        // The wait releases the mutex, which the leaving threads need to count themselves out.
        channel->changed.wait(lock, [&] { return channel->users == 0; });
    }
    return fclose(stream);
}

// outLength holds the room in out on entry and the bytes written on return. Returns the device's
// result, with errno taken from the answer when it is negative, or -1 for a failure of the call
// itself.
int ioctl(int fd, int request, const void* in, uint32_t inLength, void* out, uint32_t* outLength)
{
    std::shared_ptr<Channel> channel = channelOf(fd);
    if (channel == nullptr) {
        errno = EBADF;
        return -1;
    }
    uint32_t capacity = outLength != nullptr ? *outLength : 0;
    if (inLength > kDeviceMaxPayload || (inLength > 0 && in == nullptr) || (capacity > 0 && out == nullptr)) {
        errno = inLength > kDeviceMaxPayload ? EMSGSIZE : EFAULT;
        return -1;
    }

    uint32_t id;
    {
        std::lock_guard<std::mutex> lock(channel->mutex);
        if (channel->broken) {
            errno = EIO;
            return -1;
        }
        ++channel->users;
        do {
            // After 0xFFFFFFFF the counter wraps to 0, which is skipped, as are ids still waiting
            // for an answer.
            id = channel->nextId++;
        } while (id == 0 || channel->pending.count(id) != 0);
        // The empty entry must exist before the send, or another thread could read the answer
        // first and drop it.
        channel->pending[id];
    }
    // Saves errno: closing may be waiting for this call to leave.
    struct Leave {
        Channel& channel;
        ~Leave()
        {
            int error = errno;
            std::lock_guard<std::mutex> lock(channel.mutex);
            if (--channel.users == 0)
                channel.changed.notify_all();
            errno = error;
        }
    } leave{*channel};
    std::vector<uint8_t> record(kRequestHeaderSize + inLength);
    putU32(record.data(), id);
    putU32(record.data() + 4, static_cast<uint32_t>(request));
    putU32(record.data() + 8, inLength);
    putU32(record.data() + 12, capacity);
    if (inLength > 0)
        std::memcpy(record.data() + kRequestHeaderSize, in, inLength);
    ssize_t sent;
    do {
        sent = send(fd, record.data(), record.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);

    // Declared after leave and so destroyed before it: the mutex is free again when Leave's
    // destructor locks it.
    std::unique_lock<std::mutex> lock(channel->mutex);
    if (sent != static_cast<ssize_t>(record.size())) {
        int error = sent < 0 ? errno : EIO;
        channel->pending.erase(id);
        errno = error;
        return -1;
    }
    // The iterator stays valid while the mutex is released, because inserting or erasing other ids
    // in a map does not disturb it.
    auto mine = channel->pending.find(id);
    // Looks for the answer before testing broken, so one that was filed before the connection
    // failed is still delivered.
    while (!mine->second.has_value()) {
        if (channel->broken) {
            channel->pending.erase(mine);
            errno = EIO;
            return -1;
        }
        if (channel->reading) {
            channel->changed.wait(lock);
            continue;
        }
        channel->reading = true;
        // The read blocks without the mutex, so that other threads can send and readOneAnswer can
        // file what it gets.
        lock.unlock();
        bool alive = readOneAnswer(fd, *channel);
        lock.lock();
        channel->reading = false;
        if (!alive)
            channel->broken = true;
        // Everyone wakes: the answer may belong to any of them, and if this thread is done another
        // must take over reading.
        channel->changed.notify_all();
    }
    Answer answer = std::move(*mine->second);
    channel->pending.erase(mine);
    lock.unlock();

    // The answer has already left pending, so it is lost here: with room for 8 bytes and 12
    // returned, the caller gets EMSGSIZE, and out and outLength stay unchanged.
    if (answer.output.size() > capacity) {
        errno = EMSGSIZE;
        return -1;
    }
    if (!answer.output.empty())
        std::memcpy(out, answer.output.data(), answer.output.size());
    if (outLength != nullptr)
        *outLength = static_cast<uint32_t>(answer.output.size());
    if (answer.result < 0)
        errno = answer.error;
    return answer.result;
}

DeviceListener::DeviceListener(const std::string& devicePath) : m_path(platformPath(devicePath))
{
    sockaddr_un address;
    if (!ensurePlatformParent(devicePath) || !socketAddress(devicePath, &address))
        return;
    // bind fails when the path already exists, as after a process that ended without running the
    // destructor.
    unlink(m_path.c_str());
    m_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_fd, 8) != 0) {
        int error = errno;
        close(m_fd);
        m_fd = -1;
        errno = error;
    }
}

DeviceListener::~DeviceListener()
{
    if (m_fd >= 0) {
        close(m_fd);
        unlink(m_path.c_str());
    }
}

int DeviceListener::accept()
{
    if (m_fd < 0) {
        errno = EBADF;
        return -1;
    }
    int fd;
    do {
        fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool readDeviceRequest(int fd, DeviceRequest* request)
{
    std::vector<uint8_t> record(kRequestHeaderSize + kDeviceMaxPayload + 1);
    ssize_t n;
    do {
        n = recv(fd, record.data(), record.size(), MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    // The signed comparison also catches -1 from a failed recv and 0 from a closed connection.
    if (n < static_cast<ssize_t>(kRequestHeaderSize) || static_cast<size_t>(n) > record.size())
        return false;
    uint32_t length = getU32(record.data() + 8);
    if (length != static_cast<size_t>(n) - kRequestHeaderSize)
        return false;
    request->id = getU32(record.data());
    request->request = static_cast<int32_t>(getU32(record.data() + 4));
    request->outputCapacity = getU32(record.data() + 12);
    request->input.assign(record.begin() + kRequestHeaderSize, record.begin() + n);
    return true;
}

bool writeDeviceAnswer(int fd, uint32_t id, int32_t result, int32_t error, const void* output, uint32_t outputLength)
{
    if (outputLength > kDeviceMaxPayload)
        return false;
    std::vector<uint8_t> record(kAnswerHeaderSize + outputLength);
    putU32(record.data(), id);
    putU32(record.data() + 4, static_cast<uint32_t>(result));
    putU32(record.data() + 8, static_cast<uint32_t>(error));
    putU32(record.data() + 12, outputLength);
    if (outputLength > 0)
        std::memcpy(record.data() + kAnswerHeaderSize, output, outputLength);
    ssize_t sent;
    do {
        sent = send(fd, record.data(), record.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(record.size());
}
