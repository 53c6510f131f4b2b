/*
 * Starts a text application on the file: xdg-mime names the desktop's default for text/plain, the
 * mimeinfo.cache files add further handlers, and the ids are tried in that order. For an id,
 * findDesktopEntry gives the path of its entry, readEntry picks out the few keys needed, and
 * startEntry builds the command and launches it detached. The first launch that succeeds ends the
 * search, while the reasons for failed ones are gathered for the error message. Nothing is kept
 * between calls, so the environment and the files are read afresh.
 */
#include "window/viewer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

namespace viewer
{

// Desktop entries and MIME handlers: how a Linux desktop opens a file.
static QStringList dataFolders()
{
    // The order is the precedence: the user's folder comes before the system ones. An empty
    // variable counts as unset, and empty parts are dropped, so "/a::/b" gives /a and /b.
    QStringList folders;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    folders.append(home);
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    folders.append(dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts));
    return folders;
}

QString findDesktopEntry(const QString& id)
{
    // An id must be a plain file name, since a slash or a leading dot could lead out of the
    // applications folder. The empty id, which xdg-mime's output gives when it names no default,
    // ends here too.
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.')))
        return {};
    // The first match wins, so a user's entry replaces a system entry with the same id.
    for (const QString& folder : dataFolders()) {
        const QString path = folder + QStringLiteral("/applications/") + id;
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

struct Entry {
    QString exec, tryExec;
    bool terminal = false;
    bool hidden = false;
};

// Reads the keys of the main group only. A file that cannot be opened gives an Entry with its
// defaults, thus an empty exec.
static Entry readEntry(const QString& path)
{
    Entry entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entry;
    QTextStream in(&file);
    bool inMain = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as desktop actions, can have an Exec of their own, which would
            // otherwise overwrite the main one.
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain)
            continue;
        // Only the first '=' separates, so "Exec=env A=1 prog" keeps the value "env A=1 prog".
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Exec"))
            entry.exec = value;
        else if (key == QLatin1String("TryExec"))
            entry.tryExec = unescapeValue(value);
        else if (key == QLatin1String("Terminal"))
            entry.terminal = value == QLatin1String("true");
        else if (key == QLatin1String("Hidden"))
            entry.hidden = value == QLatin1String("true");
    }
    return entry;
}

// The desktop's other applications for a type, as its mimeinfo.cache files list them, the
// user's folder first.
static QStringList handlersOf(const QString& type)
{
    QStringList ids;
    for (const QString& folder : dataFolders()) {
        QFile cache(folder + QStringLiteral("/applications/mimeinfo.cache"));
        if (!cache.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QTextStream in(&cache);
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            // The '=' is part of the match, so a longer type that merely begins with this one is
            // passed over. For text/plain, the ids start at position 11.
            if (!line.startsWith(type + QLatin1Char('=')))
                continue;
            for (const QString& id :
                 line.mid(type.size() + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
                if (!ids.contains(id))
                    ids << id;
        }
    }
    return ids;
}
} // namespace viewer

namespace
{

// Starts the application of a desktop entry on file; false with why it could not, for the
// message that names every one tried.
bool startEntry(const QString& entryPath, const QString& file, QString* why)
{
    const viewer::Entry entry = viewer::readEntry(entryPath);
    QStringList args = viewer::execArguments(entry.exec, file);
    if (args.isEmpty() || entry.hidden) {
        *why = QObject::tr("its desktop entry cannot be used");
        return false;
    }
    // TryExec is tested before anything is launched, so an entry left behind by a removed program
    // is reported as not installed.
    if (!entry.tryExec.isEmpty() && QStandardPaths::findExecutable(entry.tryExec).isEmpty()) {
        *why = QObject::tr("%1 is not installed").arg(entry.tryExec);
        return false;
    }
    if (entry.terminal) {
        // vim and its kind run in a terminal, which the desktop may not have.
        if (QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator")).isEmpty()) {
            *why = QObject::tr("it needs a terminal, and none is installed");
            return false;
        }
        // The terminal becomes the program and the command its arguments: "vim f" turns into
        // "x-terminal-emulator -e vim f". The check below then looks for the terminal.
        args = QStringList{QStringLiteral("x-terminal-emulator"), QStringLiteral("-e")} + args;
    }
    const QString program = args.takeFirst();
    if (QStandardPaths::findExecutable(program).isEmpty() && !QFileInfo(program).isExecutable()) {
        *why = QObject::tr("%1 is not installed").arg(program);
        return false;
    }
    // Success means only that the process started; it runs on independently, and its later exit is
    // not seen here.
    if (!QProcess::startDetached(program, args)) {
        *why = QObject::tr("%1 could not be started").arg(program);
        return false;
    }
    return true;
}

} // namespace

bool TextViewer::view(const QString& path, QString* error)
{
    // Made absolute so that the path still holds if the application works in another folder.
    const QString file = QFileInfo(path).absoluteFilePath();
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/plain")});
    // This blocks the caller for up to five seconds. It also fails when xdg-mime could not be
    // started at all.
    if (!query.waitForFinished(5000) || query.exitStatus() != QProcess::NormalExit) {
        query.kill();
        *error = QObject::tr("The desktop could not be asked for a text viewer (is xdg-mime, "
                             "from xdg-utils, installed?).");
        return false;
    }
    // The desktop's choice first, then its other applications for text, until one starts.
    QStringList ids{QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed()};
    for (const QString& id : viewer::handlersOf(QStringLiteral("text/plain")))
        if (!ids.contains(id))
            ids << id;
    QStringList tried;
    for (const QString& id : ids) {
        const QString entryPath = viewer::findDesktopEntry(id);
        // An id without an entry is skipped without going into tried, so if no id has one, the
        // message says that no application is set up.
        if (entryPath.isEmpty())
            continue;
        QString why;
        if (startEntry(entryPath, file, &why))
            return true;
        tried << QStringLiteral("%1 (%2)").arg(id, why);
    }
    *error = tried.isEmpty()
                 ? QObject::tr("No application for viewing text files is set up on this desktop.")
                 : QObject::tr("None of the desktop's text viewers could be started: %1.")
                       .arg(tried.join(QStringLiteral("; ")));
    return false;
}
