#pragma once

// The window's stand-ins, for the tests that link the window.
#include "window/main_window.h"
#include "window/messages.h"
#include "window/save_dialog.h"
#include "window/viewer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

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

class RecordingMessages : public Messages
{
public:
    struct Shown {
        bool exclamation;
        QString text;
    };
    void exclamation(QWidget*, const QString& text) override { shown.append({true, text}); }
    void information(QWidget*, const QString& text) override { shown.append({false, text}); }
    QStringList texts() const
    {
        QStringList out;
        for (const Shown& s : shown)
            out << s.text;
        return out;
    }
    QList<Shown> shown;
};

// Answers save dialogs from a list: a name accepts it, nullopt cancels.
class ScriptedSavePrompt : public SavePrompt
{
public:
    bool askSaveName(QWidget*, const QString& folder, int flags, QString* fileName) override
    {
        folders << folder;
        offered << *fileName;
        this->flags << flags;
        if (answers.isEmpty())
            return false;
        const std::optional<QString> answer = answers.takeFirst();
        if (!answer)
            return false;
        *fileName = *answer;
        return true;
    }
    QList<std::optional<QString>> answers;
    QStringList folders;
    QStringList offered;
    QList<int> flags;
};

class RecordingViewer : public Viewer
{
public:
    bool view(const QString& path, QString*) override
    {
        viewed << path;
        return true;
    }
    QStringList viewed;
};
