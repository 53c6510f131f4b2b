#include "common/application.h"
#include "resources/about.h"
#include "transfer/ql_main.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace
{

const char* const Help =
    "Usage: quayline [--help] [--version]\n"
    "Receives one file over a serial cable, in a window: choose the port, the baud rate and the\n"
    "timeout on the Settings tab, press \"Wait For Amiga...\" on the Transfer tab, then start\n"
    "the copy on the sending machine. Without a display, use quayline-recv(1).\n";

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
    }
    QApplication app(argc, argv);
    application::setUp();
    QL_Main window;
    application::endOnSignals(&window, [&window] { window.endProgram(); });
    window.show();
    return app.exec();
}
