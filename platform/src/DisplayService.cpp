/*
 * Keeps the primary display's number and a table of information per display in process-wide state
 * behind one mutex. Setters replace values, getters copy them out, and resetDisplayService makes
 * display 0 primary again and empties the table.
 */
#include "platform/DisplayService.h"

#include <map>
#include <mutex>

namespace {

constexpr int kDefaultPrimaryDisplay = 0;

std::mutex g_displayMutex;
int g_primaryDisplay = kDefaultPrimaryDisplay;
std::map<uint32_t, DisplayInformation>& displays()
{
    static std::map<uint32_t, DisplayInformation> table;
    return table;
}

} // namespace

extern "C" int get_primary_display_id(int32_t /*selector*/, uint8_t* id)
{
    std::lock_guard<std::mutex> lock(g_displayMutex);
    if (id == nullptr || g_primaryDisplay < 0)
        return 0;
    *id = static_cast<uint8_t>(g_primaryDisplay);
    return 1;
}

void setPrimaryDisplayId(int id)
{
    std::lock_guard<std::mutex> lock(g_displayMutex);
    // Any negative id means no primary display, which get_primary_display_id reports by returning
    // 0; other ids keep their low byte, so 257 becomes 1.
    g_primaryDisplay = id < 0 ? -1 : id & 0xFF;
}

void setDisplayInformation(uint32_t display, const DisplayInformation& information)
{
    std::lock_guard<std::mutex> lock(g_displayMutex);
    displays()[display] = information;
}

bool displayInformation(uint32_t display, DisplayInformation* information)
{
    std::lock_guard<std::mutex> lock(g_displayMutex);
    auto found = displays().find(display);
    if (found == displays().end() || information == nullptr)
        return false;
    *information = found->second;
    return true;
}

void resetDisplayService()
{
    std::lock_guard<std::mutex> lock(g_displayMutex);
    g_primaryDisplay = kDefaultPrimaryDisplay;
    displays().clear();
}
