// A single file's destination on Windows: always a ".part" renamed over the name, in one step.
#include "cli/output.h"

#include "cli/system.h"
#include "receive/outputfile.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace
{

QString systemError(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

bool Destination::planFile(const QString& name, QString* error)
{
    kind_ = Kind::Replace;
    target_ = name;
    if (QFileInfo(name).isDir()) {
        *error = QStringLiteral("%1 is a folder; name a file in it").arg(name);
        return false;
    }
    return true;
}

bool Destination::prepareStandardOutput(QString* error)
{
    uncheckable_ = QStringLiteral("standard output cannot be read back");
    // Standard output starts in text mode, which would write every LF as CR LF.
    if (::_setmode(recv::system::StandardOutput, _O_BINARY) < 0) {
        *error = QStringLiteral("standard output: %1").arg(systemError());
        return false;
    }
    return true;
}

bool Destination::openStraight(OutputFile& file, QString* error)
{
    // planFile() never writes straight into a name here.
    return openPart(file, error);
}

int Destination::createPart(QString* error) const
{
    // Always a new file: a stale one is removed first, never written through.
    const std::wstring wide = QDir::toNativeSeparators(this->part()).toStdWString();
    if (QFileInfo(this->part()).isFile() && !::DeleteFileW(wide.c_str())) {
        *error = QStringLiteral("%1 could not be replaced: %2")
                     .arg(this->part(), qt_error_string(int(::GetLastError())));
        return -1;
    }
    const int fd = ::_wopen(wide.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd < 0)
        *error = QStringLiteral("%1 could not be created: %2").arg(this->part(), systemError());
    return fd;
}

bool Destination::settleMode(OutputFile&, QString*) const
{
    // Files get the folder's permissions, not a mode.
    return true;
}

bool Destination::renameOverTarget(QString* why) const
{
    // In one step, and on the disk before it returns: the old file or the new, never neither.
    if (::MoveFileExW(QDir::toNativeSeparators(part()).toStdWString().c_str(),
                      QDir::toNativeSeparators(target_).toStdWString().c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
        return true;
    *why = qt_error_string(int(::GetLastError()));
    return false;
}
