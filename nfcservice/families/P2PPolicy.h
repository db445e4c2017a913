#pragma once

#include <cstdint>

void P2PPolicyUpdate(uint32_t element, int32_t policy);
