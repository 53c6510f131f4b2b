#pragma once

#include "receive/clock.h"
#include "receive/receiver.h"
#include "window/messages.h"
#include "window/save_dialog.h"
#include "window/viewer.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

class ManualClock : public Clock
{
public:
    qint64 nowMs() const override { return now; }
    void advance(qint64 ms) { now += ms; }
    qint64 now = 1000;
};

// Bytes "arrive" when a test says so and wait until taken, as in a port's buffer.
class ScriptedPort : public InputPort
{
public:
    qint64 inBufferCount() const override { return buffer.size(); }
    QByteArray input(qint64 maxBytes) override
    {
        const QByteArray out = buffer.left(maxBytes);
        buffer.remove(0, out.size());
        return out;
    }
    qint64 msSinceLastByte() const override { return ageMs; }
    void arrive(const QByteArray& bytes) { buffer += bytes; }
    QByteArray buffer;
    qint64 ageMs = 0; // how long ago the newest waiting byte arrived
};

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
