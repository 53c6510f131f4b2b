#include "check/system.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace filecheck
{
namespace system
{

int ownReader(int fd)
{
    // pread() moves no file position: a duplicate will do.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

qint64 readAt(int fd, char* into, qint64 size, qint64 at)
{
    ssize_t got;
    do
        got = ::pread(fd, into, size_t(size), at);
    while (got < 0 && errno == EINTR);
    return qint64(got);
}

void closeReader(int fd)
{
    ::close(fd);
}

qint64 pageSize()
{
    static const qint64 page = ::sysconf(_SC_PAGESIZE);
    return page;
}

void releasePages(const uchar* at, qint64 length)
{
    ::madvise(const_cast<uchar*>(at), size_t(length), MADV_DONTNEED);
}

DescriptorFile::DescriptorFile(int fd)
{
    file_.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
}

DescriptorFile::~DescriptorFile() = default;

Joined::Joined(QFile& file, qint64 size, QByteArrayView tail)
{
    // The file's pages and, right after them, the tail: room for both is taken first, the
    // file mapped over its start as a check maps any file, and the tail written after it,
    // into a private copy of the file's last page and fresh pages beyond.
    const qint64 page = pageSize();
    const qint64 total = size + tail.size();
    const size_t length = size_t((total + page - 1) / page * page);
    const qint64 lastPage = size / page * page;
    // At a 2 MiB boundary, where the system puts a large mapping of its own: elsewhere the
    // pages behind the check, let go of, were seen to stay counted to the process.
    constexpr size_t Align = 2 << 20;
    void* room =
        ::mmap(nullptr, length + Align, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED)
        return;
    uchar* const start = static_cast<uchar*>(room);
    uchar* const bytes =
        reinterpret_cast<uchar*>((reinterpret_cast<quintptr>(start) + Align - 1) & ~(Align - 1));
    if (bytes > start)
        ::munmap(start, size_t(bytes - start));
    if (const size_t after = Align - size_t(bytes - start); after > 0)
        ::munmap(bytes + length, after);
    void* const base = bytes;
    if ((lastPage > 0 && ::mmap(bytes, size_t(lastPage), PROT_READ, MAP_SHARED | MAP_FIXED,
                                file.handle(), 0) == MAP_FAILED) ||
        (size > lastPage &&
         ::mmap(bytes + lastPage, size_t(size - lastPage), PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_FIXED, file.handle(), lastPage) == MAP_FAILED)) {
        ::munmap(base, length);
        return;
    }
    std::memcpy(bytes + size, tail.data(), size_t(tail.size()));
    bytes_ = bytes;
    size_ = total;
    keepFrom_ = lastPage;
    base_ = base;
    length_ = length;
}

Joined::~Joined()
{
    if (base_)
        ::munmap(base_, length_);
}

} // namespace system
} // namespace filecheck
