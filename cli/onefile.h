#pragma once

#include "check/checkahead.h"
#include "check/checkrun.h"
#include "cli/progress.h"
#include "receive/clock.h"
#include "receive/outputfile.h"
#include "receive/session.h"

#include <QObject>
#include <QTimer>

#include <optional>

class Destination;
class SerialPort;

namespace recv
{

struct Options;

// quayline-recv without -d: one file, into -o's FILE or standard output, ended by the quiet
// line. It is checked by its structure once it is in place, or early, while the line is quiet.
class OneFile : public QObject
{
    Q_OBJECT
public:
    // The port must be open, and the destination planned.
    OneFile(const Options& options, SerialPort& serial, Destination& destination, bool onTerminal,
            QObject* parent = nullptr);
    ~OneFile() override;

    // Opens the destination and waits for the first byte; ended() may come before it returns.
    void start();
    // For a signal: what has arrived is kept, and the program ends.
    void interrupt(int signal);

signals:
    void ended(int exitCode);

private:
    void end(int exitCode);
    void onFinished(TransferSession::Outcome outcome, const QString& detail);
    // Nothing came, or the port or the file failed: what is kept of the file is said, and the
    // exit status returned.
    int failed(TransferSession::Outcome outcome, const QString& detail);
    // The line is quiet: the file is checked on what it holds so far.
    void checkEarly();
    // The file complete: it is committed and checked.
    void putAway();
    void conclude(const filecheck::Report& report);

    const Options& o_;
    SerialPort& serial_;
    Destination& destination_;
    const bool onTerminal_;
    OutputFile file_;
    SteadyClock clock_;
    TransferSession session_;
    ProgressLine progress_;
    // An archive's members are decoded as they come, so the check at the end has little left.
    // It outlives the check, which may be waiting on it.
    filecheck::Ahead ahead_;
    // The file's own account of itself: on a thread, so that a signal is taken at once however
    // long a big file takes. It starts early, once the line has been quiet for half the
    // timeout, on what has arrived so far: by the end of the quiet it is usually done, and the
    // end costs nothing. Bytes after that make it start again.
    CheckRun check_;
    qint64 checkedBytes_ = -1; // what the check running or done is for
    std::optional<filecheck::Report> early_;
    bool inPlace_ = false; // the file is complete, under its name
    QTimer readerWait_;    // for a pipe's reader to take the last bytes
    QByteArray sha_;
    bool ended_ = false;
};

} // namespace recv
