// The platform's display service.
//
// The phone knows its displays by small ids; one of them is the primary
// display, and each has an information record that the EGL layer reads
// (sizes and the resolution words behind EGL's resolution queries). Here the
// displays are what tests and programs set: at start the primary display is
// 0 and no display has information.
#pragma once

#include <cstdint>

struct DisplayInformation {
    int32_t width;
    int32_t height;
    int32_t horizontalResolution;
    int32_t verticalResolution;
    bool operator==(const DisplayInformation&) const = default;
};

// Non-zero when there is a primary display, its id in *id. The selector is
// the platform's display class; callers pass -1 (any). 0 when there is no
// primary display or id is null.
extern "C" int get_primary_display_id(int32_t selector, uint8_t* id);

// Sets the primary display id; a negative id leaves the platform without a
// primary display.
void setPrimaryDisplayId(int id);

// Sets or replaces the information record of one display.
void setDisplayInformation(uint32_t display, const DisplayInformation& information);

// True with the record in *information when the display has one.
bool displayInformation(uint32_t display, DisplayInformation* information);

// Back to the state at start: primary display 0, no display information.
void resetDisplayService();
