// Runs one wait (and transfer) in the main window, offscreen, for bench/run.
// Usage: quayline-bench-window PORT TIMEOUT TEMPFILE
// Prints "ready" after the click, then at the end the message's text (message=TEXT) and:
//   bytes=N cpu=SECONDS wall=SECONDS at=SECONDS end=completed|failed
// measured from the click to the message that ends the transfer; at is when that message came,
// on the monotonic clock (CLOCK_MONOTONIC, as Python's time.monotonic()).
#include "window/main_window.h"
#include "window/messages.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <time.h>

namespace
{

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Message boxes that answer themselves and tell the harness the transfer has ended: the window
// says so at once, before anything else happens, so nothing needs to be polled.
class EndingMessages : public Messages
{
public:
    std::function<void(const char*)> ended;
    void exclamation(QWidget*, const QString& text) override { say(text, "failed"); }
    void information(QWidget*, const QString& text) override { say(text, "completed"); }

private:
    void say(const QString& text, const char* how)
    {
        std::printf("message=%s\n", text.toUtf8().constData());
        ended(how);
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: quayline-bench-window PORT TIMEOUT TEMPFILE\n");
        return 64;
    }
    EndingMessages messages;
    QL_Main::Parts parts;
    parts.tempPath = QString::fromLocal8Bit(argv[3]);
    parts.messages = &messages;
    QL_Main window(parts);
    window.show();
    window.C_Port->setCurrentText(QString::fromLocal8Bit(argv[1]));
    window.EOF_Timeout->setCurrentText(QString::fromLocal8Bit(argv[2]));

    QElapsedTimer wall;
    double cpuAtClick = 0;
    bool reported = false;
    messages.ended = [&](const char* how) {
        if (reported)
            return;
        reported = true;
        const double cpu = cpuSeconds() - cpuAtClick;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("bytes=%lld cpu=%.3f wall=%.3f at=%.6f end=%s\n",
                    (long long)QFileInfo(parts.tempPath).size(), cpu, wall.elapsed() / 1000.0,
                    double(now.tv_sec) + double(now.tv_nsec) / 1e9, how);
        std::fflush(stdout);
        QCoreApplication::quit();
    };
    // Clicked once the window has been drawn, so its first paint is not counted.
    QTimer::singleShot(500, [&] {
        cpuAtClick = cpuSeconds();
        wall.start();
        window.Command1->click();
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
