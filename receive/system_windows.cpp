#include "receive/system.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QStandardPaths>

#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace receive
{
namespace system
{

QString defaultTempPath()
{
    // The user's local application data (AppData\Local, which does not roam), in a folder
    // named after the program.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quayline/qlrecv.tmp");
}

bool usableFolder(const QString& dir, QString* error)
{
    if (QFileInfo(dir).isDir() || QDir().mkpath(dir))
        return true;
    *error = QObject::tr("The folder %1 could not be created.").arg(dir);
    return false;
}

int createOwn(const QString& path, QString* error)
{
    // By its UTF-16 name: a user's folder may hold letters the ANSI code page lacks.
    const int fd =
        ::_wopen(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                 _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    return fd;
}

bool sameFile(const QString& a, const QString& b)
{
    const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
    return !ca.isEmpty() && ca.compare(cb, Qt::CaseInsensitive) == 0;
}

std::optional<texts::DeviceAccess> deviceAccess(const QString&)
{
    return std::nullopt;
}

} // namespace system
} // namespace receive
