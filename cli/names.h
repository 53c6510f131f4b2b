#pragma once

#include "cli/system.h"
#include "common/printable.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

// Names for the files of a series: the one a sender announces, made safe for the folder they
// go into, or a number with the extension of the file's format.
namespace names
{

// "QUAYLINE-NAME <name>" and LF or CR LF, at the very start of a file's bytes; or
// "QUAYLINE-FILE <size> <name>", which says its length in bytes too.
inline constexpr char Announcement[] = "QUAYLINE-NAME ";
inline constexpr char SizedAnnouncement[] = "QUAYLINE-FILE ";
// No announcement is longer than this, its line end included.
inline constexpr qint64 MaxAnnouncement = 1024;

struct Head {
    enum Kind { NeedMore, None, Named } kind = None;
    qint64 length = 0; // of the line, its end included
    QByteArray name;   // as sent, ISO-8859-1
    qint64 size = -1;  // announced with QUAYLINE-FILE; -1 when not
    qint64 noise = 0;  // stray bytes before it, counted in length
};
// What the first bytes of a file say: a name line, none, or not yet known (only while more may
// come). A name line must end within MaxAnnouncement bytes. A QUAYLINE-FILE line whose size
// cannot be read is no announcement: its bytes are the file's.
Head readHead(QByteArrayView bytes, bool atEnd);
// At the start of a burst a line may give a stray byte or a few (a port opened, a glitch): an
// announcement after at most MaxNoise bytes that hold no line end is still one, with them as
// its noise.
inline constexpr qint64 MaxNoise = 8;
Head readHeadAfterNoise(QByteArrayView bytes, bool atEnd);

struct Kept {
    QString name; // empty when the name cannot be kept
    QString why;  // why not, for the note the user gets
};
// An Amiga name (ISO-8859-1, maybe with a volume and folders: "Work:Docs/ReadMe") as the
// name of a file in the folder: its last part, in UTF-8. Never a path, never hidden, never a
// control character, at most 255 bytes.
Kept safeName(const QByteArray& amigaName);
// Why Windows would not make a file of this name, or would make another (a device's name such
// as CON or aux.txt, a character it refuses, a trailing dot or space); empty when it would.
// safeName() asks it on Windows.
QString windowsRefuses(const QString& name);

// A name from outside as it may be shown on a terminal (see common/printable.h).
using ::printable;

// "received-007.zip".
QString numbered(int n, const QString& extension);
// No name in a folder is longer, in UTF-8.
inline constexpr qsizetype MaxNameBytes = 255;

// The number a name holds as numbered() makes it, alone or followed by an extension or a
// variant ("received-007", "received-007.zip", "received-007-2.zip": 7); 0 for none.
int numberIn(const QString& name);
// "ReadMe-2.txt": the k-th name tried for a name that is taken, k from 2; within MaxNameBytes,
// the stem shortened where the name was long already.
QString variant(const QString& name, int k);
// The name in the folder that name stands for: where case does not count, the one that is
// there ("a.txt" for "A.TXT").
QString shownAs(const QStringList& inFolder, const QString& name,
                Qt::CaseSensitivity cs = recv::system::folderCase());

} // namespace names
