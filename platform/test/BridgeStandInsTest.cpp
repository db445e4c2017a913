// The stand-ins for the JVM's channel, named semaphores and System V shared
// memory.
#include "jvmpeer/ServiceProcess.h"
#include "platform/JvmChannel.h"
#include "platform/NamedSemaphore.h"
#include "platform/PlatformRoot.h"
#include "platform/ServiceChannel.h"
#include "platform/SharedMemory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// GoogleTest builds a new fixture object for each test, so every test has an m_root of its own.
class TempPlatformRoot : public ::testing::Test {
protected:
    jvmpeer::TempRoot m_root;
};

TEST_F(TempPlatformRoot, ChannelDeliversWholeHeadersAndTheOpenersPid)
{
    int listenFd = jvmChannelListen(kJvmChannelPath);
    ASSERT_GE(listenFd, 0);
    int native = jvmChannelOpen(kJvmChannelPath);
    ASSERT_GE(native, 0);
    // The EAGAIN check further down relies on this flag; a blocking read of the empty channel
    // would hang the test.
    EXPECT_NE(fcntl(native, F_GETFL) & O_NONBLOCK, 0);
    pid_t pid = 0;
    int jvm = jvmChannelAccept(listenFd, 1000, &pid);
    ASSERT_GE(jvm, 0);
    // Both ends live in this process, so the peer's pid is our own.
    EXPECT_EQ(pid, getpid());
    uint8_t first[28] = {1}, second[28] = {2}, got[64];
    ASSERT_EQ(write(jvm, first, 28), 28);
    ASSERT_EQ(write(jvm, second, 28), 28);
    // The buffer has room for both messages, so getting 28 bytes shows that one read returns one
    // message and does not join them.
    EXPECT_EQ(read(native, got, sizeof got), 28);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(read(native, got, sizeof got), 28);
    EXPECT_EQ(got[0], 2);
    EXPECT_EQ(read(native, got, sizeof got), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(jvmChannelShutdown(native), 0);
    // After the shutdown an empty channel reads as end of file, 0, where it gave EAGAIN before.
    EXPECT_EQ(read(native, got, sizeof got), 0);
    pid_t none = 0;
    // The only connection has already been accepted, so a timeout of zero finds nothing waiting
    // and returns at once.
    EXPECT_EQ(jvmChannelAccept(listenFd, 0, &none), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    close(native);
    close(jvm);
    close(listenFd);
}

// The default action of SIGPIPE is left in place: a write to the channel
// that raised it would end the test program.
TEST(JvmChannelWrite, AGonePeerIsEpipeNotASignalAndAPipeIsWrittenToo)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    uint8_t datagram[28] = {7}, got[64];
    EXPECT_EQ(jvmChannelWrite(pair[0], datagram, sizeof datagram), 28);
    EXPECT_EQ(read(pair[1], got, sizeof got), 28);
    EXPECT_EQ(got[0], 7);
    close(pair[1]);
    // Cleared so that the EPIPE seen below must come from this write.
    errno = 0;
    EXPECT_EQ(jvmChannelWrite(pair[0], datagram, sizeof datagram), -1);
    EXPECT_EQ(errno, EPIPE);
    close(pair[0]);

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // A pipe is no socket, so this passes only if the write does not depend on send alone.
    EXPECT_EQ(jvmChannelWrite(pipeFds[1], datagram, sizeof datagram), 28);
    EXPECT_EQ(read(pipeFds[0], got, sizeof got), 28);
    EXPECT_EQ(got[0], 7);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST_F(TempPlatformRoot, SemaphoreNamesHaveNoInnerSlashAndDependOnTheRoot)
{
    std::string name = namedSemaphoreSystemName("/sys/sem/Fifo.b.1234.O2I");
    // The search starts at 1 to skip the leading slash, the only one the name may have.
    EXPECT_EQ(name.find('/', 1), std::string::npos);
    EXPECT_EQ(name.substr(0, 7), "/kavro-");
    EXPECT_EQ(name.substr(name.size() - 16), "-Fifo.b.1234.O2I");
    // The name is computed again under another root, and the variable is put back afterwards
    // because the opens below depend on it.
    setenv(kPlatformRootVariable, (m_root.path() + "-other").c_str(), 1);
    EXPECT_NE(namedSemaphoreSystemName("/sys/sem/Fifo.b.1234.O2I"), name);
    setenv(kPlatformRootVariable, m_root.path().c_str(), 1);

    sem_t* created = namedSemaphoreOpen("/sys/sem/Fifo.b.1234.O2I", O_CREAT, 0600, 1);
    ASSERT_NE(created, SEM_FAILED);
    sem_t* joined = namedSemaphoreOpen("/sys/sem/Fifo.b.1234.O2I", 0, 0, 0);
    ASSERT_NE(joined, SEM_FAILED);
    // The semaphore starts at 1. Taking it through one handle makes the try through the other
    // fail, so both share one counter.
    EXPECT_EQ(sem_trywait(created), 0);
    EXPECT_NE(sem_trywait(joined), 0);
    sem_post(joined);
    namedSemaphoreClose(joined);
    namedSemaphoreClose(created);
    // Closing both handles leaves the name in the system, so there is still one to remove; after
    // that a plain open fails.
    EXPECT_EQ(namedSemaphoreRemoveAllOfRoot(), 1);
    EXPECT_EQ(namedSemaphoreOpen("/sys/sem/Fifo.b.1234.O2I", 0, 0, 0), SEM_FAILED);
}

TEST_F(TempPlatformRoot, SharedMemoryKeysUseTheWholeIdAndSegmentsGoWithTheirLastUser)
{
    key_t a = sharedMemoryKey("BridgeManager", 0x1234);
    // ftok uses only the low eight bits of an id, 0x34 in both cases here, and could not tell
    // these two apart.
    key_t b = sharedMemoryKey("BridgeManager", 0x5634); // same low byte
    ASSERT_NE(a, -1);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, sharedMemoryKey("BridgeManager", 0x1234));
    EXPECT_EQ(access((m_root.path() + "/sys/ipc/BridgeManager").c_str(), F_OK), 0);

    int id = sharedMemoryGet(a, 0x100000, 0x41000);
    ASSERT_GE(id, 0);
    shmid_ds status;
    ASSERT_EQ(shmctl(id, IPC_STAT, &status), 0);
    EXPECT_EQ(status.shm_perm.mode & 0777, 0600u);
    // Size 0 without the create flag only looks up an existing segment, so it must return the same
    // id.
    EXPECT_EQ(sharedMemoryGet(a, 0, 0), id);
    void* address = sharedMemoryAttach(id);
    ASSERT_NE(address, reinterpret_cast<void*>(-1));
    // Touches the last of the 0x100000 bytes to show that the whole size is mapped.
    static_cast<uint8_t*>(address)[0xfffff] = 1;
    EXPECT_EQ(sharedMemoryDetach(address), 0);
    // The detach above was the last one and removed the segment, so the lookup finds nothing.
    EXPECT_EQ(sharedMemoryGet(a, 0, 0), -1);
}

TEST_F(TempPlatformRoot, AServicesSocketIsKeyedByItsIdentityAndStaysASocket)
{
    int listenFd = serviceChannelListen("/services/nfc");
    ASSERT_GE(listenFd, 0);
    key_t key = sharedMemoryKey("/services/nfc", 0x1337);
    ASSERT_NE(key, -1);
    // The key comes from the file's identity, so it stays the same as long as the socket file
    // does.
    EXPECT_EQ(key, sharedMemoryKey("/services/nfc", 0x1337));
    EXPECT_NE(key, sharedMemoryKey("/services/nfc", 0x1338));
    // Connecting succeeds without an accept, because the listener's backlog holds the connection.
    // It shows that making the keys left the socket in place.
    int client = serviceChannelOpen("/services/nfc");
    EXPECT_GE(client, 0);
    if (client >= 0)
        close(client);
    close(listenFd);
}

} // namespace
