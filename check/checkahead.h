#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

namespace filecheck
{

// The check of a file while it is still arriving, on a thread of its own (one of workers'): an
// archive's members are decoded as their bytes come, so that the check at the end finds them done,
// and for the one still being decoded waits rather than decoding it again. It reads a descriptor of
// its own and is told how far the file has got: the writer never waits for it, and one that falls
// behind only makes the end wait for what it has left.
class Ahead
{
public:
    Ahead();
    ~Ahead();
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;

    // Reads the file open at fd (a descriptor of its own is taken), from its start. False when
    // it cannot: the check at the end then does it all, as it would anyway.
    bool start(int fd);
    // The file holds size bytes, for good. From any thread, after every write.
    void grown(qint64 size);
    // For now the file ends with tail after what it holds (the bytes still in the port while
    // the line is quiet): enough for the member they end. More bytes undo it.
    void quiet(const QByteArray& tail);
    // The file is whole as written.
    void end();
    // Ends the thread at once; what it found stays.
    void stop();
    bool started() const;

    // The decoding itself, which only the formats and the check of the whole file look into
    // (check/formats/ahead.h).
    class Decoding;
    Decoding& decoding() { return *d_; }
    const Decoding& decoding() const { return *d_; }

private:
    const std::unique_ptr<Decoding> d_;
};

} // namespace filecheck
