#include "window/system.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace window
{
namespace system
{

void keepOwnerAndMode(int fd, const QString& to)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(to).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    [[maybe_unused]] const bool owned =
        ::fchown(fd, st.st_uid, st.st_gid) == 0 || ::fchown(fd, uid_t(-1), st.st_gid) == 0;
    ::fchmod(fd, st.st_mode & 0777);
}

QString firstSaveFolder()
{
    return QDir::homePath();
}

} // namespace system
} // namespace window
