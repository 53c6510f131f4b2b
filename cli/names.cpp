/*
 * Reads the name line that may open a file's bytes and works out file names from it.
 * readHeadAfterNoise() tries readHead() at one offset after another, and the raw name in a Named
 * head is what safeName() takes, giving back either a usable name or the reason for refusing it.
 * numbered() and numberIn() are a pair: the second calls the first to check its result, so a
 * change of format must be made in both. The functions keep no state between calls; shownAs()
 * works on a listing handed to it.
 */
#include "cli/names.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace names
{

namespace
{

// "2048 name" or, as List prints the length of a file of no bytes, "empty name".
bool readSize(QByteArrayView line, qint64* size, QByteArrayView* name)
{
    const qsizetype space = line.indexOf(' ');
    // Refuses a line with no space, one that starts with a space, and one with nothing after its
    // only space. The name itself may hold spaces, since just the first one splits the line.
    if (space <= 0 || space == line.size() - 1)
        return false;
    const QByteArrayView digits = line.first(space);
    if (digits.size() == 5 && QByteArray(digits.data(), 5).toLower() == "empty") {
        *size = 0;
    } else {
        // Fifteen digits stay below 10^15, so the sum below cannot overflow a qint64.
        if (digits.size() > 15)
            return false;
        qint64 n = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return false;
            n = n * 10 + (c - '0');
        }
        *size = n;
    }
    *name = line.sliced(space + 1);
    return true;
}

} // namespace

Head readHead(QByteArrayView bytes, bool atEnd)
{
    const QByteArrayView sized(SizedAnnouncement, qint64(std::strlen(SizedAnnouncement)));
    // Both prefixes begin with "QUAYLINE-", so that much alone is taken for the plain one and
    // still gives NeedMore; from "QUAYLINE-F" on, only the sized one fits.
    const bool withSize =
        bytes.startsWith(sized) || (bytes.size() < sized.size() && sized.startsWith(bytes) &&
                                    !atEnd && !QByteArrayView(Announcement).startsWith(bytes));
    const qint64 prefix = qint64(std::strlen(withSize ? SizedAnnouncement : Announcement));
    const QByteArrayView wanted(withSize ? SizedAnnouncement : Announcement, prefix);
    Head head;
    if (bytes.size() < prefix) {
        head.kind = !atEnd && wanted.startsWith(bytes) ? Head::NeedMore : Head::None;
        return head;
    }
    if (!bytes.startsWith(wanted))
        return head;
    // The line end must be among the first 1024 bytes. It cannot lie inside the prefix, which
    // holds none, so the name's length below is never negative.
    const qint64 end = bytes.first(std::min(bytes.size(), MaxAnnouncement)).indexOf('\n');
    if (end < 0) {
        head.kind = !atEnd && bytes.size() < MaxAnnouncement ? Head::NeedMore : Head::None;
        return head;
    }
    QByteArrayView name = bytes.sliced(prefix, end - prefix);
    if (name.endsWith('\r'))
        name.chop(1);
    if (withSize && !readSize(name, &head.size, &name))
        return Head(); // a mangled line: data, not an announcement
    head.kind = Head::Named;
    head.length = end + 1;
    head.name = name.toByteArray();
    return head;
}

Head readHeadAfterNoise(QByteArrayView bytes, bool atEnd)
{
    // At k equal to the size the view is empty, which is NeedMore while more may come: "abc" alone
    // is not yet judged to be data.
    for (qint64 k = 0; k <= MaxNoise && k <= bytes.size(); ++k) {
        if (k > 0 && bytes[k - 1] == '\n')
            break;
        Head head = readHead(bytes.sliced(k), atEnd);
        if (head.kind == Head::NeedMore)
            return head;
        if (head.kind == Head::Named) {
            head.noise = k;
            // For "xxQUAYLINE-NAME a" and LF, noise is 2 and length 16 + 2 = 18, so length counts
            // from the first byte given.
            head.length += k;
            return head;
        }
    }
    return Head();
}

Kept safeName(const QByteArray& amigaName)
{
    // The volume and the folders are the Amiga's, not this folder's: only the last part stays.
    const qsizetype cut = std::max(amigaName.lastIndexOf('/'), amigaName.lastIndexOf(':'));
    // With no separator cut is -1, and the whole name stays.
    const QByteArray last = amigaName.mid(cut + 1);
    if (last.isEmpty())
        return {{}, QStringLiteral("it names no file")};
    if (last == "." || last == "..")
        return {{}, QStringLiteral("it names a folder")};
    if (last.startsWith('.'))
        return {{}, QStringLiteral("it begins with a dot, which would hide the file")};
    for (const char c : last) {
        const uchar u = uchar(c);
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            return {{}, QStringLiteral("it holds control characters")};
    }
    const QString name = QString::fromLatin1(last);
    // Latin-1 letters above 0x9f take two bytes in UTF-8, so 128 of them already make 256.
    if (name.toUtf8().size() > 255)
        return {{}, QStringLiteral("it is longer than 255 bytes")};
    if (recv::system::refusesWindowsNames())
        if (const QString why = windowsRefuses(name); !why.isEmpty())
            return {{}, why};
    return {name, {}};
}

QString windowsRefuses(const QString& name)
{
    for (const QChar c : name)
        if (QStringLiteral("<>:\"/\\|?*").contains(c))
            return QStringLiteral("it holds %1, which Windows refuses in a name").arg(c);
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return QStringLiteral("it ends in a dot or a space, which Windows drops");
    // A device's name stands for the device in every folder, whatever extension follows.
    const QString base = name.left(name.indexOf(QLatin1Char('.'))).trimmed().toUpper();
    // Matched against the part before the first dot, or the whole name without one: "aux.txt" is
    // tested as "AUX". The superscript digits count as port numbers too, and ISO-8859-1 can carry
    // them.
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|(COM|LPT)[0-9\u00b9\u00b2\u00b3])$"));
    if (device.match(base).hasMatch())
        return QStringLiteral("%1 is a device's name on Windows").arg(base);
    return {};
}

QString numbered(int n, const QString& extension)
{
    return QStringLiteral("received-%1").arg(n, 3, 10, QLatin1Char('0')) + extension;
}

int numberIn(const QString& name)
{
    static const QString prefix = QStringLiteral("received-");
    if (!name.startsWith(prefix))
        return 0;
    // At most nine digits are read, which fit an int; a tenth fails the check for a dot or hyphen.
    // isDigit() also accepts other scripts' digits, hence the test for ASCII.
    qsizetype end = prefix.size();
    while (end < name.size() && end - prefix.size() < 9 && name.at(end).isDigit() &&
           name.at(end).unicode() < 128)
        ++end;
    if (end < name.size() && name.at(end) != QLatin1Char('.') && name.at(end) != QLatin1Char('-'))
        return 0;
    bool ok = false;
    const int n = name.mid(prefix.size(), end - prefix.size()).toInt(&ok);
    // Only the digits numbered() writes for it: "received-07" is not 7's.
    if (!ok || n <= 0 || numbered(n, QString()).size() != end)
        return 0;
    return n;
}

QString variant(const QString& name, int k)
{
    // Before the extension, if there is one that is not the whole name.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    qsizetype at = dot > 0 ? dot : name.size();
    // A name as long as a name may be keeps its number and its extension: the stem gives way,
    // or the whole name where the extension alone is too long.
    if (name.left(at).isEmpty() ||
        (QStringLiteral("-%1").arg(k) + name.mid(at)).toUtf8().size() > MaxNameBytes - 1)
        at = name.size();
    QString stem = name.left(at);
    const QString rest = QStringLiteral("-%1").arg(k) + name.mid(at);
    // For 251 letters and ".txt" with k 2, rest is 6 bytes and room 249, so the stem loses two
    // letters and the result is 255 bytes.
    const qsizetype room = MaxNameBytes - rest.toUtf8().size();
    // Cut by characters but measured in bytes; a surrogate pair goes as a whole, so no half of one
    // is left.
    while (stem.toUtf8().size() > room)
        stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
    return stem + rest;
}

QString shownAs(const QStringList& inFolder, const QString& name, Qt::CaseSensitivity cs)
{
    if (cs == Qt::CaseInsensitive)
        for (const QString& there : inFolder)
            if (there.compare(name, Qt::CaseInsensitive) == 0)
                return there;
    return name;
}

} // namespace names
