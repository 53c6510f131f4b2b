#pragma once

// What the file check needs of the system, with a file for each (system_unix.cpp,
// system_windows.cpp): reading a file being written through a descriptor of its own, letting
// go of a mapping's pages, and mapping a file that Qt maps only by name or handle.
#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QtGlobal>

#include <cstdio>

namespace filecheck
{
namespace system
{

// A descriptor of its own to the file open at fd, for reads at places of their own: one that
// shared fd's file position would move the writer's. -1 when there is none.
int ownReader(int fd);
// Up to size bytes from at (0 at the end), a read cut short by a signal tried again; -1 on an
// error.
qint64 readAt(int fd, char* into, qint64 size, qint64 at);
void closeReader(int fd);

qint64 pageSize();
// The pages from at on, length bytes, which are the file's, are let go of: the system keeps
// them cached and brings them back if they are read again. Nothing where it cannot.
void releasePages(const uchar* at, qint64 length);

// The file open at fd, left open, as a QFile that can be mapped, for as long as this lives.
class DescriptorFile
{
public:
    explicit DescriptorFile(int fd);
    ~DescriptorFile();
    DescriptorFile(const DescriptorFile&) = delete;
    DescriptorFile& operator=(const DescriptorFile&) = delete;
    bool isOpen() const { return file_.isOpen(); }
    QFile& file() { return file_; }

private:
    std::FILE* stream_ = nullptr; // Windows': Qt maps a FILE*, never a bare descriptor
    QFile file_;
};

// The file, of size bytes, followed by tail, as bytes in a row for as long as this lives: where
// it can be, the file mapped and the tail in pages of its own right after it, elsewhere both
// read in.
class Joined
{
public:
    Joined(QFile& file, qint64 size, QByteArrayView tail);
    ~Joined();
    Joined(const Joined&) = delete;
    Joined& operator=(const Joined&) = delete;
    // Null when they could not be put together.
    const uchar* data() const { return bytes_; }
    qint64 size() const { return size_; }
    // Where the pages begin that hold bytes not the file's, never to be let go of.
    qint64 keepFrom() const { return keepFrom_; }

private:
    const uchar* bytes_ = nullptr;
    qint64 size_ = 0;
    qint64 keepFrom_ = 0;
    void* base_ = nullptr; // what to unmap, length_ bytes
    size_t length_ = 0;
    QByteArray read_; // the bytes, where they are read in
};

} // namespace system
} // namespace filecheck
