/*
 * Keeps one callback in an atomic pointer; each notification loads it once, then tests and calls
 * that copy.
 */
#include "LinkStatus.h"

#include <atomic>

namespace {

std::atomic<LinkStatusNotifier> g_notifier{nullptr};

} // namespace

void SetLinkStatusNotifier(LinkStatusNotifier notifier)
{
    g_notifier.store(notifier);
}

void NotifyLinkStatus(uint32_t linkState)
{
    if (LinkStatusNotifier notifier = g_notifier.load())
        notifier(linkState);
}
