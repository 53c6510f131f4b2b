#pragma once

#include <QString>

class QWidget;

// Asks the user for a file name to save under. Injected so tests can answer it.
class SavePrompt
{
public:
    virtual ~SavePrompt() = default;
    // Shows a save dialog starting at folder and fileName; true with *fileName set when the
    // user accepts a name, false when they cancel.
    virtual bool askSaveName(QWidget* parent, const QString& folder, int flags,
                             QString* fileName) = 0;
};

// The system's save dialog, through QFileDialog.
class FileDialogPrompt : public SavePrompt
{
public:
    bool askSaveName(QWidget* parent, const QString& folder, int flags, QString* fileName) override;
};

// The save dialog of the statistics window, with the settings it keeps between uses.
class SaveDialog
{
public:
    static constexpr int OverwritePrompt = 0x2;
    static constexpr int HideReadOnly = 0x4;
    static constexpr int LongNames = 0x200000;

    explicit SaveDialog(SavePrompt& prompt);

    QString initDir() const { return initDir_; }
    QString fileName() const { return fileName_; }
    int flags() const { return flags_; }
    void setFlags(int flags) { flags_ = flags; }

    // True when the user accepted a name, now in fileName(); a Cancel leaves it as it was.
    bool showSave(QWidget* parent);

private:
    SavePrompt& prompt_;
    QString initDir_;
    QString fileName_;
    int flags_ = 0;
};
