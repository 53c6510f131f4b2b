#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

// A file's whole content; empty when it cannot be read.
inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& data, bool executable = false)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return false;
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return true;
}

// A ZIP whose one member is 250 MiB of zeros, packed with bzip2 into 326 bytes: a file that is
// quick to send and slow to check.
inline QByteArray slowToCheck()
{
    return QByteArray::fromHex(
        "504b03042e0000000c00ae68945db5077276d20000000000a00f090000007a65726f732e62696e425a683931"
        "41592653590e09e2df015f8e4000c0000008200030804d4642a025a90a80973141592653590e09e2df015f8e"
        "4000c0000008200030804d4642a025a90a80973141592653590e09e2df015f8e4000c0000008200030804d46"
        "42a025a90a80973141592653590e09e2df015f8e4000c0000008200030804d4642a025a90a80973141592653"
        "590e09e2df015f8e4000c0000008200030804d4642a025a90a8097314159265359bc521bca00fa0f4010c000"
        "00080008200030cc09aa69a0aa906d40aa9078bb9229c284864c59af08504b01022e032e0000000c00ae6894"
        "5db5077276d20000000000a00f0900000000000000000000008001000000007a65726f732e62696e504b0506"
        "000000000100010037000000f90000000000");
}

// Another user's file, for root to replace: owner 4321, group 4322, mode 0640. False when it
// cannot be given away (only root can).
inline bool giveToAnotherUser(const QString& path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path)
    return false;
#else
    const QByteArray name = QFile::encodeName(path);
    return ::chown(name.constData(), 4321, 4322) == 0 && ::chmod(name.constData(), 0640) == 0;
#endif
}

// Whether the file is still that user's, with that mode.
inline bool stillTheOtherUsers(const QString& path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid == 4321 &&
           st.st_gid == 4322 && (st.st_mode & 07777) == 0640;
}

// A ZIP whose directory libarchive reads is not the one its end seems to point at: entries
// empty entries in a directory that a second end record (inside the first one's comment) or a
// ZIP64 locator that libarchive refuses (total disks 0) leads to. The member count at its end
// would find no entries at all.
inline QByteArray zipWithAHiddenDirectory(int entries, bool zip64Locator)
{
    auto le16 = [](quint16 v) { return QByteArray().append(char(v & 0xff)).append(char(v >> 8)); };
    auto le32 = [&](quint32 v) { return le16(quint16(v & 0xffff)) + le16(quint16(v >> 16)); };
    auto le64 = [&](quint64 v) { return le32(quint32(v)) + le32(quint32(v >> 32)); };
    const QByteArray entry = "PK\x01\x02" + QByteArray(42, 0);
    QByteArray z = "PK\x03\x04" + QByteArray(26, 0);
    z.reserve(30 + qsizetype(entries) * entry.size() + 200);
    for (int i = 0; i < entries; ++i)
        z += entry;
    const quint32 bigSize = quint32(z.size() - 30);
    auto endRecord = [&](quint16 count, quint32 size, quint32 offset, quint16 comment) {
        return "PK\x05\x06" + QByteArray(4, 0) + le16(count) + le16(count) + le32(size) +
               le32(offset) + le16(comment);
    };
    if (zip64Locator) {
        const quint64 record = quint64(z.size());
        z += "PK\x06\x06" + le64(44) + le16(45) + le16(45) + le32(0) + le32(0) + le64(0) + le64(0) +
             le64(0) + le64(record);
        z += "PK\x06\x07" + le32(0) + le64(record) + le32(0);
        return z + endRecord(0xffff, bigSize, 30, 0);
    }
    // The end record that fits, of an empty directory, and inside its comment the one libarchive
    // takes, whose own comment would run past the end.
    const QByteArray hidden = endRecord(0xffff, bigSize, 30, 5);
    return z + endRecord(0, 0, quint32(z.size()), quint16(hidden.size())) + hidden;
}
