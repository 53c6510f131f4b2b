#include "cli/options.h"

#include "cli/console.h"
#include "cli/system.h"
#include "cli/texts.h"
#include "cli/usage.h"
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
    // The options, their words and the help are usage's (cli/usage.h), which the front program
    // prints --help from as well.
    QCommandLineParser parser;
    auto option = [](usage::Id id) {
        const usage::Option& u = usage::options[id];
        QStringList names;
        if (u.shortName)
            names << QString::fromLatin1(u.shortName);
        names << QString::fromLatin1(u.longName);
        return QCommandLineOption(names, QString::fromUtf8(u.description),
                                  QString::fromLatin1(u.valueName ? u.valueName : ""),
                                  QString::fromLatin1(u.defaultValue ? u.defaultValue : ""));
    };
    parser.addPositionalArgument(QString::fromLatin1(usage::portArgument),
                                 QString::fromUtf8(usage::portArgumentDescription),
                                 QString::fromLatin1(usage::portArgumentSyntax));
    const QCommandLineOption portOpt = option(usage::Port), baudOpt = option(usage::Baud),
                             timeoutOpt = option(usage::Timeout), waitOpt = option(usage::Wait),
                             outOpt = option(usage::Output), intoOpt = option(usage::Into),
                             namesOpt = option(usage::Names), stallOpt = option(usage::Stall),
                             treeOpt = option(usage::Tree), uaemOpt = option(usage::Uaem),
                             noClobberOpt = option(usage::NoClobber), listOpt = option(usage::List),
                             quietOpt = option(usage::Quiet), forceOpt = option(usage::Force),
                             scriptOpt = option(usage::AmigaScript), helpOpt = option(usage::Help),
                             versionOpt = option(usage::Version);
    parser.addOptions({portOpt, baudOpt, timeoutOpt, waitOpt, outOpt, intoOpt, namesOpt, stallOpt,
                       treeOpt, uaemOpt, noClobberOpt, listOpt, quietOpt, forceOpt, scriptOpt,
                       helpOpt, versionOpt});

    if (!parser.parse(QCoreApplication::arguments())) {
        QString why = parser.errorText();
        why.replace(0, 1, why.left(1).toLower());
        if (why.endsWith(QLatin1Char('.')))
            why.chop(1);
        return fail(BadArguments, why + QStringLiteral("; quayline-recv --help lists the options"));
    }
    if (parser.isSet(helpOpt)) {
        printOut(QString::fromStdString(usage::helpText()));
        return Received;
    }
    if (parser.isSet(versionOpt)) {
        std::fputs(usage::versionText().c_str(), stdout);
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
