#pragma once

// What serial/ needs of the system, with a file for each (system_unix.cpp, system_windows.cpp),
// beside the port's own opening (serial_unix.cpp, serial_windows.cpp): the reader's reads, how a
// read that is blocked is broken, the driver's status and error counts, and the ports there are.
#include "serial/linecounts.h"
#include "serial/linereader.h"
#include "serial/portlist.h"

#include <QList>
#include <QtGlobal>

#include <chrono>
#include <optional>
#include <thread>

class SerialPort;

namespace serial
{
namespace system
{

// One read: the bytes read; 0 for none this time (a timeout, a signal); -1 once the line is
// gone, with the system's error code in *error (0 for an end of file).
qint64 readSome(LineReader::Handle fd, char* into, qint64 size, int* error);

// Before a reader's thread starts: what breaks its reads is set up, once for the program.
void prepareInterrupt();
// On the reader's thread, first: it takes the signal that breaks its reads.
void takeInterrupt();
// The reader's thread sleeps this long; interruptReader() ends the sleep where it ends a read.
void sleepFor(std::chrono::microseconds time);
// The read the reader's thread is blocked in returns, and so does every read on fd from now on.
void interruptReader(LineReader::Handle fd, std::thread& thread);

// What the driver holds that has not been read, and on Windows the error flags it has set
// since it was last asked, which asking clears. False when the driver does not say.
struct DriverStatus {
    qint64 queued = 0;
    bool framing = false, parity = false, overrun = false, bufferOverrun = false;
    bool lineBreak = false;
};
bool driverStatus(LineReader::Handle fd, DriverStatus* status);
// Whether the driver's status carries error flags, to be read after every read so that each is
// placed by the bytes read so far: Windows'. Elsewhere the driver counts errors itself.
bool errorFlagsInStatus();

// The port's error counts as its driver keeps them; nothing where it keeps none.
std::optional<LineCounts> lineCounts(SerialPort& port);

// The ports the system has now.
QList<portlist::Port> detectedPorts();

} // namespace system
} // namespace serial
