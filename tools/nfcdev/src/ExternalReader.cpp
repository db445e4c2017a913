/*
 * Forwards the reader's actions to the device, which keeps the selected target, the waiting
 * command and the collected answers.
 */
#include "nfcdev/ExternalReader.h"

#include "opennfc/OpenNfc.h"

namespace nfcdev {

bool ExternalReader::select(ReaderTarget target)
{
    uint8_t cardType = target == ReaderTarget::kIso14443A ? NFC_PROP_ISO_14443_4_A : NFC_PROP_ISO_14443_4_B;
    return m_device.readerSelect(cardType);
}

bool ExternalReader::send(std::vector<uint8_t> command)
{
    // Taken before the move, after which the vector's size can no longer be relied on.
    auto announced = static_cast<uint32_t>(command.size());
    return m_device.readerSend(std::move(command), announced);
}

bool ExternalReader::sendAnnouncing(std::vector<uint8_t> command, uint32_t announced)
{
    return m_device.readerSend(std::move(command), announced);
}

std::optional<std::vector<uint8_t>> ExternalReader::answer(uint32_t timeoutMs)
{
    return m_device.readerAnswer(timeoutMs);
}

std::optional<std::vector<uint8_t>> ExternalReader::exchange(std::vector<uint8_t> command, uint32_t timeoutMs)
{
    // A refused command has no answer to wait for, so the time-out is not spent.
    if (!send(std::move(command)))
        return std::nullopt;
    return answer(timeoutMs);
}

void ExternalReader::event(uint32_t code)
{
    m_device.readerEvent(code);
}

void ExternalReader::leave()
{
    m_device.readerLeave();
}

} // namespace nfcdev
