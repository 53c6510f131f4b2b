// Runs one wait (and transfer) in the main window, offscreen, for bench/run.
// Usage: quayline-bench-window PORT TIMEOUT TEMPFILE
// Prints: bytes=N cpu=SECONDS wall=SECONDS status=TEXT, measured from the click to the end.
#include "common/messages.h"
#include "transfer/ql_main.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <sys/resource.h>

namespace
{

// Message boxes that answer themselves.
class SilentMessages : public Messages
{
public:
    void exclamation(QWidget*, const QString&) override {}
    void information(QWidget*, const QString&) override {}
};

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: quayline-bench-window PORT TIMEOUT TEMPFILE\n");
        return 64;
    }
    SilentMessages messages;
    QL_Main::Parts parts;
    parts.tempPath = QString::fromLocal8Bit(argv[3]);
    parts.messages = &messages;
    QL_Main window(parts);
    window.show();
    window.C_Port->setCurrentText(QString::fromLocal8Bit(argv[1]));
    window.EOF_Timeout->setCurrentText(QString::fromLocal8Bit(argv[2]));

    QElapsedTimer wall;
    double cpuAtClick = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const bool done = window.stats() != nullptr || window.Command1->isEnabled();
        if (!done)
            return;
        watch.stop();
        std::printf("bytes=%lld cpu=%.3f wall=%.3f status=%s\n",
                    (long long)QFileInfo(parts.tempPath).size(), cpuSeconds() - cpuAtClick,
                    wall.elapsed() / 1000.0, qPrintable(window.Label3->text()));
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    // Clicked once the window has been drawn, so its first paint is not counted.
    QTimer::singleShot(500, [&] {
        cpuAtClick = cpuSeconds();
        wall.start();
        window.Command1->click();
        std::printf("ready\n");
        std::fflush(stdout);
        watch.start(50);
    });
    return app.exec();
}
