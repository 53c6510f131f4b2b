#include "window/viewer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <windows.h>

#include <shellapi.h>

namespace
{

struct WindowSearch {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK findWindowOf(HWND window, LPARAM arg)
{
    auto* search = reinterpret_cast<WindowSearch*>(arg);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid != search->pid || !::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER))
        return TRUE;
    search->found = window;
    return FALSE;
}

// The viewer's window in front, with the focus, once it shows: the user asked for it, and a
// program started from one in front does not always get there by itself (Windows lets only the
// program in front give the front away).
void bringToFront(DWORD pid)
{
    if (pid == 0)
        return;
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, pid, tries = 0]() mutable {
        WindowSearch search{pid, nullptr};
        ::EnumWindows(findWindowOf, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            ::SetForegroundWindow(search.found);
            ::SetActiveWindow(search.found);
        }
        if (search.found || ++tries >= 100)
            timer->deleteLater();
    });
    timer->start();
}

} // namespace

bool TextViewer::view(const QString& path, QString* error)
{
    const QString file = QFileInfo(path).absoluteFilePath();
    // The program Windows opens such a file with; Notepad, as ever, for a file it has none
    // for (the temporary file's .tmp has none on most systems).
    const std::wstring native = QDir::toNativeSeparators(file).toStdWString();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"open";
    info.lpFile = native.c_str();
    info.nShow = SW_SHOWNORMAL;
    // Whatever program Windows starts for it may take the front.
    ::AllowSetForegroundWindow(ASFW_ANY);
    if (::ShellExecuteExW(&info)) {
        if (info.hProcess) {
            bringToFront(::GetProcessId(info.hProcess));
            ::CloseHandle(info.hProcess);
        }
        return true;
    }
    QProcess process;
    process.setProgram(QStringLiteral("notepad.exe"));
    process.setArguments({QDir::toNativeSeparators(file)});
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_SHOWMAXIMIZED;
    });
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        *error = QObject::tr("Notepad could not be started.");
        return false;
    }
    bringToFront(DWORD(pid));
    return true;
}
