// RF routing: while the host itself emulates a card, the volatile card
// emulation of the eSE and of the UICC (features 0x01 and 0x02) steps back.
//
// Host emulations are counted per family bit: kRoutingFamilyA (ISO 14443 A
// emulation, virtual tags of type 4) and kRoutingFamilyB (ISO 14443 B, type
// 5). The routing table's one row withdraws 0x01 and 0x02 from the allowed
// features while any bit is held and gives them back when the last host
// emulation of every family has ended.
//
// Each RoutingSet (an emulation starting) is undone by one RoutingClear (its
// stop, or its start failing after the set). A RoutingClear of a bit that no
// host emulation holds changes no count, and still gives 0x01 and 0x02
// back when no bit is held.
//
// Both run under the feature lock, on the thread of the request or of the
// feature switch that starts or stops the emulation; the row's action
// re-enters the switch on that thread.
#pragma once

#include <cstdint>

inline constexpr uint32_t kRoutingFamilyA = 0x1;
inline constexpr uint32_t kRoutingFamilyB = 0x2;

int32_t RoutingSet(uint32_t bits);
int32_t RoutingClear(uint32_t bits);
// The row's action: flag 1 withdraws 0x01 and 0x02 from the allowed
// features, 0 gives them back.
void RoutingAction(uint32_t flag);

// The family bits held now.
uint32_t RoutingUsers();
