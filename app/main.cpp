#include "transfer/ql_main.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quayline"));
    QApplication::setOrganizationName(QStringLiteral("quayline"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quayline"));
    // The main window's close ends the program, even with the statistics window open.
    QApplication::setQuitOnLastWindowClosed(false);
    QL_Main window;
    window.show();
    return app.exec();
}
