#pragma once

#include "check/checkahead.h"
#include "check/filecheck.h"
#include "receive/clock.h"
#include "receive/outputfile.h"
#include "receive/session.h"
#include "serial/portlist.h"
#include "serial/serial.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CheckRun;
class QComboBox;
class QGroupBox;
class QLabel;
class QLockFile;
class QListWidget;
class QPushButton;
class LineCounterSource;
class Messages;
class SavePrompt;
class Stats;
class TabSet;
class Viewer;

// The main window: the settings of a transfer, the command that starts one and its status line.
class QL_Main : public QWidget
{
    Q_OBJECT
public:
    // Everything a test may want to steer; what is left null takes the program's own.
    struct Parts {
        QString tempPath;
        Messages* messages = nullptr;
        const Clock* clock = nullptr;
        SavePrompt* savePrompt = nullptr;
        Viewer* viewer = nullptr;
        LineCounterSource* lineCounters = nullptr;
        // The ports the system has, asked for when the port box is first used.
        std::function<QList<portlist::Entry>()> detectPorts;
        // Each read of the check that runs while the file arrives first waits this long: a
        // check that falls behind the line.
        std::chrono::microseconds checkDelay{0};
    };

    QL_Main();
    explicit QL_Main(const Parts& parts);
    ~QL_Main() override;

    // Hands a finished transfer to the statistics window.
    void ShowResults(const QString& countText, qint64 elapsedSeconds);
    // Ends the program as closing the window does, even while the statistics window keeps it
    // disabled: for a logout or a kill.
    void endProgram();

    QString tempPath() const { return tempPath_; }
    // Offers these ports in C_Port too, after those already there.
    void addPorts(const QList<portlist::Entry>& ports);
    Stats* stats() const;

    TabSet* SSTab1;
    QGroupBox* Frame3;
    QLabel* Label3;
    QPushButton* Command1;
    SerialPort* Serial;
    QGroupBox* Frame1;
    QListWidget* List1;
    QGroupBox* Frame2;
    QLabel* Label2;
    QComboBox* C_Port;
    QLabel* Label1;
    QComboBox* EOF_Timeout;
    QGroupBox* Frame4;
    QLabel* Label4;

    static const QColor ErrorColour;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    // Listing the system's ports takes a quarter of the window's start-up; it waits until
    // somebody reaches for the port box, and so finds adapters plugged in since the start too.
    void listDetectedPorts();
    void Command1_Click();
    void onFinished(TransferSession::Outcome outcome, const QString& detail);
    void reportFailure(const QString& text);
    void setStatus(const QString& caption);
    void setStatusColour(const QColor& colour);
    void showCount(qint64 count);
    static QString receivingCaption(qint64 count);
    void returnFromStats();
    void restoreFocus();
    // While the wait command runs, nothing a transfer reads can change.
    void setCommandRunning(bool running);
    // For a program that is closing: what has arrived is written out, the file closed.
    void endTransferNow();
    // Lets another Quayline have the temporary file when no received file waits in it.
    void releaseIfNothingWaits();
    // After the completion is announced and the file checked, in whichever order they end.
    void showResultsWhenChecked();
    void warnIfDamaged(const filecheck::Report& report);

    QString tempPath_;
    std::unique_ptr<Messages> ownMessages_;
    std::unique_ptr<Clock> ownClock_;
    std::unique_ptr<SavePrompt> ownSavePrompt_;
    std::unique_ptr<Viewer> ownViewer_;
    Messages* messages_;
    const Clock* clock_;
    SavePrompt* savePrompt_;
    Viewer* viewer_;
    LineCounterSource* lineCounters_;
    std::function<QList<portlist::Entry>()> detectPorts_;
    bool portsListed_ = false;

    TransferSession* session_;
    OutputFile tempFile_;
    filecheck::Ahead ahead_;
    std::unique_ptr<QLockFile> tempLock_;
    QPointer<Stats> stats_;
    QPointer<QWidget> focusBeforeCommand_; // given the focus back when the window is ours again
    CheckRun* check_;
    bool announced_ = false;
    std::optional<filecheck::Report> checked_;
    static constexpr int StatusPaceMs = 250;
    QTimer statusPace_;
    QElapsedTimer statusShown_;
    qint64 pendingCount_ = 0;
    int lastBaudRow_ = 0;
    bool shownOnce_ = false;
};
