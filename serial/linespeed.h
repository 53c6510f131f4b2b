#pragma once

#include <cstdint>

// The speed a terminal device really runs at, as its driver wrote it back into its settings:
// a UART that cannot make the speed asked for picks another and says so there. -1 when the
// device does not say.
std::int64_t lineSpeed(int fd);
// Sets the device's speed, any number the driver takes, both ways; false with errno when not.
// Unix only.
bool setLineSpeed(int fd, std::int32_t baud);
