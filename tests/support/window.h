#pragma once

#include "window/main_window.h"

// A main window with the given stand-ins (the program's own where null), shown.
inline QL_Main* openWindow(const QString& tempPath, Messages* messages,
                           SavePrompt* savePrompt = nullptr, Viewer* viewer = nullptr,
                           LineCounterSource* lineCounters = nullptr)
{
    QL_Main::Parts parts;
    parts.tempPath = tempPath;
    parts.messages = messages;
    parts.savePrompt = savePrompt;
    parts.viewer = viewer;
    parts.lineCounters = lineCounters;
    auto* w = new QL_Main(parts);
    w->show();
    return w;
}
