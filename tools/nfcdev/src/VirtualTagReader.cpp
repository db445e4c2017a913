// The external reader's side of virtual tags: it comes near, selects the
// emulated virtual tag of a type, reads its messages, may write one, and
// leaves. Each step reaches the emulating stack as a virtual-tag event.
#include "nfcdev/NfcDevice.h"

#include "DeviceInternal.h"
#include "VirtualTagsInternal.h"
#include "opennfc/Ndef.h"
#include "opennfc/NdefDriverProtocol.h"
#include "opennfc/OpenNfc.h"

#include <algorithm>

namespace nfcdev {

namespace {

// Builds the four words of a virtual-tag event: the event kind, the emulation's event id, the code
// and a final 0.
std::vector<uint8_t> eventRecord(uint32_t eventId, uint32_t code)
{
    std::vector<uint8_t> record;
    putWord(&record, kEventVirtualTag);
    putWord(&record, eventId);
    putWord(&record, code);
    putWord(&record, 0);
    return record;
}

// Under the device's mutex: the emulated tag of the type, or null.
NfcDevice::VirtualTag* emulatedTag(std::map<uint32_t, std::shared_ptr<NfcDevice::VirtualTag>>& tags, uint8_t tagType)
{
    // Tags whose owning connection has closed are skipped, as no stack is left to receive their
    // events. With several matches, the lowest map key wins.
    auto found = std::find_if(tags.begin(), tags.end(), [&](const auto& entry) {
        return entry.second->emulated && entry.second->tagType == tagType && !entry.second->owner->closed;
    });
    return found != tags.end() ? found->second.get() : nullptr;
}

} // namespace

// Plays one visit under a single lock, so no other locked operation falls between its events.
// Without a matching tag the visit comes back unselected.
VirtualTagVisit NfcDevice::readVirtualTag(uint8_t tagType, const std::optional<std::vector<uint8_t>>& write, bool leave)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    VirtualTagVisit visit;
    VirtualTag* found = emulatedTag(m_virtualTags, tagType);
    if (found == nullptr)
        return visit;
    VirtualTag& tag = *found;
    visit.selected = true;
    visit.tagType = tag.tagType;
    visit.identifier = tag.identifier;
    deliver(tag.owner, eventRecord(tag.eventId, W_VIRTUAL_TAG_EVENT_SELECTION));
    // Copied before the write, so a visit that writes reports the messages from before it.
    visit.messages = tag.contents.messages;
    deliver(tag.owner, eventRecord(tag.eventId, W_VIRTUAL_TAG_EVENT_READER_READ_ONLY));
    if (write) {
        // A read-only tag refuses the write, but the visit goes on and can still end with the
        // leave event.
        if (tag.readOnly) {
            visit.writeResult = W_ERROR_LOCKED_TAG;
        } else {
            visit.writeResult = applyNdefWrite(&tag.contents, true, W_NDEF_ACTION_BIT_ERASE, &*write);
            // The owner hears of a write only if it changed the contents.
            if (visit.writeResult == W_SUCCESS)
                deliver(tag.owner, eventRecord(tag.eventId, W_VIRTUAL_TAG_EVENT_READER_WRITE));
        }
    }
    // Without leave the reader stays, and leaveVirtualTag sends the missing event later.
    if (leave)
        deliver(tag.owner, eventRecord(tag.eventId, W_VIRTUAL_TAG_EVENT_READER_LEFT));
    m_changed.notify_all();
    return visit;
}

// Returns false and sends nothing if no tag of the type is emulated.
bool NfcDevice::leaveVirtualTag(uint8_t tagType)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    VirtualTag* tag = emulatedTag(m_virtualTags, tagType);
    if (tag == nullptr)
        return false;
    deliver(tag->owner, eventRecord(tag->eventId, W_VIRTUAL_TAG_EVENT_READER_LEFT));
    return true;
}

size_t NfcDevice::virtualTags() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_virtualTags.size();
}

// Goes by the emulated flag alone, without the owner check of emulatedTag.
size_t NfcDevice::emulatedVirtualTags() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_virtualTags.begin(), m_virtualTags.end(),
                                             [](const auto& entry) { return entry.second->emulated; }));
}

} // namespace nfcdev
