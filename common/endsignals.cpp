#include "common/endsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#ifdef Q_OS_WIN
#include <windows.h>

#include <mutex>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{

#ifdef Q_OS_WIN
// Windows has no such signals: Ctrl-C and Ctrl-Break come as console events, and so do a closed
// console window, a logout and a shutdown. The handler runs on a thread of the system's own.
std::mutex catcherMutex;
EndSignals* catcher = nullptr;
HANDLE catcherGone = nullptr; // set once the program has ended properly

BOOL WINAPI onConsoleEvent(DWORD event)
{
    const int signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    {
        std::lock_guard<std::mutex> lock(catcherMutex);
        if (!catcher)
            return FALSE;
        QMetaObject::invokeMethod(catcher, "noteCaught", Qt::QueuedConnection, Q_ARG(int, signal));
    }
    // After a close, a logout or a shutdown the system ends the process as soon as this
    // returns (or after five seconds): it waits for the bytes to be written and the port let go.
    if (signal == SIGTERM)
        ::WaitForSingleObject(catcherGone, 4500);
    return TRUE;
}
#endif

#ifndef Q_OS_WIN
int signalPipe[2] = {-1, -1};

extern "C" void noteSignal(int signal)
{
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}
#endif

} // namespace

EndSignals::EndSignals(QObject* parent) : QObject(parent)
{
#ifdef Q_OS_WIN
    std::lock_guard<std::mutex> lock(catcherMutex);
    catcher = this;
    if (!catcherGone)
        catcherGone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::ResetEvent(catcherGone);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    std::signal(SIGXFSZ, SIG_IGN);
    if (signalPipe[0] < 0 && ::pipe(signalPipe) != 0)
        return;
    for (const int fd : signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    // A signal that came after an earlier catcher stopped listening is not this one's.
    for (char stale; ::read(signalPipe[0], &stale, 1) == 1;) {
    }
    struct sigaction action {
    };
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char signal = 0;
        if (::read(signalPipe[0], &signal, 1) != 1)
            return;
        notifier_->setEnabled(false);
        emit caught(signal);
    });
#endif
}

void EndSignals::noteCaught(int signal)
{
    if (caughtOnce_)
        return;
    caughtOnce_ = true;
    emit caught(signal);
}

EndSignals::~EndSignals()
{
#ifdef Q_OS_WIN
    std::lock_guard<std::mutex> lock(catcherMutex);
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    catcher = nullptr;
    ::SetEvent(catcherGone);
#else
    // Back to dying at once: nothing is left to end properly.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, SIG_DFL);
#endif
}

QString EndSignals::name(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
#ifndef Q_OS_WIN
    case SIGHUP:
        return QStringLiteral("SIGHUP");
#endif
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}
