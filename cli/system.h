#pragma once

// What quayline-recv needs of the system, with a file for each (system_unix.cpp,
// system_windows.cpp): the console, what the help says of the system, how names behave in a
// folder, and the few calls on a descriptor that differ. The output file (output_unix.cpp,
// output_windows.cpp), the series folder (folder_unix.cpp, folder_windows.cpp) and a tree's
// folders (tree_unix.cpp, tree_windows.cpp) have files of their own.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace recv
{
namespace system
{

inline constexpr int StandardOutput = 1;
inline constexpr int StandardError = 2;

bool isTerminal(int fd);
// A write to a closed pipe fails as any write does, and is reported, instead of ending the
// program. Nothing where there are no such signals.
void ignoreBrokenPipe();
// The text onto a console that standard output is, in its own characters; false when standard
// output is no console, and the text is not written.
bool writeConsole(const QString& text);

// Whether a tree's folders can be made here (--tree).
bool makesFolders();
// Whether names that differ only in case are one name, as on Windows.
Qt::CaseSensitivity folderCase();
// Whether names Windows refuses are refused (names::windowsRefuses).
bool refusesWindowsNames();

// A second descriptor to what fd refers to, not inherited by programs started; -1 with errno.
int duplicate(int fd);
// A descriptor for reading the file fd refers to, opened anew: one that does not share fd's
// open file. -1 where there is none.
int reopenForReading(int fd);
// Up to size bytes of the file open at fd, from offset, leaving where it is written alone.
QByteArray readAt(int fd, qint64 offset, qint64 size);
bool truncateTo(int fd, qint64 size);
// The file fd refers to gets the mode any new file gets (0666 less the umask). Nothing where
// files have no modes.
void giveNewFileMode(int fd);

} // namespace system
} // namespace recv
