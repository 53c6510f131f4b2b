#pragma once

#include <functional>

class QObject;

// How the window program names itself to the desktop. Its window class is "quayline", which the
// desktop entry names as its StartupWMClass, and its desktop file name is the entry's id, so docks
// and task bars find the entry and its icon. No display name is set: Qt would append it to every
// title bar.
namespace application
{

constexpr const char* Name = "quayline";
constexpr const char* DesktopFileName = "org.quayline.Quayline";

// Call once the QApplication exists.
void setUp();
// A logout, a kill or Ctrl-C in the terminal that started it runs end (for the window: as its
// close button does, what has arrived written out, the port and the temporary file let go),
// for as long as owner lives.
void endOnSignals(QObject* owner, std::function<void()> end);

} // namespace application
