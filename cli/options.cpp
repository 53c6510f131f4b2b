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
#include <initializer_list>
#include <limits>
#include <optional>

namespace recv
{

namespace
{

// The command line as Qt's parser reads it. The options, their words and the help are usage's
// (cli/usage.h), which the front program prints --help from as well; each is found here by its
// usage::Id.
class CommandLine
{
public:
    CommandLine()
    {
        parser_.addPositionalArgument(QString::fromLatin1(usage::portArgument),
                                      QString::fromUtf8(usage::portArgumentDescription),
                                      QString::fromLatin1(usage::portArgumentSyntax));
        for (int id = 0; id < usage::OptionCount; ++id)
            options_.append(option(usage::options[id]));
        parser_.addOptions(options_);
    }

    // Returns -1 to go on, or the exit status of a command line Qt cannot read, said.
    int parse()
    {
        if (parser_.parse(QCoreApplication::arguments()))
            return -1;
        QString why = parser_.errorText();
        why.replace(0, 1, why.left(1).toLower());
        if (why.endsWith(QLatin1Char('.')))
            why.chop(1);
        return fail(BadArguments, why + QStringLiteral("; quayline-recv --help lists the options"));
    }

    bool isSet(usage::Id id) const { return parser_.isSet(options_[id]); }
    QString value(usage::Id id) const { return parser_.value(options_[id]); }
    QStringList positional() const { return parser_.positionalArguments(); }

private:
    static QCommandLineOption option(const usage::Option& u)
    {
        QStringList names;
        if (u.shortName)
            names << QString::fromLatin1(u.shortName);
        names << QString::fromLatin1(u.longName);
        return QCommandLineOption(names, QString::fromUtf8(u.description),
                                  QString::fromLatin1(u.valueName ? u.valueName : ""),
                                  QString::fromLatin1(u.defaultValue ? u.defaultValue : ""));
    }

    QCommandLineParser parser_;
    QList<QCommandLineOption> options_; // in usage::Id's order
};

// Each step of reading the options returns -1 to go on, or the exit status to end with at once
// (after saying why, where it is a mistake).
using Step = int (*)(const CommandLine&, Options&);

int runSteps(std::initializer_list<Step> steps, const CommandLine& c, Options& o)
{
    for (const Step step : steps)
        if (const int status = step(c, o); status >= 0)
            return status;
    return -1;
}

// A number of seconds from 0 to 86400.
bool seconds(const QString& text, double* out)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 0 || v > 86400)
        return false;
    *out = v;
    return true;
}

// --help, --version and --list: answered at once, with status 0.
int answerAtOnce(const CommandLine& c, Options&)
{
    if (c.isSet(usage::Help)) {
        printOut(QString::fromStdString(usage::helpText()));
        return Received;
    }
    if (c.isSet(usage::Version)) {
        std::fputs(usage::versionText().c_str(), stdout);
        return Received;
    }
    // Ports are listed only when asked for, or when one must be picked: it is slow.
    if (c.isSet(usage::List)) {
        // The list alone on standard output, for scripts (and completion) to read.
        const QList<portlist::Port> found = portlist::detected();
        if (found.isEmpty())
            say(QStringLiteral("quayline-recv: no serial ports were found"));
        else
            printOut(listPorts(found) + QLatin1Char('\n'));
        return Received;
    }
    return -1;
}

// What is asked for: a single file, a series and what its files may announce, or the Amiga's
// script; and the argument, a port or the script's PATTERN.
int readWhatIsAsked(const CommandLine& c, Options& o)
{
    const QStringList positional = c.positional();
    o.tree = c.isSet(usage::Tree);
    o.uaem = c.isSet(usage::Uaem);
    o.names = c.isSet(usage::Names) || (o.tree && !c.isSet(usage::AmigaScript));
    o.amigaScript = c.isSet(usage::AmigaScript);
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
    if (!o.amigaScript && !positional.isEmpty() && c.isSet(usage::Port) &&
        positional[0] != c.value(usage::Port))
        return fail(BadArguments, QStringLiteral("two ports given (%1 and %2); name one")
                                      .arg(c.value(usage::Port), positional[0]));
    return -1;
}

// The line's speed, and the quiet that ends a file.
int readSpeedAndQuiet(const CommandLine& c, Options& o)
{
    bool ok = false;
    o.baud = c.value(usage::Baud).toInt(&ok);
    if (!ok || o.baud <= 0)
        return fail(BadArguments, QStringLiteral("the baud rate must be a positive whole number"));
    // No quiet at all would end a file at its first pause between two reads.
    if (!seconds(c.value(usage::Timeout), &o.timeout) || o.timeout <= 0)
        return fail(BadArguments, QStringLiteral("the timeout must be a number of seconds above "
                                                 "0, up to 86400"));
    return -1;
}

// A series' folder, and the options that go only with one (--names, --tree, --uaem, --stall) or
// never (-o, -n).
int readSeries(const CommandLine& c, Options& o)
{
    if (!seconds(c.value(usage::Stall), &o.stall) || o.stall <= 0)
        return fail(BadArguments, QStringLiteral("the stall time must be a number of seconds "
                                                 "above 0, up to 86400"));
    if (c.isSet(usage::Stall) && !(c.isSet(usage::Into) && o.names))
        return fail(BadArguments,
                    QStringLiteral("--stall goes with -d DIR --names: only announced files have "
                                   "a size to wait for"));
    if (c.isSet(usage::Into)) {
        o.into = c.value(usage::Into);
        if (o.into.isEmpty())
            return fail(BadArguments, QStringLiteral("-d needs a folder"));
        if (c.isSet(usage::Output))
            return fail(BadArguments,
                        QStringLiteral("-o and -d cannot go together: one file, or a folder"));
        if (c.isSet(usage::NoClobber))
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
    return -1;
}

// How long the first byte is waited for.
int readWait(const CommandLine& c, Options& o)
{
    // A series waits for its files until told to stop, unless told otherwise.
    o.wait = o.into.isEmpty() ? o.timeout : std::numeric_limits<double>::infinity();
    if (c.isSet(usage::Wait)) {
        if (!seconds(c.value(usage::Wait), &o.wait))
            return fail(BadArguments,
                        QStringLiteral("the wait must be a number of seconds from 0 to 86400"));
        if (o.wait == 0)
            o.wait = std::numeric_limits<double>::infinity();
    }
    return -1;
}

// Where a single file goes, and how it is written and told.
int readOutput(const CommandLine& c, Options& o)
{
    // Like cat, into standard output when it goes to a file or a pipe; never binary bytes onto
    // a terminal unless asked to, as gzip does.
    o.force = c.isSet(usage::Force);
    if (c.isSet(usage::Output) && c.value(usage::Output).isEmpty())
        return fail(BadArguments, QStringLiteral("-o needs a FILE (or - for standard output)"));
    o.output = c.isSet(usage::Output) ? c.value(usage::Output) : QStringLiteral("-");
    if (o.into.isEmpty() && o.output == QLatin1String("-") &&
        system::isTerminal(system::StandardOutput) && !o.force)
        return fail(BadArguments,
                    c.isSet(usage::Output)
                        ? QStringLiteral("standard output is a terminal, and the file's bytes "
                                         "would go onto the screen; name a file with -o FILE, or "
                                         "add --force to write them there anyway")
                        : QStringLiteral("say where the file goes with -o FILE, or send "
                                         "standard output to a file or a program"));
    o.quiet = c.isSet(usage::Quiet);
    o.noClobber = c.isSet(usage::NoClobber);
    return -1;
}

// The port named, or else the one USB serial adapter there is.
int readPort(const CommandLine& c, Options& o)
{
    const QStringList positional = c.positional();
    o.portText = !positional.isEmpty() ? positional[0] : c.value(usage::Port);
    if (!positional.isEmpty() || c.isSet(usage::Port))
        return -1;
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
    return -1;
}

} // namespace

int parseOptions(Options& o)
{
    CommandLine c;
    if (const int status = c.parse(); status >= 0)
        return status;
    if (const int status = runSteps({answerAtOnce, readWhatIsAsked, readSpeedAndQuiet}, c, o);
        status >= 0)
        return status;
    if (o.amigaScript)
        return -1; // nothing else matters to it
    return runSteps({readSeries, readWait, readOutput, readPort}, c, o);
}

} // namespace recv
