#pragma once

// What common/ needs of the system, with a file for each (system_unix.cpp, system_windows.cpp):
// the names of the numbered serial ports, a descriptor written and closed, text written onto a
// console as characters, and threads that leave the program's signals to the threads that handle
// them.
#include <QString>
#include <QtGlobal>

#include <functional>
#include <thread>

namespace common
{
namespace system
{

// The device of serial port number (from 1): COM1 on Windows, /dev/ttyS0 on Unix.
QString numberedPort(int number);

// One write of at most size bytes: how many went, or -1 with errno set.
qint64 writeSome(int fd, const char* data, qint64 size);
// Until fd takes more bytes. Windows has no poll() for a descriptor, and its C library's writes
// block anyway: a short sleep stands in, should one ever say EAGAIN.
void waitWritable(int fd);
int closeDescriptor(int fd);

// The console behind fd, which takes text as characters, or null when it is a file or a pipe:
// always null on Unix, whose terminals take bytes.
void* consoleOf(int fd);
// The whole piece, as characters; its size when the console took it all, -1 with errno set
// when not.
qint64 writeConsole(void* console, const char* data, qint64 size);

// A thread running body that takes no signal: SIGINT and the like stay with the program's
// threads, which have handlers for them.
std::thread startWithoutSignals(std::function<void()> body);

} // namespace system
} // namespace common
