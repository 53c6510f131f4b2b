#include "common/application.h"
#include "resources/about.h"

#include <QApplication>

namespace application
{

void setUp()
{
    QApplication::setApplicationName(QLatin1String(Name));
    QApplication::setApplicationVersion(QStringLiteral(QUAYLINE_VERSION));
    QGuiApplication::setDesktopFileName(QLatin1String(DesktopFileName));
    // The main window's close ends the program, even with the statistics window open.
    QApplication::setQuitOnLastWindowClosed(false);
}

} // namespace application
