#include "resources/about.h"
#include "window/application.h"
#include "window/main_window.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

const char* const Help =
    "Usage: quayline [--help] [--version]\n"
    "Receives one file over a serial cable, in a window: choose the port, the baud rate and the\n"
    "timeout on the Settings tab, press \"Wait For Amiga...\" on the Transfer tab, then start\n"
    "the copy on the sending machine. Without a display, use quayline-recv(1).\n";

// The options Qt itself takes from every window program's command line; those with a value
// take the next argument.
bool isQtOption(const char* arg, bool* takesValue)
{
    static const char* const withValue[] = {"-platform",
                                            "-platformpluginpath",
                                            "-platformtheme",
                                            "-plugin",
                                            "-qwindowgeometry",
                                            "-qwindowicon",
                                            "-qwindowtitle",
                                            "-session",
                                            "-display",
                                            "-geometry",
                                            "-style",
                                            "-stylesheet",
                                            "-name",
                                            "-title",
                                            "-visual",
                                            "-ncols",
                                            "-cmap",
                                            "-fontengine"};
    static const char* const alone[] = {"-reverse", "-widgetcount", "-nograb",
                                        "-dograb",  "-sync",        "-qmljsdebugger"};
    // Qt takes them with one dash or two, and "-style=fusion" as well as "-style fusion".
    const char* name = arg[1] == '-' ? arg + 1 : arg;
    const size_t length = std::strcspn(name, "=");
    auto is = [&](const char* known) {
        return std::strlen(known) == length && !std::strncmp(name, known, length);
    };
    for (const char* known : withValue)
        if (is(known)) {
            *takesValue = name[length] != '=';
            return true;
        }
    for (const char* known : alone)
        if (is(known)) {
            *takesValue = false;
            return true;
        }
    return false;
}

// Qt ends a program it cannot show a window for with an abort and advice to reinstall it. That
// one message is answered here, plainly; every other goes on as Qt would print it.
QtMessageHandler qtHandler = nullptr;

void noDisplayHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        std::fputs("quayline: the window needs a display, and none could be reached (DISPLAY "
                   "is not set, or names one that is not there). quayline-recv(1) receives a "
                   "file without one.\n",
                   stderr);
        std::_Exit(1);
    }
    // Qt's own account of the display it could not reach comes just before; it is answered
    // above.
    if (context.category && !std::strncmp(context.category, "qt.qpa.", 7))
        return;
    qtHandler(type, context, text);
}

} // namespace

int main(int argc, char* argv[])
{
    // Answered before Qt looks for a display, so they work over ssh too.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(Help, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("quayline %s\n", QUAYLINE_VERSION);
            return 0;
        }
        bool takesValue = false;
        if (argv[i][0] == '-' && isQtOption(argv[i], &takesValue)) {
            i += takesValue;
            continue;
        }
        std::fprintf(stderr, "quayline: %s %s; quayline --help says what it takes\n",
                     argv[i][0] == '-' ? "unknown option" : "unexpected argument", argv[i]);
        return 64;
    }
    qtHandler = qInstallMessageHandler(noDisplayHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(qtHandler);
    application::setUp();
    QL_Main window;
    application::endOnSignals(&window, [&window] { window.endProgram(); });
    window.show();
    return app.exec();
}
