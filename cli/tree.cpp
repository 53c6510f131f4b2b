/*
 * Turns announced Amiga paths into folders below the series folder and keeps those folders' times.
 * An announcement is read into a path and its attributes, the path is split into parts, and the
 * builder opens or makes one folder per part, remembering each for later files. Once a file is in
 * its folder, placed() must be told, since a new entry changes the folder's time and may clash
 * with another name by case. Folders are known by their path below the series folder, which is
 * itself the empty path.
 */
#include "cli/tree.h"

#include "cli/amigadate.h"
#include "cli/names.h"
#include "cli/system.h"
#include "cli/uaem.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace tree
{

Entry readEntry(const QByteArray& announced)
{
    Entry entry;
    entry.path = announced;
    // The protection bits are the mark of the tree script's form: up to four words after the
    // size, the date and the time before them (a date with a space in it is no date).
    qsizetype at = 0;
    QList<QByteArray> before;
    // With "05-Jan-94 10:20:30 ----rwed Work:a/b:note", the first two words go into before, the
    // third is the bits, the path is "Work:a/b" and the comment "note". Without bits among the
    // first five words, the whole text stays the path.
    for (int word = 0; word < 5; ++word) {
        const qsizetype space = announced.indexOf(' ', at);
        if (space < 0)
            return entry;
        const QByteArray w = announced.mid(at, space - at);
        at = space + 1;
        if (w.isEmpty()) { // a day List pads with a space
            --word;
            continue;
        }
        if (!uaem::validBits(w)) {
            before << w;
            continue;
        }
        QByteArray rest = announced.mid(at);
        // The path ends at the first ':' after the volume's; the comment follows it.
        const qsizetype volume = rest.indexOf(':');
        // Bits with no word before them, or with no volume after them, are not this form; entry is
        // still the plain one here.
        if (volume < 0 || before.isEmpty())
            return entry;
        const qsizetype end = rest.indexOf(':', volume + 1);
        entry.extended = true;
        entry.bits = w;
        entry.path = end < 0 ? rest : rest.left(end);
        entry.comment = end < 0 ? QByteArray() : rest.mid(end + 1);
        if (before.size() == 2)
            entry.when = amigadate::read(before[0], before[1]);
        return entry;
    }
    return entry;
}

namespace
{

// An empty name in the result means the raw one cannot be kept, and why says so; folderFor() then
// puts a numbered folder in its place.
Part partOf(const QByteArray& raw)
{
    if (raw.isEmpty())
        return {raw, {}, QStringLiteral("it goes up a folder")};
    if (raw == "." || raw == "..")
        return {raw, {}, QStringLiteral("it names a folder")};
    if (raw.contains(':')) // a second volume: no Amiga name holds one
        return {raw, {}, QStringLiteral("it holds a ':'")};
    const names::Kept kept = names::safeName(raw);
    return {raw, kept.name, kept.why};
}

} // namespace

// "Work:a/b/c" gives folders a and b and leaf c; "Work:a/b/" gives the same folders and no leaf
// name. Without a ':' the whole text is split.
Path split(const QByteArray& amigaPath)
{
    Path path;
    QByteArray below = amigaPath.mid(amigaPath.indexOf(':') + 1);
    if (below.endsWith('/')) {
        path.isFolder = true;
        below.chop(1);
    }
    QList<QByteArray> parts = below.split('/');
    if (!path.isFolder) {
        path.leaf = partOf(parts.takeLast());
    }
    for (const QByteArray& raw : parts)
        path.folders << partOf(raw);
    // Splitting empty text still yields one empty part, which would otherwise count as a folder
    // name that goes up.
    if (path.isFolder && below.isEmpty())
        path.folders.clear(); // the volume itself
    if (path.isFolder)
        path.leaf.why = QStringLiteral("it names a folder");
    return path;
}

struct Builder::Node {
    recv::Folder folder;
    // Set only by setFolderTime(); without it retime() leaves the folder's time alone.
    std::optional<QDateTime> when;
    // The key of the folder above in nodes_, empty for one directly in the series folder.
    QString parent;
    QHash<QString, QString> folded; // the names made in it, by their case-folded form
};

Builder::Builder(const recv::Folder& root, bool fsUaeNames) : fsUaeNames_(fsUaeNames)
{
    auto top = std::make_shared<Node>();
    // The node gets a duplicate, so it holds a descriptor apart from root's. Where folders cannot
    // be made, the top node exists but its folder is not opened.
    if (recv::system::makesFolders())
        top->folder.adopt(recv::Descriptor(recv::system::duplicate(root.descriptor())),
                          root.path());
    nodes_.insert(QString(), top);
}

Builder::~Builder() = default;

Builder::Node* Builder::node(const QString& shown)
{
    // The pointer stays good while nodes_ grows, as the map holds shared pointers and the nodes
    // themselves do not move.
    const auto it = nodes_.constFind(shown);
    return it == nodes_.cend() ? nullptr : it->get();
}

Builder::Where Builder::folderFor(const Path& path, int number, QStringList* notes, QString* error)
{
    QString at;
    for (const Part& part : path.folders) {
        // Keyed by the name as sent, not as made: if file 7 had its folder replaced by a numbered
        // one, file 8 from the same Amiga folder finds that one again instead of making another.
        const QString key = at + QLatin1Char('\0') + QString::fromLatin1(part.raw);
        QString child = children_.value(key);
        if (child.isEmpty()) {
            QString wanted = fsUaeNames_ ? uaem::hostName(part.name) : part.name;
            if (wanted.isEmpty()) {
                wanted = names::numbered(number, QString());
                notes->append(QStringLiteral("the folder name \"%1\" is not kept: %2; its files "
                                             "go into %3")
                                  .arg(names::printable(QString::fromLatin1(part.raw)), part.why,
                                       at.isEmpty() ? wanted : at + QLatin1Char('/') + wanted));
            }
            Node* parent = node(at);
            QString used;
            bool made = false;
            const int fd = openChild(parent->folder.descriptor(), wanted, &used, &made, error);
            // Folders already made for the earlier parts stay in nodes_ and are used again by
            // later files.
            if (fd < 0)
                return {};
            if (used != wanted)
                notes->append(QStringLiteral("%1 is not a folder of ours; its files go into %2")
                                  .arg(at.isEmpty() ? wanted : at + QLatin1Char('/') + wanted,
                                       at.isEmpty() ? used : at + QLatin1Char('/') + used));
            child = at.isEmpty() ? used : at + QLatin1Char('/') + used;
            // Two names as sent can lead to one folder. The first gives fd to the new node; for a
            // later one the folder is already open, so its fd is closed.
            if (!nodes_.contains(child)) {
                auto n = std::make_shared<Node>();
                n->folder.adopt(recv::Descriptor(fd), QDir(parent->folder.path()).filePath(used));
                n->parent = at;
                nodes_.insert(child, n);
                // Made, or found under another case on a disk that ignores it.
                sayCase(parent, wanted, used, notes);
                if (made)
                    retime(at);
            } else {
                ::close(fd);
            }
            children_.insert(key, child);
        }
        at = child;
    }
    // A path without folders ends here at once with the series folder and an empty path.
    return {&node(at)->folder, at};
}

void Builder::placed(const Where& where, const QString& wanted, const QString& name,
                     QStringList* notes)
{
    Node* n = node(where.shown);
    if (!n)
        return;
    sayCase(n, wanted, name, notes);
    retime(where.shown);
}

void Builder::sayCase(Node* in, const QString& wanted, const QString& name, QStringList* notes)
{
    // After "Readme", a "README" gets the note, while a second "Readme" does not. The first
    // spelling stays the one compared with, and the name really used is recorded beside the wanted
    // one as it may differ.
    const QString before = in->folded.value(wanted.toCaseFolded());
    if (!before.isEmpty() && before != wanted)
        notes->append(QStringLiteral("%1 and %2 differ only by case, which one Amiga folder "
                                     "cannot hold")
                          .arg(before, wanted));
    for (const QString& made : {wanted, name})
        if (!in->folded.contains(made.toCaseFolded()))
            in->folded.insert(made.toCaseFolded(), made);
}

std::pair<Builder::Where, QString> Builder::parent(const Where& where)
{
    Node* n = node(where.shown);
    if (!n || where.shown.isEmpty())
        return {};
    Node* up = node(n->parent);
    // For "a/b" the parent is "a", so two characters are skipped and "b" is left; directly below
    // the series folder there is no slash to skip.
    const QString name = where.shown.mid(n->parent.isEmpty() ? 0 : n->parent.size() + 1);
    return {{up ? &up->folder : nullptr, n->parent}, name};
}

void Builder::setFolderTime(const Where& where, const QDateTime& when)
{
    if (Node* n = node(where.shown); n && !where.shown.isEmpty()) {
        // Remembered as well as set, because each later entry made in the folder changes its time
        // and retime() must restore it.
        n->when = when;
        retime(where.shown);
    }
}

void Builder::retime(const QString& shown)
{
    // The series folder itself keeps its own time: it is not the Amiga's.
    for (QString at = shown; !at.isEmpty();) {
        Node* n = node(at);
        if (!n)
            return;
        // Done for the folder and those above it that have a time of their own; one without is
        // passed over, and the walk goes on.
        if (n->when)
            setTime(n->folder.descriptor(), *n->when);
        at = n->parent;
    }
}

} // namespace tree
