/*
 * Stands in for the kernel call table so that a test can record calls, script failures and fix
 * clock or profile counter values. The constructor installs a table of static functions that find
 * the live object through a global pointer. Each function logs its call through enter(), fails if
 * an error is queued, and otherwise answers with a scripted value or passes the call to the Linux
 * implementation. A mutex guards the scripts and logs. Only one double may exist at a time.
 */
#include "platform/KernelCallDouble.h"

#include "platform/PlatformErrors.h"

#include <atomic>
#include <cassert>
#include <string>

namespace {

// The table holds plain function pointers, which cannot carry an object, so its entries find the
// double here.
std::atomic<KernelCallDouble*> g_double{nullptr};

} // namespace

// The table's entries: each reaches the one live double.
struct KernelCallDoubleAccess {
    // Dereferences without a check, so table entries may run only while a double is alive.
    static KernelCallDouble& self() { return *g_double.load(std::memory_order_acquire); }

    // Logs the call and, if an error is queued, puts it in the platform errno and returns true;
    // the entry then returns its own failure value. It takes m_mutex inside enter(), so it must
    // not be called with that lock held.
    static bool fails(KernelCall call)
    {
        int error = 0;
        if (!self().enter(call, &error))
            return false;
        setPlatformErrno(error);
        return true;
    }

    static uint64_t getTicks()
    {
        if (fails(KernelCall::GetTicks))
            return 0;
        std::lock_guard<std::mutex> lock(self().m_mutex);
        // A set value stays frozen until it is set again, and setting 0 counts as set. Without
        // one, the real clock is read.
        return self().m_ticks ? *self().m_ticks : linuxKernelCalls().getTicks();
    }
    static uint32_t getTicksPerSecond()
    {
        if (fails(KernelCall::GetTicksPerSecond))
            return 0;
        std::lock_guard<std::mutex> lock(self().m_mutex);
        return self().m_tickRate ? *self().m_tickRate : linuxKernelCalls().getTicksPerSecond();
    }
    static uint64_t getProcessTicks()
    {
        if (fails(KernelCall::GetProcessTicks))
            return 0;
        std::lock_guard<std::mutex> lock(self().m_mutex);
        return self().m_processTicks ? *self().m_processTicks : linuxKernelCalls().getProcessTicks();
    }
    static uint32_t getAllocationAlignment(uint32_t size)
    {
        return fails(KernelCall::GetAllocationAlignment) ? 0 : linuxKernelCalls().getAllocationAlignment(size);
    }
    static int32_t getProcessId() { return fails(KernelCall::GetProcessId) ? 0 : linuxKernelCalls().getProcessId(); }
    static int semInit(sem_t* semaphore, int shared, uint32_t value)
    {
        return fails(KernelCall::SemInit) ? -1 : linuxKernelCalls().semInit(semaphore, shared, value);
    }
    static int semDestroy(sem_t* semaphore)
    {
        return fails(KernelCall::SemDestroy) ? -1 : linuxKernelCalls().semDestroy(semaphore);
    }
    static int semWait(sem_t* semaphore)
    {
        return fails(KernelCall::SemWait) ? -1 : linuxKernelCalls().semWait(semaphore);
    }
    static int semPost(sem_t* semaphore)
    {
        return fails(KernelCall::SemPost) ? -1 : linuxKernelCalls().semPost(semaphore);
    }
    static int mapProfileCounter(void* block, ProfileCounterRecord* record)
    {
        int error = 0;
        // Unlike the other entries, this one hands the queued error back as its result and leaves
        // the errno alone.
        if (self().enter(KernelCall::MapProfileCounter, &error))
            return error;
        std::lock_guard<std::mutex> lock(self().m_mutex);
        if (!self().m_profileAnswer)
            return linuxKernelCalls().mapProfileCounter(block, record);
        int answer = *self().m_profileAnswer;
        // The record is filled only for the two answers that mean a counter is mapped; for other
        // scripted answers it is left untouched.
        if (answer == kProfileCounterMapped || answer == kProfileCounterAlreadyMapped) {
            // Points into the double itself, so a later setProfileCounter() is visible through an
            // already mapped record. The pointer must not outlive the double. The info word is
            // only a copy.
            record->counter = &self().m_profileCounter;
            record->info = self().m_profileInfo;
        }
        return answer;
    }
    static int getDisplayInfo(uint32_t display, DisplayInformation* information)
    {
        return fails(KernelCall::GetDisplayInfo) ? -1 : linuxKernelCalls().getDisplayInfo(display, information);
    }
    static int32_t call167(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e)
    {
        return fails(KernelCall::Call167) ? -1 : linuxKernelCalls().call167(a, b, c, d, e);
    }
    static int openDevice(const char* devicePath, int openFlags)
    {
        {
            // Counted before the failure check, so refused opens are included. The inner block
            // releases the lock before fails() takes the same mutex, which would otherwise
            // deadlock.
            std::lock_guard<std::mutex> lock(self().m_mutex);
            ++self().m_opens[devicePath != nullptr ? devicePath : ""];
        }
        return fails(KernelCall::OpenDevice) ? -1 : linuxKernelCalls().openDevice(devicePath, openFlags);
    }
    static void* mapMemory(void* address, uint32_t length, int protection, int flags, int fd, uint32_t offset)
    {
        if (fails(KernelCall::MapMemory))
            return nullptr;
        return linuxKernelCalls().mapMemory(address, length, protection, flags, fd, offset);
    }
    static int deviceControl(int fd, uint32_t command, const void* input, uint32_t inputSize, void* output,
                             uint32_t* outputSize)
    {
        if (fails(KernelCall::DeviceControl))
            return -1;
        return linuxKernelCalls().deviceControl(fd, command, input, inputSize, output, outputSize);
    }
};

// The entries are matched by position, so their order must follow the table's fields. semDestroy,
// semWait and semPost share one signature, and swapping them would still compile.
KernelCallDouble::KernelCallDouble()
    : m_table{
          KernelCallDoubleAccess::getTicks,        KernelCallDoubleAccess::getTicksPerSecond,
          KernelCallDoubleAccess::getProcessTicks, KernelCallDoubleAccess::getAllocationAlignment,
          KernelCallDoubleAccess::getProcessId,    KernelCallDoubleAccess::semInit,
          KernelCallDoubleAccess::semDestroy,      KernelCallDoubleAccess::semWait,
          KernelCallDoubleAccess::semPost,         KernelCallDoubleAccess::mapProfileCounter,
          KernelCallDoubleAccess::getDisplayInfo,  KernelCallDoubleAccess::call167,
          KernelCallDoubleAccess::openDevice,      KernelCallDoubleAccess::mapMemory,
          KernelCallDoubleAccess::deviceControl,
      }
{
    // The pointer is set before the table is installed, because a call arriving through the table
    // would otherwise dereference null.
    KernelCallDouble* previous = g_double.exchange(this);
    assert(previous == nullptr && "only one KernelCallDouble at a time");
    (void)previous;
    setKernelCalls(&m_table);
}

KernelCallDouble::~KernelCallDouble()
{
    // Undone in the reverse order of the constructor: the table is withdrawn before the pointer is
    // cleared. Calls on other threads must have finished by then.
    setKernelCalls(nullptr);
    g_double.store(nullptr);
}

// Appends the call to the log, then takes the oldest queued error for it, if there is one. The
// error is written only when the result is true.
bool KernelCallDouble::enter(KernelCall call, int* error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
    auto found = m_failures.find(call);
    if (found == m_failures.end() || found->second.empty())
        return false;
    *error = found->second.front();
    found->second.erase(found->second.begin());
    return true;
}

void KernelCallDouble::setTicks(uint64_t ticks)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ticks = ticks;
}

void KernelCallDouble::setTickRate(uint32_t ticksPerSecond)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tickRate = ticksPerSecond;
}

void KernelCallDouble::setProcessTicks(uint64_t ticks)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_processTicks = ticks;
}

// Errors queue up per call and are used in order, one for each matching call; calls after that
// succeed again.
void KernelCallDouble::failNext(KernelCall call, int platformError, unsigned times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int>& queue = m_failures[call];
    queue.insert(queue.end(), times, platformError);
}

// Until this is called, mapProfileCounter goes to the Linux implementation and the values from
// setProfileCounter() are not used.
void KernelCallDouble::scriptProfileCounter(int answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_profileAnswer = answer;
}

void KernelCallDouble::setProfileCounter(uint32_t value, uint32_t info)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_profileCounter = value;
    m_profileInfo = info;
}

unsigned KernelCallDouble::opens(const char* devicePath) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_opens.find(devicePath);
    return found == m_opens.end() ? 0 : found->second;
}

std::vector<KernelCall> KernelCallDouble::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

// Counts from the log since construction, so calls that were made to fail are included.
unsigned KernelCallDouble::count(KernelCall call) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    unsigned n = 0;
    for (KernelCall seen : m_calls)
        n += seen == call;
    return n;
}
