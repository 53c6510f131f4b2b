// What the series folder does the same on every system; folder_unix.cpp and folder_windows.cpp
// hold the rest.
#include "cli/folder.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace recv
{

Descriptor::~Descriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int Descriptor::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

QString Folder::place(int fd, const std::function<QString(int)>& candidate, QString* error,
                      const QString& current) const
{
    QString name;
    for (int k = 1; k < 10000; ++k) {
        name = candidate(k);
        const int why = placeAs(fd, name, current);
        if (why == 0)
            return name;
        if (why != EEXIST) {
            *error = QString::fromLocal8Bit(std::strerror(why));
            return {};
        }
    }
    *error = QStringLiteral("every variant of %1 is taken").arg(candidate(1));
    return {};
}

QString Folder::shown(const QString& name) const
{
    const QString where = whereNow();
    return QDir(where.isEmpty() ? path_ : where).filePath(name);
}

} // namespace recv
