#include "common/application.h"
#include "common/endsignals.h"
#include "resources/about.h"

#include <QApplication>
#include <QWidget>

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

void closeOnEndSignals(QWidget& window)
{
    auto* ends = new EndSignals(&window);
    QObject::connect(ends, &EndSignals::caught, &window, &QWidget::close);
}

} // namespace application
