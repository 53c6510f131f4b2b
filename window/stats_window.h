#pragma once

#include "window/save_dialog.h"

#include <QWidget>

class QLabel;
class QPushButton;
class Messages;
class Viewer;

// The statistics window: the size of the received file and the time taken, and the commands
// that save or view it.
class Stats : public QWidget
{
    Q_OBJECT
public:
    Stats(const QString& tempPath, Messages& messages, SavePrompt& prompt, Viewer& viewer);

    void setResults(const QString& countText, qint64 elapsedSeconds);

    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QPushButton* Command1;
    QPushButton* Command2;
    SaveDialog CommDlg;

    // The main window stops exiting, so a save in progress gives up; set by the main window.
    void abandon() { abandoned_ = true; }

signals:
    // The user is done here: after a save, or when the window is closed.
    void left();
    // The received file was saved and the temporary file deleted; sent before left().
    void saved();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Command1_Click();
    void Command2_Click();

    QString tempPath_;
    Messages& messages_;
    Viewer& viewer_;
    bool abandoned_ = false;
};
