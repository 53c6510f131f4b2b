// The series folder on Windows. Windows has no openat, so names are made from the folder's
// path; the files themselves are still acted on through their own handles: renamed into place
// (never over anything) and deleted through the handle, so what is at a name by now is never
// touched unless it is the file itself.
#include "cli/folder.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <vector>

namespace recv
{
namespace
{

std::wstring native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// What a Win32 error means in errno's terms, for the messages the series shares with Unix.
int errnoFor(DWORD error)
{
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_NAME:
        return EINVAL;
    default:
        return EIO;
    }
}

struct FileId {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const FileId& o) const
    {
        return volume == o.volume && high == o.high && low == o.low;
    }
};

bool idOf(HANDLE h, FileId* id)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (h == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h, &info))
        return false;
    *id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

// The thing at path itself: a link is not followed, a folder can be looked at too.
bool idAt(const QString& path, FileId* id)
{
    const HANDLE h = ::CreateFileW(
        native(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const bool ok = idOf(h, id);
    if (h != INVALID_HANDLE_VALUE)
        ::CloseHandle(h);
    return ok;
}

HANDLE handleOf(int fd)
{
    return HANDLE(::_get_osfhandle(fd));
}

} // namespace

bool Folder::open(const QString& path, QString* error)
{
    path_ = path;
    // Held open while the series runs, so that it can be found again when it is moved.
    const HANDLE h = ::CreateFileW(native(path).c_str(), FILE_LIST_DIRECTORY,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FileId id;
    if (h == INVALID_HANDLE_VALUE || !QFileInfo(path).isDir() || !idOf(h, &id)) {
        const int e = h == INVALID_HANDLE_VALUE ? errnoFor(::GetLastError()) : ENOTDIR;
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(e)));
        return false;
    }
    fd_ = Descriptor(::_open_osfhandle(intptr_t(h), _O_RDONLY));
    return true;
}

QStringList Folder::names() const
{
    return QDir(path_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                 QDir::NoDotAndDotDot);
}

int Folder::create(const QString& name) const
{
    // Only where nothing is (a link there is something), and with the right to be renamed and
    // deleted through its own handle later.
    const HANDLE h = ::CreateFileW(native(QDir(path_).filePath(name)).c_str(),
                                   GENERIC_READ | GENERIC_WRITE | DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errnoFor(::GetLastError());
        return -1;
    }
    const int fd = ::_open_osfhandle(intptr_t(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

bool Folder::holds(const QString& name, int fd) const
{
    FileId there, mine;
    return idAt(QDir(path_).filePath(name), &there) && idOf(handleOf(fd), &mine) && there == mine;
}

void Folder::removeIf(const QString& name, int fd) const
{
    // Through the file's own handle: gone once the last handle to it is closed.
    if (!holds(name, fd))
        return;
    FILE_DISPOSITION_INFO gone{TRUE};
    ::SetFileInformationByHandle(handleOf(fd), FileDispositionInfo, &gone, sizeof gone);
}

int Folder::placeAs(int fd, const QString& name, const QString&) const
{
    // The file itself is renamed, through its handle, to a name where nothing is.
    const std::wstring to = native(QDir(path_).filePath(name));
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = DWORD(to.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, to.c_str(), to.size() * sizeof(wchar_t));
    const HANDLE h = handleOf(fd);
    if (!::SetFileInformationByHandle(h, FileRenameInfo, info, DWORD(buffer.size())))
        return errnoFor(::GetLastError());
    ::FlushFileBuffers(h);
    return 0;
}

QString Folder::whereNow() const
{
    if (!moved())
        return path_;
    wchar_t path[4096];
    const DWORD n = ::GetFinalPathNameByHandleW(handleOf(fd_.get()), path, 4096, 0);
    if (n == 0 || n >= 4096)
        return {};
    QString where = QString::fromWCharArray(path, int(n));
    if (where.startsWith(QLatin1String("\\\\?\\")))
        where = where.mid(4);
    return QDir::fromNativeSeparators(where);
}

bool Folder::moved() const
{
    FileId now, opened;
    return !idOf(handleOf(fd_.get()), &opened) || !idAt(path_, &now) || !(now == opened);
}

} // namespace recv
