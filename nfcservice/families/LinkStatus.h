// The process's link-status notifier: what the peer-to-peer link layer
// calls when the LLCP link comes (0) or goes (1, also for a failed
// establishment). Start-up installs it; until then notifying does nothing.
// Safe on any thread; the notifier runs on the caller's thread with no
// peer-to-peer lock held.
#pragma once

#include <cstdint>

using LinkStatusNotifier = void (*)(uint32_t linkState);
void SetLinkStatusNotifier(LinkStatusNotifier);
void NotifyLinkStatus(uint32_t linkState);
