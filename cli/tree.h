#pragma once

#include "cli/folder.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// quayline-recv --tree: the path an announcement gives below the Amiga's volume, recreated in
// the series folder one folder at a time, each made and opened by descriptor.
namespace tree
{

// What the tree script's announcement says after the size: "12-Jan-93 17:04:55 ----rwed
// Work:Docs/ReadMe:a comment" (List's %d %t %a %p%n:%c, a folder's path ending in '/'); or,
// from any other script, only the path.
struct Entry {
    QByteArray path; // as sent, volume and all
    std::optional<QDateTime> when;
    QByteArray bits;    // List's %a; empty when not sent
    QByteArray comment; // List's %c, ISO-8859-1
    bool extended = false;
};
Entry readEntry(const QByteArray& announced);

// One part of a path below the volume: its name in the folder, or why it cannot be one.
struct Part {
    QByteArray raw;
    QString name; // empty when refused
    QString why;
};
struct Path {
    QList<Part> folders;
    Part leaf;             // the file; empty raw for a folder's own announcement
    bool isFolder = false; // the path names a folder (it ends in '/')
};
// The parts below the volume ("Work:" and anything before the first ':' go). An empty part
// (AmigaDOS's "/" for the parent), "." and ".." are refused, as is whatever names::safeName
// refuses for a file's name.
Path split(const QByteArray& amigaPath);

// These four are each system's own (tree_unix.cpp, tree_windows.cpp).
// Opens the folder name in the folder parent, making it when it is not there: never through a
// link, never one another user owns. The first of name, name-2, name-3 ... that is a folder of
// ours or can be made; -1 with *error when none. *used: the name it has.
int openChild(int parent, const QString& name, QString* used, bool* made, QString* error);

// A new file name in the folder fd, never over anything, holding bytes; false with *error.
bool writeNew(int fd, const QString& name, const QByteArray& bytes, QString* error);
// Sets the modification time of what fd refers to (and its access time, to the same).
bool setTime(int fd, const QDateTime& when);
// The comment as an extended attribute (user.xdg.comment), where the file system has them.
bool setComment(int fd, const QByteArray& commentLatin1);

// The folders of one series' tree, each held by its descriptor once made or found, with the
// times the Amiga gave them and the names made in each (for case clashes).
class Builder
{
public:
    // fsUaeNames: each folder's name as FS-UAE keeps it on the host (uaem::hostName).
    Builder(const recv::Folder& root, bool fsUaeNames);
    ~Builder();

    // The folder path's folders lead to, made as needed; a part refused is said in *notes and
    // named by number instead (received-NNN, n the file's number), the same one for every
    // file that goes there. Nothing with *error when a folder cannot be made or opened.
    struct Where {
        recv::Folder* folder = nullptr;
        QString shown; // "Docs/Letters", empty for the series folder itself
    };
    Where folderFor(const Path& path, int number, QStringList* notes, QString* error);
    // After wanted was made in where as name (a variant when wanted was taken): a name
    // differing only by case from one made there before is said (one Amiga folder cannot hold
    // both), and the folders' times are set again, from where up, since each new name changed
    // its folder's.
    void placed(const Where& where, const QString& wanted, const QString& name, QStringList* notes);
    // The folder where is in, and its name there; nothing for the series folder.
    std::pair<Where, QString> parent(const Where& where);
    // A folder's own time, from its announcement.
    void setFolderTime(const Where& where, const QDateTime& when);

private:
    struct Node;
    Node* node(const QString& shown);
    void sayCase(Node* in, const QString& wanted, const QString& name, QStringList* notes);
    void retime(const QString& shown);

    QHash<QString, std::shared_ptr<Node>> nodes_; // by shown path; "" the series folder
    QHash<QString, QString> children_;            // parent's shown path and raw part: child's
    bool fsUaeNames_ = false;
};

} // namespace tree
