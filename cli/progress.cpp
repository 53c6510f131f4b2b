#include "cli/progress.h"

#include "cli/console.h"
#include "cli/options.h"
#include "cli/texts.h"
#include "receive/clock.h"
#include "receive/session.h"
#include "serial/serial.h"

#include <cmath>

namespace recv
{

void ProgressLine::start()
{
    timer_.start(250);
    show();
}

void ProgressLine::stop()
{
    if (!timer_.isActive())
        return;
    timer_.stop();
    show();
    Console::instance().endProgress();
}

void ProgressLine::show()
{
    // A file's own bytes where the owner counts them (a series: bytes still in the port may be
    // the next file's); else what the session took and what waits in the port.
    const qint64 bytes = bytes_ ? bytes_() : session_.bytesReceived() + serial_.inBufferCount();
    const qint64 quietMs = clock_.nowMs() - session_.lastByteMs();
    QString text = bytesText(bytes);
    const bool stalled = awaiting_ && awaiting_();
    if (quietMs >= 1000)
        text += QStringLiteral(", quiet %1/%2")
                    .arg(quietMs / 1000)
                    .arg(secondsText(stalled ? o_.stall : o_.timeout)) +
                (stalled ? QStringLiteral(", the rest awaited (--stall)") : QString());
    else if (session_.dataSpanMs() >= 1000)
        text += QStringLiteral(", %1 B/s")
                    .arg(grouped(std::llround(bytes * 1000.0 / session_.dataSpanMs())));
    // Padded, so a shorter line covers a longer one.
    Console::instance().progress("\r" + text.toUtf8().leftJustified(64));
}

} // namespace recv
