// quayline-recv: the receiver without a window, for terminals and scripts. Same port texts and
// the same end-of-file rule as the window; its own messages, in a terminal program's style.
#include "app/recv_output.h"
#include "common/endsignals.h"
#include "resources/about.h"
#include "results/checkrun.h"
#include "results/filecheck.h"
#include "transfer/clock.h"
#include "transfer/outputfile.h"
#include "transfer/portlist.h"
#include "transfer/serial.h"
#include "transfer/session.h"
#include "transfer/settings.h"
#include "transfer/texts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>
#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define STDERR_FILENO 2
#define STDOUT_FILENO 1
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{

enum Exit {
    Received = 0,
    NoData = 1,
    PortFailed = 2,
    TransferFailed = 3,
    Damaged = 4, // received, but incomplete by its format, or the line counted errors
    BadArguments = 64,
};

void say(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

int fail(int code, const QString& text)
{
    say(QStringLiteral("quayline-recv: ") + text);
    return code;
}

// "16,068": counts as people read them.
QString grouped(qint64 n)
{
    QString digits = QString::number(n < 0 ? -n : n);
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

QString bytesText(qint64 n)
{
    return grouped(n) + (n == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

QString secondsText(double seconds)
{
    return QString::number(seconds, 'g', 6) + QStringLiteral(" s");
}

QString listPorts(const QList<portlist::Port>& ports)
{
    QStringList lines;
    for (const portlist::Port& p : ports)
        lines << p.location + QLatin1Char('\t') +
                     (p.description.isEmpty() ? QStringLiteral("-") : p.description);
    return lines.join(QLatin1Char('\n'));
}

QString portNames(const QList<portlist::Port>& ports)
{
    QStringList names;
    for (const portlist::Port& p : ports)
        names << p.location;
    return names.join(QStringLiteral(", "));
}

// --- Options ------------------------------------------------------------------------------

struct Options {
    QString portText; // as given; empty when none was
    int baud = 19200;
    double timeout = 5; // seconds of quiet that end the file
    double wait = 5;    // seconds to wait for the first byte; infinity for no limit
    QString output;
    bool quiet = false;
    bool noClobber = false;
    bool force = false;
};

// Returns -1 to go on, or the exit status to end with at once.
int parseOptions(Options& o)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Receives one file over a serial line: raw bytes, 8N1, no flow control; the end of the "
        "file is a quiet line.\n\nExit status: 0 received, 1 no data before the wait ended, 2 "
        "the port could not be opened, 3 a read or write failure, 4 received but incomplete or "
        "damaged, or another program read some of it (the file is kept), 64 bad arguments, "
        "128+n ended by signal n."));
    parser.addPositionalArgument(QStringLiteral("PORT"),
                                 QStringLiteral("The serial port, as with -p."),
                                 QStringLiteral("[PORT]"));
    const QCommandLineOption portOpt({"p", "port"}, "Serial port: COM2, /dev/ttyUSB0, ttyUSB0.",
                                     "PORT");
    const QCommandLineOption baudOpt({"b", "baud"}, "Line speed in baud (default 19200).", "BAUD",
                                     "19200");
    const QCommandLineOption timeoutOpt(
        {"t", "timeout"}, "Seconds of quiet that end the file (default 5).", "SECONDS", "5");
    const QCommandLineOption waitOpt(
        {"w", "wait"},
        "Seconds to wait for the first byte (default: the timeout); 0 waits until interrupted.",
        "SECONDS");
    const QCommandLineOption outOpt({"o", "output"}, "Where the file goes; - for standard output.",
                                    "FILE");
    const QCommandLineOption noClobberOpt({"n", "no-clobber"}, "Never replace an existing FILE.");
    const QCommandLineOption listOpt({"l", "list"}, "List the serial ports found.");
    const QCommandLineOption quietOpt({"q", "quiet"}, "No progress and no summary.");
    const QCommandLineOption forceOpt({"f", "force"},
                                      "Write the file to standard output even when it is a "
                                      "terminal.");
    // Its own help option: Qt's would offer --help-all, for options this program has none of.
    const QCommandLineOption helpOpt({"h", "help"}, "Show the options.");
    parser.addOptions({portOpt, baudOpt, timeoutOpt, waitOpt, outOpt, noClobberOpt, listOpt,
                       quietOpt, forceOpt, helpOpt});
    const QCommandLineOption versionOpt = parser.addVersionOption();

    if (!parser.parse(QCoreApplication::arguments()))
        return fail(BadArguments,
                    parser.errorText().replace(0, 1, parser.errorText().left(1).toLower()) +
                        QStringLiteral("; quayline-recv --help lists the options"));
    if (parser.isSet(helpOpt)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return Received;
    }
    if (parser.isSet(versionOpt)) {
        std::printf("quayline-recv %s\n", QUAYLINE_VERSION);
        return Received;
    }
    // Ports are listed only when asked for, or when one must be picked: it is slow.
    if (parser.isSet(listOpt)) {
        if (const QList<portlist::Port> found = portlist::detected(); !found.isEmpty())
            std::printf("%s\n", qPrintable(listPorts(found)));
        return Received;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return fail(BadArguments, QStringLiteral("unexpected argument: %1").arg(positional[1]));
    if (!positional.isEmpty() && parser.isSet(portOpt) && positional[0] != parser.value(portOpt))
        return fail(BadArguments, QStringLiteral("two ports given (%1 and %2); name one")
                                      .arg(parser.value(portOpt), positional[0]));
    bool ok = false;
    o.baud = parser.value(baudOpt).toInt(&ok);
    if (!ok || o.baud <= 0)
        return fail(BadArguments, QStringLiteral("the baud rate must be a positive whole number"));
    auto seconds = [&](const QCommandLineOption& opt, double* out) {
        const double v = parser.value(opt).toDouble(&ok);
        if (!ok || !std::isfinite(v) || v < 0 || v > 86400)
            return false;
        *out = v;
        return true;
    };
    if (!seconds(timeoutOpt, &o.timeout))
        return fail(BadArguments,
                    QStringLiteral("the timeout must be a number of seconds from 0 to 86400"));
    o.wait = o.timeout;
    if (parser.isSet(waitOpt)) {
        if (!seconds(waitOpt, &o.wait))
            return fail(BadArguments,
                        QStringLiteral("the wait must be a number of seconds from 0 to 86400"));
        if (o.wait == 0)
            o.wait = std::numeric_limits<double>::infinity();
    }
    // Like cat, into standard output when it goes to a file or a pipe; never binary bytes onto
    // a terminal unless asked to, as gzip does.
    o.force = parser.isSet(forceOpt);
    if (parser.isSet(outOpt) && parser.value(outOpt).isEmpty())
        return fail(BadArguments, QStringLiteral("-o needs a FILE (or - for standard output)"));
    o.output = parser.isSet(outOpt) ? parser.value(outOpt) : QStringLiteral("-");
    if (o.output == QLatin1String("-") && ::isatty(STDOUT_FILENO) && !o.force)
        return fail(BadArguments,
                    parser.isSet(outOpt)
                        ? QStringLiteral("standard output is a terminal, and the file's bytes "
                                         "would go onto the screen; name a file with -o FILE, or "
                                         "add --force to write them there anyway")
                        : QStringLiteral("say where the file goes with -o FILE, or send "
                                         "standard output to a file or a program"));
    o.quiet = parser.isSet(quietOpt);
    o.noClobber = parser.isSet(noClobberOpt);
    o.portText = !positional.isEmpty() ? positional[0] : parser.value(portOpt);
    if (positional.isEmpty() && !parser.isSet(portOpt)) {
        const QList<portlist::Port> found = portlist::detected();
        const std::optional<portlist::Port> adapter = portlist::soleAdapter(found);
        if (!adapter)
            return fail(BadArguments,
                        QStringLiteral("name the port (quayline-recv PORT); a port is taken by "
                                       "itself only when it is the one USB serial adapter, ") +
                            (found.isEmpty()
                                 ? QStringLiteral("and no serial port was found")
                                 : QStringLiteral("and these were found:\n") + listPorts(found)));
        o.portText = adapter->location;
        if (!o.quiet) {
            const QString what = portlist::describe(*adapter);
            say(QStringLiteral("quayline-recv: no port named; using %1, the only USB serial "
                               "adapter found%2")
                    .arg(adapter->location,
                         what.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(what)));
        }
    }
    return -1;
}

// Why the port could not be opened, naming what was tried.
QString portFailure(SerialPort::Error error, const QString& given, const QString& device,
                    const QString& detail)
{
    const QString named = device.isEmpty()  ? QStringLiteral("\"%1\"").arg(given)
                          : device == given ? device
                                            : QStringLiteral("%1 (%2)").arg(device, given);
    switch (error) {
    case SerialPort::NoSuchPort: {
        const QList<portlist::Port> found = portlist::detected();
        const QString what = device.isEmpty() ? named + QStringLiteral(" names no serial port")
                                              : named + QStringLiteral(" does not exist");
        return what + (found.isEmpty() ? QStringLiteral("; no serial ports were found")
                                       : QStringLiteral("; ports found: ") + portNames(found) +
                                             QStringLiteral(" (quayline-recv -l lists them)"));
    }
    case SerialPort::PortInUse:
        return named + QStringLiteral(" is in use by another program");
    case SerialPort::AccessDenied:
        return QStringLiteral("you are not allowed to use %1: %2")
            .arg(named, texts::accessAdvice(device.isEmpty() ? given : device));
    case SerialPort::NotASerialPort:
        return named + QStringLiteral(" is not a serial port");
    default:
        return QStringLiteral("%1 could not be opened: %2").arg(named, detail);
    }
}

// --- While it runs ------------------------------------------------------------------------

// One line on a terminal, rewritten in place: the bytes so far and the rate while they come,
// then the quiet time counting up to the timeout.
class ProgressLine
{
public:
    ProgressLine(const TransferSession& session, const SerialPort& serial, const Clock& clock,
                 double timeout)
        : session_(session), serial_(serial), clock_(clock), timeout_(timeout)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { show(); });
    }
    void start()
    {
        timer_.start(250);
        show();
    }
    void stop()
    {
        if (!timer_.isActive())
            return;
        timer_.stop();
        show();
        std::fputs("\n", stderr);
    }

private:
    void show()
    {
        const qint64 bytes = session_.bytesReceived() + serial_.inBufferCount();
        const qint64 quietMs = clock_.nowMs() - session_.lastByteMs();
        QString text = bytesText(bytes);
        if (quietMs >= 1000)
            text += QStringLiteral(", quiet %1/%2").arg(quietMs / 1000).arg(secondsText(timeout_));
        else if (session_.dataSpanMs() >= 1000)
            text += QStringLiteral(", %1 B/s")
                        .arg(grouped(std::llround(bytes * 1000.0 / session_.dataSpanMs())));
        // Padded, so a shorter line covers a longer one.
        std::fprintf(stderr, "\r%-50s", text.toLocal8Bit().constData());
        std::fflush(stderr);
    }

    const TransferSession& session_;
    const SerialPort& serial_;
    const Clock& clock_;
    double timeout_;
    QTimer timer_;
};

// --- At the end ---------------------------------------------------------------------------

// "16,068 bytes in 8.4 s (1,915 B/s), then 5 s quiet": the time the data took, its rate, and
// the quiet end apart. A burst or a single byte gets no rate: it would mean nothing.
QString summaryLine(qint64 bytes, qint64 dataSpanMs, double timeout)
{
    QString line = bytesText(bytes);
    if (bytes > 1 && dataSpanMs >= 500)
        line += QStringLiteral(" in %1 s (%2 B/s)")
                    .arg(QString::number(dataSpanMs / 1000.0, 'f', 1),
                         grouped(std::llround(bytes * 1000.0 / dataSpanMs)));
    return line + QStringLiteral(", then %1 quiet").arg(secondsText(timeout));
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

    Destination destination;
    QString why;
    if (!destination.plan(o.output, &why))
        return fail(TransferFailed, why);
    if (o.noClobber && destination.kind() == Destination::Kind::Replace &&
        QFileInfo::exists(destination.target()))
        return fail(TransferFailed,
                    QStringLiteral("%1 exists and -n says not to replace it").arg(o.output));

    // From here on an interrupt is handled in the event loop, not by dying mid-write.
    EndSignals interrupts;

    SerialPort serial;
    serial.setCommPort(settings::devicePath(settings::portFromText(o.portText)));
    serial.setSettings(QStringLiteral("%1,N,8,1").arg(o.baud));
    if (const SerialPort::Error e = serial.setPortOpen(true); e != SerialPort::NoError)
        return fail(PortFailed,
                    portFailure(e, o.portText, serial.commPort(), serial.errorString()));

    OutputFile file;
    if (!destination.open(file, &why))
        return fail(TransferFailed, why);
    file.setHashing(!o.quiet); // the hash is only for the summary

    const bool onTerminal = !o.quiet && ::isatty(STDERR_FILENO);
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
    // The file's own account of itself, once it is in place: on a thread, so that a signal is
    // taken at once however long a big file takes.
    CheckRun check;
    QByteArray sha;
    auto conclude = [&](const filecheck::Report& report) {
        const bool checkable = destination.kind() == Destination::Kind::Replace;
        const auto errors = session.lineErrors();
        const bool lineErrors = errors && errors->total() > 0;
        const qint64 got = session.bytesReceived();
        const qint64 elsewhere = errors ? errors->takenElsewhere(got) : 0;
        if (!o.quiet) {
            QString summary = summaryLine(got, session.dataSpanMs(), o.timeout) +
                              QStringLiteral("; SHA-256 ") + QString::fromLatin1(sha);
            if (checkable)
                summary += QStringLiteral("; ") + report.summary();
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
    QObject::connect(&check, &CheckRun::done, conclude);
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
            QString why;
            if (!destination.commit(file, &why)) {
                end(fail(TransferFailed, why));
                return;
            }
            // Standard output and devices cannot be read back; a file is checked by its structure.
            if (destination.kind() == Destination::Kind::Replace)
                check.start(destination.target());
            else
                conclude(filecheck::Report{});
        });

    QObject::connect(&interrupts, &EndSignals::caught, [&](int signal) {
        if (check.running()) { // the file is in place already; only its check is cut short
            check.stop();
            end(fail(128 + signal,
                     QStringLiteral("interrupted by %1 while checking the file; %2 "
                                    "kept in %3")
                         .arg(EndSignals::name(signal), bytesText(session.bytesReceived()),
                              destination.target())));
            return;
        }
        progress.stop();
        const bool written = session.abort();
        const bool closed = file.finish();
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
    return app.exec();
}
