#include "check/system.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace filecheck
{
namespace system
{

int ownReader(int fd)
{
    // A handle of its own to the file behind fd: a duplicate would share the writer's file
    // position, which every read would move.
    wchar_t path[4096];
    const DWORD n = ::GetFinalPathNameByHandleW(HANDLE(::_get_osfhandle(fd)), path, 4096, 0);
    if (n == 0 || n >= 4096)
        return -1;
    const HANDLE h =
        ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    BY_HANDLE_FILE_INFORMATION mine{}, theirs{};
    // The same file, not one put at its name since.
    if (!::GetFileInformationByHandle(h, &mine) ||
        !::GetFileInformationByHandle(HANDLE(::_get_osfhandle(fd)), &theirs) ||
        mine.dwVolumeSerialNumber != theirs.dwVolumeSerialNumber ||
        mine.nFileIndexHigh != theirs.nFileIndexHigh ||
        mine.nFileIndexLow != theirs.nFileIndexLow) {
        ::CloseHandle(h);
        return -1;
    }
    const int own = ::_open_osfhandle(intptr_t(h), _O_RDONLY | _O_BINARY);
    if (own < 0)
        ::CloseHandle(h);
    return own;
}

qint64 readAt(int fd, char* into, qint64 size, qint64 at)
{
    OVERLAPPED where{};
    where.Offset = DWORD(at);
    where.OffsetHigh = DWORD(at >> 32);
    DWORD got = 0;
    if (!::ReadFile(HANDLE(::_get_osfhandle(fd)), into, DWORD(size), &got, &where))
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return qint64(got);
}

void closeReader(int fd)
{
    ::_close(fd);
}

qint64 pageSize()
{
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return qint64(info.dwPageSize);
}

void releasePages(const uchar*, qint64) {}

DescriptorFile::DescriptorFile(int fd)
{
    // Qt maps a file on Windows through its handle or a FILE*, never a bare descriptor: a
    // stream of its own on a duplicate.
    const int own = ::_dup(fd);
    stream_ = own >= 0 ? ::_fdopen(own, "rb") : nullptr;
    if (!stream_) {
        if (own >= 0)
            ::_close(own);
        return;
    }
    file_.open(stream_, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
}

DescriptorFile::~DescriptorFile()
{
    file_.close();
    if (stream_)
        std::fclose(stream_);
}

Joined::Joined(QFile& file, qint64, QByteArrayView tail)
{
    read_ = file.readAll() + tail.toByteArray();
    bytes_ = reinterpret_cast<const uchar*>(read_.constData());
    size_ = read_.size();
    keepFrom_ = size_;
}

Joined::~Joined() = default;

} // namespace system
} // namespace filecheck
