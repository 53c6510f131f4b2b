#include "window/application.h"
#include "common/endsignals.h"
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

void endOnSignals(QObject* owner, std::function<void()> end)
{
    auto* ends = new EndSignals(owner);
    QObject::connect(ends, &EndSignals::caught, owner, [end = std::move(end)](int) { end(); });
}

} // namespace application
