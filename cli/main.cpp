// quayline-recv: the receiver without a window, for terminals and scripts. Same port texts and
// the same end-of-file rule as the window; its own messages, in a terminal program's style.
// Its options, progress line and words live beside it in cli/; a series of files too.
#include "check/checkahead.h"
#include "check/checkrun.h"
#include "check/filecheck.h"
#include "cli/amiga.h"
#include "cli/console.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/series.h"
#include "cli/texts.h"
#include "common/endsignals.h"
#include "common/settings.h"
#include "receive/clock.h"
#include "receive/outputfile.h"
#include "receive/session.h"
#include "resources/about.h"
#include "serial/serial.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

using namespace recv;

namespace
{

// One file, into -o's FILE or standard output.
int receiveOne(const Options& o, SerialPort& serial, Destination& destination,
               EndSignals& interrupts, bool onTerminal)
{
    OutputFile file;
    QString why;
    if (!destination.open(file, &why))
        return fail(TransferFailed, why);
    file.setHashing(!o.quiet); // the hash is only for the summary

    if (onTerminal)
        say(QStringLiteral("waiting on %1 (%2 8N1) %3; Ctrl-C stops")
                .arg(serial.commPort(), QString::number(o.baud),
                     std::isinf(o.wait) ? QStringLiteral("until the first byte")
                                        : QStringLiteral("for up to ") + secondsText(o.wait)));

    SteadyClock clock;
    const double timeout = o.timeout, wait = o.wait;
    TransferSession session(serial, clock, [timeout] { return timeout; });
    session.setWaitTimeout([wait] { return wait; });
    ProgressLine progress(session, serial, clock, timeout);
    if (onTerminal)
        QObject::connect(&session, &TransferSession::receivingStarted, [&] { progress.start(); });

    int code = Received;
    auto end = [&](int exitCode) {
        code = exitCode;
        QCoreApplication::exit(code);
    };
    // An archive's members are decoded as they come, so the check at the end has little left.
    // It outlives the check, which may be waiting on it.
    filecheck::Ahead ahead;
    if (destination.kind() == Destination::Kind::Replace && ahead.start(file.descriptor()))
        file.setWatcher([&ahead](qint64 written) { ahead.grown(written); });
    // The file's own account of itself: on a thread, so that a signal is taken at once however
    // long a big file takes. It starts early, once the line has been quiet for half the
    // timeout, on what has arrived so far: by the end of the quiet it is usually done, and the
    // end costs nothing. Bytes after that make it start again.
    CheckRun check;
    qint64 checkedBytes = -1; // what the check running or done is for
    std::optional<filecheck::Report> early;
    bool inPlace = false;          // the file is complete, under its name
    QTimer readerWait;             // for a pipe's reader to take the last bytes
    std::function<void()> putAway; // the file complete: it is committed and checked
    QByteArray sha;
    auto conclude = [&](const filecheck::Report& report) {
        const bool checkable =
            destination.kind() == Destination::Kind::Replace || destination.checkDescriptor() >= 0;
        const auto errors = session.lineErrors();
        const bool lineErrors = errors && errors->total() > 0;
        const qint64 got = session.bytesReceived();
        const qint64 elsewhere = errors ? errors->takenElsewhere(got) : 0;
        if (!o.quiet) {
            QString summary = summaryLine(got, session.dataSpanMs(), o.timeout) +
                              QStringLiteral("; SHA-256 ") + QString::fromLatin1(sha);
            if (checkable)
                summary += QStringLiteral("; ") + report.summary();
            else
                summary += QStringLiteral("; not checked: ") + destination.uncheckable();
            if (lineErrors)
                summary += QStringLiteral("; line errors: ") + errors->text();
            if (elsewhere > 0)
                summary += QStringLiteral("; %1 read by another program").arg(bytesText(elsewhere));
            say(summary);
        }
        int exitCode = Received;
        if (report.suspect() || lineErrors || elsewhere > 0) {
            exitCode = Damaged;
            if (report.suspect())
                say(QStringLiteral("quayline-recv: warning: ") + report.warning());
            if (lineErrors)
                say(QStringLiteral("quayline-recv: warning: ") + errors->warning());
            if (elsewhere > 0)
                say(QStringLiteral("quayline-recv: warning: ") +
                    errors->takenElsewhereWarning(got));
        }
        end(exitCode);
    };
    QObject::connect(&check, &CheckRun::done, [&](const filecheck::Report& report) {
        if (inPlace)
            conclude(report);
        else
            early = report;
    });
    if (destination.kind() == Destination::Kind::Replace && o.timeout >= 0.2) {
        session.setQuietNotice(qint64(o.timeout * 500));
        QObject::connect(&session, &TransferSession::quietNoticed, [&] {
            if (!file.flushPending())
                return; // the session reports the failure at the end
            check.stop();
            early.reset();
            // The last bytes, less than a block, go into the file only at the end.
            const QByteArray tail = serial.waiting();
            checkedBytes = file.written() + tail.size();
            ahead.quiet(tail);
            check.start(destination.part(), filecheck::Budget::DefaultLimit, tail, &ahead);
        });
    }
    QObject::connect(
        &session, &TransferSession::finished,
        [&](TransferSession::Outcome outcome, const QString& detail) {
            progress.stop();
            switch (outcome) {
            case TransferSession::Outcome::TimedOut:
                file.finish();
                destination.discardIfEmpty(file);
                end(fail(NoData, QStringLiteral("nothing arrived on %1 within %2")
                                     .arg(serial.commPort(), secondsText(o.wait))));
                return;
            case TransferSession::Outcome::WriteFailed:
            case TransferSession::Outcome::PortLost: {
                file.finish();
                const bool nothing = destination.discardIfEmpty(file);
                // A failed write may have taken part of its piece: the count is what the file
                // holds, not what was handed to it.
                const bool writeFailed = outcome == TransferSession::Outcome::WriteFailed;
                const QString what =
                    writeFailed
                        ? QStringLiteral("%1 could not be written").arg(destination.writtenTo())
                        : QStringLiteral("the port %1 stopped working").arg(serial.commPort());
                end(fail(TransferFailed,
                         QStringLiteral("%1 (%2) after %3%4")
                             .arg(what, detail,
                                  bytesText(writeFailed ? file.written() : session.bytesReceived()),
                                  nothing || destination.kind() != Destination::Kind::Replace
                                      ? QString()
                                  : writeFailed
                                      ? QStringLiteral("; they are kept in ") + destination.part()
                                      : QStringLiteral("; what arrived is kept in ") +
                                            destination.part())));
                return;
            }
            case TransferSession::Outcome::Completed:
                break;
            }
            sha = o.quiet ? QByteArray() : file.sha256Hex();
            if (o.noClobber && destination.kind() == Destination::Kind::Replace &&
                QFileInfo::exists(destination.target())) {
                file.finish();
                end(fail(TransferFailed, QStringLiteral("%1 appeared meanwhile and -n says not to "
                                                        "replace it; the file is kept in %2")
                                             .arg(o.output, destination.part())));
                return;
            }
            // A pipe's reader may be slow to take the last bytes: they are waited for on the
            // event loop, where a signal still ends the program.
            if (destination.kind() != Destination::Kind::Replace && !file.caughtUp()) {
                readerWait.start();
                return;
            }
            putAway();
        });
    readerWait.setInterval(20);
    QObject::connect(&readerWait, &QTimer::timeout, [&] {
        if (file.caughtUp()) {
            readerWait.stop();
            putAway();
        }
    });
    putAway = [&] {
        QString why;
        if (!destination.commit(file, &why)) {
            end(fail(TransferFailed, why));
            return;
        }
        ahead.end(); // all is written
        // Standard output and devices cannot be read back; a file is checked by its structure.
        inPlace = true;
        if (destination.kind() != Destination::Kind::Replace) {
            if (destination.checkDescriptor() >= 0)
                check.start(destination.checkDescriptor());
            else
                conclude(filecheck::Report{});
        } else if (checkedBytes != file.written()) {
            check.stop();
            checkedBytes = file.written();
            check.start(destination.target(), filecheck::Budget::DefaultLimit, {}, &ahead);
        } else if (early) {
            conclude(*early); // checked while the line was quiet
        } else if (!check.running()) {
            check.start(destination.target(), filecheck::Budget::DefaultLimit, {}, &ahead);
        }
    };

    // Gone with the session: a signal after the file has ended finds nothing of it.
    QObject::connect(&interrupts, &EndSignals::caught, &session, [&](int signal) {
        readerWait.stop();
        if (check.running() && !inPlace)
            check.stop();      // an early one, for a file still coming
        if (check.running()) { // the file is in place already; only its check is cut short
            check.stop();
            end(fail(128 + signal,
                     QStringLiteral("interrupted by %1 while checking the file; %2 "
                                    "kept in %3")
                         .arg(EndSignals::name(signal), bytesText(session.bytesReceived()),
                              destination.kind() == Destination::Kind::Replace
                                  ? destination.target()
                                  : destination.writtenTo())));
            return;
        }
        progress.stop();
        const bool written = session.abort();
        // A pipe that takes nothing more is not waited on for long: the signal says to end.
        const bool closed = file.finishWithin(std::chrono::milliseconds(1000));
        const qint64 bytes = session.bytesReceived();
        QString kept;
        if (bytes == 0 && destination.discardIfEmpty(file))
            kept = QStringLiteral("nothing had arrived");
        else if (!written || !closed)
            kept = QStringLiteral("%1 could not be written (%2)")
                       .arg(destination.writtenTo(),
                            written ? file.errorString() : session.errorString());
        else
            kept = QStringLiteral("%1 kept in %2").arg(bytesText(bytes), destination.writtenTo());
        end(fail(128 + signal,
                 QStringLiteral("interrupted by %1; %2").arg(EndSignals::name(signal), kept)));
    });

    session.begin(file);
    if (!session.active())
        return code;
    return QCoreApplication::exec();
}

// The program's last lines are waited for, as any program's; once a signal has come, for two
// seconds at most, so that a reader of standard error that has stopped for good cannot hold
// the program.
int afterLastLine(int code, const bool& signalled)
{
    Console& console = Console::instance();
    while (!signalled && !console.flushWithin(std::chrono::milliseconds(100)))
        QCoreApplication::processEvents(); // where a signal is taken
    if (!console.flushWithin(std::chrono::milliseconds(2000)))
        console.abandon();
    return code;
}

} // namespace

int main(int argc, char* argv[])
{
    // Qt's own event loop is lighter than GLib's, and nothing here needs GLib's.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quayline-recv"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUAYLINE_VERSION));
#ifndef Q_OS_WIN
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe is a write error, reported as such
#endif

    Options o;
    if (const int code = parseOptions(o); code >= 0)
        return code;
    if (o.amigaScript) {
        printOut(o.tree ? amigaTreeScript(o.pattern, o.timeout, o.baud)
                        : amigaScript(o.pattern, o.timeout, o.names, o.baud));
        return Received;
    }

    Destination destination;
    QString why;
    bool madeFolder = false;
    if (!o.into.isEmpty()) {
        if (!Series::checkFolder(o.into, &why, &madeFolder))
            return fail(TransferFailed, why);
    } else {
        if (!destination.plan(o.output, &why))
            return fail(TransferFailed, why);
        if (o.noClobber && destination.kind() == Destination::Kind::Replace &&
            QFileInfo::exists(destination.target()))
            return fail(TransferFailed,
                        QStringLiteral("%1 exists and -n says not to replace it").arg(o.output));
    }

    // From here on an interrupt is handled in the event loop, not by dying mid-write.
    EndSignals interrupts;
    bool signalled = false;
    QObject::connect(&interrupts, &EndSignals::caught, [&signalled] { signalled = true; });

    SerialPort serial;
    serial.setCommPort(settings::devicePath(settings::portFromText(o.portText)));
    serial.setSettings(QStringLiteral("%1,N,8,1").arg(o.baud));
    if (const SerialPort::Error e = serial.setPortOpen(true); e != SerialPort::NoError) {
        if (madeFolder) // nothing came for the folder made a moment ago
            QDir().rmdir(o.into);
        return fail(PortFailed, portFailure(e, o.portText, serial.commPort(), serial.errorString(),
                                            serial.heldBy()));
    }
    if (madeFolder && !o.quiet)
        say(QStringLiteral("made the folder %1").arg(o.into));

    const bool onTerminal = !o.quiet && ::isatty(STDERR_FILENO);
    if (o.into.isEmpty())
        return afterLastLine(receiveOne(o, serial, destination, interrupts, onTerminal), signalled);

    if (onTerminal)
        say(QStringLiteral("waiting on %1 (%2 8N1) %3 for files into %4; Ctrl-C ends the series")
                .arg(serial.commPort(), QString::number(o.baud),
                     std::isinf(o.wait) ? QStringLiteral("without a limit")
                                        : QStringLiteral("up to ") + secondsText(o.wait),
                     o.into));
    SteadyClock clock;
    Series::Setup setup;
    setup.folder = o.into;
    setup.names = o.names;
    setup.quiet = o.quiet;
    setup.onTerminal = onTerminal;
    setup.timeout = o.timeout;
    setup.wait = o.wait;
    setup.stall = o.stall;
    setup.tree = o.tree;
    setup.uaem = o.uaem;
    Series series(serial, clock, setup);
    std::optional<int> code;
    QObject::connect(&series, &Series::ended, [&](int exitCode) {
        code = exitCode;
        QCoreApplication::exit(exitCode);
    });
    QObject::connect(&interrupts, &EndSignals::caught, &series, &Series::interrupt);
    series.start();
    if (!code) // it may end before it begins, when the folder refuses its first file
        QCoreApplication::exec();
    return afterLastLine(code.value_or(TransferFailed), signalled);
}
