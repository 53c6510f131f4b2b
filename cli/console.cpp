#include "cli/console.h"

#include "cli/system.h"

#include <cstdio>

namespace recv
{

Console& Console::instance()
{
    // Never destroyed before the program's last line: flush() runs at exit from main's caller.
    static Console console;
    return console;
}

Console::~Console()
{
    flush();
    std::lock_guard<std::mutex> lock(mutex_);
    writer_.reset();
}

void Console::line(const QByteArray& text)
{
    QByteArray shown;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shown = progress_;
    }
    if (shown.isEmpty()) {
        put(text + '\n', false);
        return;
    }
    // Over the progress line, covering it, and the progress line again below.
    put('\r' + text.leftJustified(shown.size() - 1) + '\n', false);
    put(shown, true);
}

void Console::progress(const QByteArray& text)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        progress_ = text;
    }
    put(text, true);
}

void Console::endProgress()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (progress_.isEmpty())
            return;
        progress_.clear();
    }
    put("\n", false);
}

void Console::put(const QByteArray& text, bool isProgress)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!writer_)
        writer_ = std::make_unique<WriteBehind>(2, true);
    writer_->put(text, isProgress); // refused once standard error refused a write: dropped
}

void Console::flush()
{
    WriteBehind* writer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writer = writer_.get();
    }
    if (writer)
        writer->drain();
}

bool Console::flushWithin(std::chrono::milliseconds patience)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !writer_ || writer_->drain(patience);
}

void Console::abandon()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (writer_)
        writer_->giveUp();
}

void printOut(const QString& text)
{
    if (system::writeConsole(text))
        return;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace recv
