#include "cli/options.h"

#include "cli/console.h"
#include "cli/system.h"
#include "cli/texts.h"
#include "resources/about.h"
#include "serial/portlist.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <limits>

namespace recv
{

int parseOptions(Options& o)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Receives one file over a serial line: raw bytes, 8N1, no flow control; the end of the "
        "file is a quiet line. With -d, receives one file after another into a folder.\n\n"
        "Exit status: 0 received (with -d: every file received and none incomplete or "
        "damaged), 1 no data before the wait ended (with -d: no file at all), 2 the port could "
        "not be opened, 3 a read or write failure, 4 received but incomplete or damaged, or "
        "another program read some of it (the file is kept; with -d: one file or more), 64 bad "
        "arguments, 128+n ended by signal n (with -d: only in the middle of a file, or with a "
        "file left unchecked)."));
    parser.setApplicationDescription(parser.applicationDescription() + system::helpNotes());
    parser.addPositionalArgument(QStringLiteral("PORT"),
                                 QStringLiteral("The serial port, as with -p."),
                                 QStringLiteral("[PORT]"));
    const QCommandLineOption portOpt({"p", "port"}, system::portHelp(), "PORT");
    const QCommandLineOption baudOpt({"b", "baud"}, "Line speed in baud (default 19200).", "BAUD",
                                     "19200");
    const QCommandLineOption timeoutOpt(
        {"t", "timeout"}, "Seconds of quiet that end the file (default 5).", "SECONDS", "5");
    const QCommandLineOption waitOpt(
        {"w", "wait"},
        "Seconds to wait for the first byte (default: the timeout; with -d, for each file, "
        "default: until interrupted); 0 waits until interrupted.",
        "SECONDS");
    const QCommandLineOption outOpt({"o", "output"}, "Where the file goes; - for standard output.",
                                    "FILE");
    const QCommandLineOption noClobberOpt({"n", "no-clobber"}, "Never replace an existing FILE.");
    const QCommandLineOption intoOpt({"d", "into"},
                                     "Receive one file after another into DIR, each named by "
                                     "its format (received-001.zip ...) or as announced; never "
                                     "replaces a file.",
                                     "DIR");
    const QCommandLineOption namesOpt(
        "names",
        "With -d: a file may begin with a line QUAYLINE-NAME <name>, which names it. A file "
        "without a usable name keeps the number of its place in the series, so the numbers "
        "of a named series have gaps.");
    const QCommandLineOption stallOpt(
        "stall",
        "With -d --names: how long the rest of a file announced with its size (QUAYLINE-FILE "
        "<size> <name>) is awaited after a pause, however much longer than -t (default 60).",
        "SECONDS", "60");
    const QCommandLineOption scriptOpt(
        "amiga-script",
        "Print what to type on the Amiga to send the files that PATTERN (the argument, "
        "default DF0:) names, with the pause from -t and the names if --names.");
    // --tree and --uaem (cli/tree.h, cli/uaem.h).
    const QCommandLineOption treeOpt(
        "tree",
        "With -d (names implied): an announced path below the Amiga's volume (Docs/ReadMe) is "
        "made in DIR, folder by folder, never through a link or into another user's folder; "
        "folders announced on their own are made too, and the dates and comments announced are "
        "kept. With --amiga-script: the script that sends a whole VOLUME:PATH so.");
    const QCommandLineOption uaemOpt(
        "uaem",
        "With -d --tree or --names: FS-UAE's NAME.uaem beside each file and folder, with its "
        "protection bits, date and comment, as a directory hard drive of FS-UAE reads them.");
    const QCommandLineOption listOpt({"l", "list"}, "List the serial ports found.");
    const QCommandLineOption quietOpt({"q", "quiet"}, "No progress and no summary.");
    const QCommandLineOption forceOpt({"f", "force"},
                                      "Write the file to standard output even when it is a "
                                      "terminal.");
    // Its own help option: Qt's would offer --help-all, for options this program has none of.
    const QCommandLineOption helpOpt({"h", "help"}, "Show the options.");
    parser.addOptions({portOpt, baudOpt, timeoutOpt, waitOpt, outOpt, intoOpt, namesOpt, stallOpt,
                       treeOpt, uaemOpt, noClobberOpt, listOpt, quietOpt, forceOpt, scriptOpt,
                       helpOpt});
    const QCommandLineOption versionOpt = parser.addVersionOption();

    if (!parser.parse(QCoreApplication::arguments())) {
        QString why = parser.errorText();
        why.replace(0, 1, why.left(1).toLower());
        if (why.endsWith(QLatin1Char('.')))
            why.chop(1);
        return fail(BadArguments, why + QStringLiteral("; quayline-recv --help lists the options"));
    }
    if (parser.isSet(helpOpt)) {
        // Named as it is typed, not by the path it was started from.
        QString help = parser.helpText();
        const QString started = QCoreApplication::arguments().value(0);
        if (const qsizetype at = help.indexOf(started); at >= 0 && !started.isEmpty())
            help.replace(at, started.size(), QStringLiteral("quayline-recv"));
        printOut(help);
        return Received;
    }
    if (parser.isSet(versionOpt)) {
        std::printf("quayline-recv %s\n", QUAYLINE_VERSION);
        return Received;
    }
    // Ports are listed only when asked for, or when one must be picked: it is slow.
    if (parser.isSet(listOpt)) {
        // The list alone on standard output, for scripts (and completion) to read.
        const QList<portlist::Port> found = portlist::detected();
        if (found.isEmpty())
            say(QStringLiteral("quayline-recv: no serial ports were found"));
        else
            printOut(listPorts(found) + QLatin1Char('\n'));
        return Received;
    }

    const QStringList positional = parser.positionalArguments();
    o.tree = parser.isSet(treeOpt);
    o.uaem = parser.isSet(uaemOpt);
    o.names = parser.isSet(namesOpt) || (o.tree && !parser.isSet(scriptOpt));
    o.amigaScript = parser.isSet(scriptOpt);
    if (o.amigaScript) {
        if (positional.size() > 1)
            return fail(BadArguments,
                        QStringLiteral("unexpected argument: %1; --amiga-script takes one "
                                       "PATTERN")
                            .arg(positional[1]));
        o.pattern = positional.isEmpty() ? QStringLiteral("DF0:") : positional[0];
    }
    if (positional.size() > 1)
        return fail(BadArguments, QStringLiteral("unexpected argument: %1").arg(positional[1]));
    if (!o.amigaScript && !positional.isEmpty() && parser.isSet(portOpt) &&
        positional[0] != parser.value(portOpt))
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
    // No quiet at all would end a file at its first pause between two reads.
    if (!seconds(timeoutOpt, &o.timeout) || o.timeout <= 0)
        return fail(BadArguments, QStringLiteral("the timeout must be a number of seconds above "
                                                 "0, up to 86400"));
    if (o.amigaScript)
        return -1; // nothing else matters to it
    if (!seconds(stallOpt, &o.stall) || o.stall <= 0)
        return fail(BadArguments, QStringLiteral("the stall time must be a number of seconds "
                                                 "above 0, up to 86400"));
    if (parser.isSet(stallOpt) && !(parser.isSet(intoOpt) && o.names))
        return fail(BadArguments,
                    QStringLiteral("--stall goes with -d DIR --names: only announced files have "
                                   "a size to wait for"));
    if (parser.isSet(intoOpt)) {
        o.into = parser.value(intoOpt);
        if (o.into.isEmpty())
            return fail(BadArguments, QStringLiteral("-d needs a folder"));
        if (parser.isSet(outOpt))
            return fail(BadArguments,
                        QStringLiteral("-o and -d cannot go together: one file, or a folder"));
        if (parser.isSet(noClobberOpt))
            return fail(BadArguments,
                        QStringLiteral("-n has no use with -d: a series never replaces a file"));
    } else if (o.names) {
        return fail(BadArguments,
                    QStringLiteral("--%1 goes with -d DIR: a single file is named by -o")
                        .arg(o.tree ? QStringLiteral("tree") : QStringLiteral("names")));
    }
    if (o.uaem && !o.names)
        return fail(BadArguments,
                    QStringLiteral("--uaem goes with -d DIR and --tree or --names: a sidecar is "
                                   "for an announced file"));
    if (o.tree && !system::makesFolders())
        return fail(BadArguments, QStringLiteral("--tree is not available on Windows yet"));
    // A series waits for its files until told to stop, unless told otherwise.
    o.wait = o.into.isEmpty() ? o.timeout : std::numeric_limits<double>::infinity();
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
    if (o.into.isEmpty() && o.output == QLatin1String("-") &&
        system::isTerminal(system::StandardOutput) && !o.force)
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

} // namespace recv
