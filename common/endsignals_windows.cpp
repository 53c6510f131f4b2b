#include "common/endsignals.h"

#include <csignal>
#include <windows.h>

#include <mutex>

namespace
{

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

} // namespace

EndSignals::EndSignals(QObject* parent) : QObject(parent)
{
    std::lock_guard<std::mutex> lock(catcherMutex);
    catcher = this;
    if (!catcherGone)
        catcherGone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::ResetEvent(catcherGone);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

EndSignals::~EndSignals()
{
    std::lock_guard<std::mutex> lock(catcherMutex);
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    catcher = nullptr;
    ::SetEvent(catcherGone);
}

QString EndSignals::name(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}
