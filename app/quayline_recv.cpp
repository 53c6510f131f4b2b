// quayline-recv: the receiver without a window, for headless machines and scripts. Same port
// texts, same end-of-file rule and same messages as the window.
#include "../resources/about.h"
#include "../results/filecheck.h"
#include "../transfer/clock.h"
#include "../transfer/serial.h"
#include "../transfer/session.h"
#include "../transfer/settings.h"
#include "../transfer/tempfile.h"
#include "../transfer/texts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QSerialPortInfo>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <unistd.h>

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

// Passes writes on to the file and hashes them on the way, so standard output gets a hash too.
class HashingSink : public QIODevice
{
public:
    HashingSink(QIODevice& target, bool hashing) : target_(target), hashing_(hashing)
    {
        open(WriteOnly | Unbuffered);
    }
    QByteArray hexDigest() const { return hash_.result().toHex(); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        const qint64 written = target_.write(data, size);
        if (written > 0 && hashing_)
            hash_.addData(QByteArrayView(data, written));
        if (written != size)
            setErrorString(target_.errorString());
        return written;
    }

private:
    QIODevice& target_;
    bool hashing_;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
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

QString listPorts(const QList<QSerialPortInfo>& ports)
{
    QStringList lines;
    for (const QSerialPortInfo& p : ports)
        lines << p.systemLocation() + QLatin1Char('\t') +
                     (p.description().isEmpty() ? QStringLiteral("-") : p.description());
    return lines.join(QLatin1Char('\n'));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quayline-recv"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUAYLINE_VERSION));
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe is a write error, reported as such

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Receives one file over a serial line: raw bytes, 8N1, no flow control; the end of the "
        "file is a quiet line.\n\nExit status: 0 received, 1 no data before the timeout, 2 the "
        "port could not be opened, 3 a read or write failure, 4 received but incomplete or damaged "
        "(the file is kept), 64 bad arguments."));
    const QCommandLineOption portOpt({"p", "port"}, "Serial port: COM2, /dev/ttyUSB0, ttyUSB0.",
                                     "PORT");
    const QCommandLineOption baudOpt({"b", "baud"}, "Line speed in baud (default 19200).", "BAUD",
                                     "19200");
    const QCommandLineOption timeoutOpt(
        {"t", "timeout"},
        "Seconds to wait for the first byte, and of quiet that end the file "
        "(default 5).",
        "SECONDS", "5");
    const QCommandLineOption outOpt({"o", "output"}, "Where the file goes; - for standard output.",
                                    "FILE");
    const QCommandLineOption listOpt({"l", "list"}, "List the serial ports found.");
    const QCommandLineOption quietOpt({"q", "quiet"}, "No progress and no summary.");
    parser.addOptions({portOpt, baudOpt, timeoutOpt, outOpt, listOpt, quietOpt});
    const QCommandLineOption helpOpt = parser.addHelpOption();
    const QCommandLineOption versionOpt = parser.addVersionOption();

    if (!parser.parse(QCoreApplication::arguments()))
        return fail(BadArguments, parser.errorText());
    if (parser.isSet(helpOpt)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(versionOpt)) {
        std::printf("quayline-recv %s\n", QUAYLINE_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(
            BadArguments,
            QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));
    const QList<QSerialPortInfo> found = QSerialPortInfo::availablePorts();
    if (parser.isSet(listOpt)) {
        if (!found.isEmpty())
            std::printf("%s\n", qPrintable(listPorts(found)));
        return 0;
    }

    bool ok = false;
    const int baud = parser.value(baudOpt).toInt(&ok);
    if (!ok || baud <= 0)
        return fail(BadArguments, QStringLiteral("the baud rate must be a positive whole number"));
    const double timeout = parser.value(timeoutOpt).toDouble(&ok);
    if (!ok || !std::isfinite(timeout) || timeout < 0 || timeout > 86400)
        return fail(BadArguments,
                    QStringLiteral("the timeout must be a number of seconds from 0 to 86400"));
    if (!parser.isSet(outOpt) || parser.value(outOpt).isEmpty())
        return fail(BadArguments, QStringLiteral("say where the file goes with -o FILE (or -o -)"));
    QString portText = parser.value(portOpt);
    if (!parser.isSet(portOpt)) {
        if (found.size() != 1)
            return fail(BadArguments,
                        found.isEmpty()
                            ? QStringLiteral("no serial port found; name one with -p PORT")
                            : QStringLiteral("several serial ports found; choose one with -p:\n") +
                                  listPorts(found));
        portText = found.first().systemLocation();
    }
    const bool quiet = parser.isSet(quietOpt);
    const QString output = parser.value(outOpt);
    const bool toStdout = output == QLatin1String("-");
    const QString part = output + QStringLiteral(".part");

    SerialPort serial;
    serial.setCommPort(settings::devicePath(settings::portFromText(portText)));
    serial.setSettings(QStringLiteral("%1,N,8,1").arg(baud));
    if (const SerialPort::Error e = serial.setPortOpen(true); e != SerialPort::NoError)
        return fail(PortFailed,
                    texts::portError(e, serial.commPort().isEmpty() ? portText : serial.commPort(),
                                     serial.errorString()));

    QFile file;
    QString why;
    if (toStdout) {
        if (!file.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered))
            return fail(TransferFailed, file.errorString());
    } else if (!tempfile::createPrivate(file, part, &why)) {
        return fail(TransferFailed, QStringLiteral("%1 could not be created: %2").arg(part, why));
    }
    HashingSink sink(file, !quiet); // the hash is only for the summary

    SteadyClock clock;
    TransferSession session(serial, clock, [timeout] { return timeout; });
    const bool showProgress = !quiet && ::isatty(STDERR_FILENO);
    qint64 startedAt = -1;
    QTimer progress;
    QObject::connect(&session, &TransferSession::receivingStarted, [&] {
        startedAt = clock.nowMs();
        if (showProgress)
            progress.start(200);
    });
    auto rateOf = [&](qint64 bytes) {
        const double seconds = startedAt < 0 ? 0 : (clock.nowMs() - startedAt) / 1000.0;
        return seconds > 0 ? bytes / seconds : 0.0;
    };
    QObject::connect(&progress, &QTimer::timeout, [&] {
        const qint64 bytes = session.bytesReceived() + serial.inBufferCount();
        const double rate = rateOf(bytes);
        std::fprintf(stderr, "\r%lld bytes  %.0f B/s  %.0f%% of line  %llds   ", (long long)bytes,
                     rate, 100.0 * rate / (baud / 10.0),
                     (long long)((clock.nowMs() - startedAt) / 1000));
    });

    int code = Received;
    QObject::connect(
        &session, &TransferSession::finished,
        [&](TransferSession::Outcome outcome, const QString& detail) {
            progress.stop();
            if (showProgress && startedAt >= 0)
                std::fputs("\n", stderr);
            file.close();
            switch (outcome) {
            case TransferSession::Outcome::TimedOut:
                if (!toStdout)
                    QFile::remove(part);
                code = fail(NoData, texts::timedOut());
                break;
            case TransferSession::Outcome::WriteFailed:
            case TransferSession::Outcome::PortLost: {
                const QString what = outcome == TransferSession::Outcome::WriteFailed
                                         ? QStringLiteral("the file could not be written")
                                         : QStringLiteral("the port stopped working");
                code =
                    fail(TransferFailed,
                         QStringLiteral("%1 (%2) after %3 bytes%4")
                             .arg(what, detail, session.countText(),
                                  toStdout ? QString()
                                           : QStringLiteral("; what arrived is kept in ") + part));
                break;
            }
            case TransferSession::Outcome::Completed:
                if (!toStdout && ::rename(QFile::encodeName(part).constData(),
                                          QFile::encodeName(output).constData()) != 0) {
                    code = fail(TransferFailed, QStringLiteral("%1 could not be renamed to %2: %3")
                                                    .arg(part, output, qt_error_string(errno)));
                    break;
                }
                {
                    // Standard output cannot be read back; a file is checked by its structure.
                    const filecheck::Report report =
                        toStdout ? filecheck::Report{} : filecheck::checkFile(output);
                    const auto errors = session.lineErrors();
                    const bool lineErrors = errors && errors->total() > 0;
                    if (!quiet) {
                        // The rate over the time the bytes were arriving, without the quiet end.
                        const qint64 bytes = session.bytesReceived();
                        const double span = std::max<qint64>(session.dataSpanMs(), 1) / 1000.0;
                        QString summary = QStringLiteral("%1 bytes in %2 s (%3 B/s), SHA-256 %4")
                                              .arg(bytes)
                                              .arg(session.elapsedSeconds())
                                              .arg(qint64(std::llround(bytes / span)))
                                              .arg(QString::fromLatin1(sink.hexDigest()));
                        if (!toStdout)
                            summary += QStringLiteral("; ") + report.summary();
                        if (lineErrors)
                            summary += QStringLiteral("; line errors: ") + errors->text();
                        say(summary);
                    }
                    if (report.incomplete() || lineErrors) {
                        code = Damaged;
                        if (report.incomplete())
                            say(QStringLiteral("quayline-recv: warning: ") + report.warning());
                        if (lineErrors)
                            say(QStringLiteral("quayline-recv: warning: ") + errors->warning());
                    }
                }
                break;
            }
            QCoreApplication::exit(code);
        });
    session.begin(sink);
    if (!session.active())
        return code;
    return app.exec();
}
