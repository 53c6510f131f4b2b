// quayline-recv: the receiver without a window, for terminals and scripts. Same port texts and
// the same end-of-file rule as the window; its own messages, in a terminal program's style.
// Its options, progress line and words live beside it, and so do a single file and a series.
#include "cli/amiga.h"
#include "cli/console.h"
#include "cli/onefile.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/series.h"
#include "cli/system.h"
#include "cli/texts.h"
#include "common/endsignals.h"
#include "common/settings.h"
#include "receive/clock.h"
#include "resources/about.h"
#include "serial/serial.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <optional>

using namespace recv;

namespace
{

// One file, into -o's FILE or standard output.
int receiveOne(const Options& o, SerialPort& serial, Destination& destination,
               EndSignals& interrupts, bool onTerminal)
{
    // Gone when this returns: a signal after the file has ended finds nothing of it.
    OneFile one(o, serial, destination, onTerminal);
    std::optional<int> code;
    QObject::connect(&one, &OneFile::ended, [&](int exitCode) {
        code = exitCode;
        QCoreApplication::exit(exitCode);
    });
    QObject::connect(&interrupts, &EndSignals::caught, &one, &OneFile::interrupt);
    one.start();
    if (!code) // it may end before it begins, when the file cannot be opened
        QCoreApplication::exec();
    return code.value_or(TransferFailed);
}

// One file after another into the folder -d names.
int receiveSeries(const Options& o, SerialPort& serial, EndSignals& interrupts, bool onTerminal)
{
    if (onTerminal)
        say(QStringLiteral("waiting on %1 (%2 8N1) %3 for files into %4; Ctrl-C ends the series")
                .arg(serial.commPort(), QString::number(o.baud),
                     std::isinf(o.wait) ? QStringLiteral("without a limit")
                                        : QStringLiteral("up to ") + secondsText(o.wait),
                     o.into));
    SteadyClock clock;
    Series series(serial, clock, o, onTerminal);
    std::optional<int> code;
    QObject::connect(&series, &Series::ended, [&](int exitCode) {
        code = exitCode;
        QCoreApplication::exit(exitCode);
    });
    QObject::connect(&interrupts, &EndSignals::caught, &series, &Series::interrupt);
    series.start();
    if (!code) // it may end before it begins, when the folder refuses its first file
        QCoreApplication::exec();
    return code.value_or(TransferFailed);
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
    system::ignoreBrokenPipe(); // a closed pipe is a write error, reported as such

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
    SerialPort::LineSettings line; // 8N1
    line.baud = o.baud;
    serial.setLineSettings(line);
    if (const SerialPort::Error e = serial.setPortOpen(true); e != SerialPort::NoError) {
        if (madeFolder) // nothing came for the folder made a moment ago
            QDir().rmdir(o.into);
        return fail(PortFailed, portFailure(e, o.portText, serial.commPort(), serial.errorString(),
                                            serial.heldBy()));
    }
    if (madeFolder && !o.quiet)
        say(QStringLiteral("made the folder %1").arg(o.into));

    const bool onTerminal = !o.quiet && system::isTerminal(system::StandardError);
    if (o.into.isEmpty())
        return afterLastLine(receiveOne(o, serial, destination, interrupts, onTerminal), signalled);
    return afterLastLine(receiveSeries(o, serial, interrupts, onTerminal), signalled);
}
