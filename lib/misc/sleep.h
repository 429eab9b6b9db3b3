#pragma once

#include <cstdint>

// Blocks the calling thread for at least that long. The time must not be negative.
void Time_Usleep(int32_t microseconds);
