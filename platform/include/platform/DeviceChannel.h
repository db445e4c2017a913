// The platform's device nodes that take requests ("/dev/nfc"): `open` of the
// node and the platform's six-argument `ioctl`.
//
// Here a device node is a Unix-domain SOCK_SEQPACKET socket at the node's
// place under the platform root; whatever plays the device listens there.
// One ioctl travels as one request record and comes back as one answer
// record. Every request carries an id that is unique on its descriptor and
// the answer repeats it, so several threads may have ioctls outstanding on
// one descriptor and the device may answer them in any order.
//
// Records (little-endian u32/i32 fields, then the bytes):
//   request: id, request, input length, output capacity, input bytes
//   answer:  id, result, errno (used when result < 0), output length, output bytes
// Neither carries more than kDeviceMaxPayload bytes.
//
// The device side (tests, the simulated controller) uses DeviceListener and
// readDeviceRequest / writeDeviceAnswer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr uint32_t kDeviceMaxPayload = 65536;

// Opens the device node as a stream (mode as for fopen; the channel is always
// read-write). Null with errno set when nothing listens at the node.
FILE* openDeviceStream(const char* devicePath, const char* mode);

// Closes a stream from openDeviceStream. An ioctl still waiting on it
// returns -1 with errno EIO; the descriptor is closed once every ioctl on it
// has returned.
int closeDeviceStream(FILE* stream);

// The platform's six-argument ioctl on a descriptor of a device stream: sends
// `inLength` bytes of `in` and waits for the answer, whose bytes (at most
// *outLength) go to `out`; *outLength then holds the answered length.
// Returns the device's result; -1 with errno set when the device answers so
// (or EBADF for a descriptor that is no device stream, EMSGSIZE for input or
// an answer that does not fit, EIO when the device is gone).
int ioctl(int fd, int request, const void* in, uint32_t inLength, void* out, uint32_t* outLength);

// One request as the device receives it.
struct DeviceRequest {
    uint32_t id = 0;
    int32_t request = 0;
    uint32_t outputCapacity = 0;
    std::vector<uint8_t> input;
};

// Listens at a device node under the platform root (replacing a stale socket
// file). Accepted connections are plain descriptors.
class DeviceListener {
public:
    explicit DeviceListener(const std::string& devicePath);
    ~DeviceListener();
    DeviceListener(const DeviceListener&) = delete;
    DeviceListener& operator=(const DeviceListener&) = delete;

    bool listening() const { return m_fd >= 0; }
    // The next connection, or -1 with errno set.
    int accept();

private:
    std::string m_path;
    int m_fd = -1;
};

// Device side: false when the peer closed or sent a malformed record.
bool readDeviceRequest(int fd, DeviceRequest* request);
bool writeDeviceAnswer(int fd, uint32_t id, int32_t result, int32_t error, const void* output, uint32_t outputLength);
