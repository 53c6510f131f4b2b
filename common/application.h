#pragma once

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

} // namespace application
