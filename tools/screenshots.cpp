// Takes a picture of each tab of the main window and of the statistics window, for the README.
// Usage: quayline-screenshots FOLDER (run under a display, e.g. xvfb-run).
#include "window/main_window.h"
#include "window/stats_window.h"
#include "window/tabset.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    QL_Main window;
    window.show();
    const char* names[] = {"transfer", "settings", "about"};
    int failures = 0;
    for (int i = 0; i < 3; ++i) {
        window.SSTab1->setCurrentIndex(i);
        QApplication::processEvents();
        if (!window.grab().save(folder + QStringLiteral("/tab-%1.png").arg(names[i])))
            ++failures;
    }
    window.ShowResults(QStringLiteral("3000"), 75);
    QApplication::processEvents();
    if (!window.stats()->grab().save(folder + QStringLiteral("/stats.png")))
        ++failures;
    return failures == 0 ? 0 : 1;
}
