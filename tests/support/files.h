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
    const QByteArray name = QFile::encodeName(path);
    return ::chown(name.constData(), 4321, 4322) == 0 && ::chmod(name.constData(), 0640) == 0;
}

// Whether the file is still that user's, with that mode.
inline bool stillTheOtherUsers(const QString& path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid == 4321 &&
           st.st_gid == 4322 && (st.st_mode & 07777) == 0640;
}
