#pragma once

#include <cstdint>

// Unix only (linespeed_unix.cpp): a Windows port's speed is set through its own calls.
// The speed a terminal device really runs at, as its driver wrote it back into its settings:
// a UART that cannot make the speed asked for picks another and says so there. -1 when the
// device does not say.
std::int64_t lineSpeed(int fd);
// Sets the device's speed, any number the driver takes, both ways; false with errno when not.
bool setLineSpeed(int fd, std::int32_t baud);
