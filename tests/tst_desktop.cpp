// The windows as a desktop shows them: on a real X server (Xvfb) with a window manager (twm),
// read back through the window system as a task bar or a title bar reads them.
#include "support/fakes.h"
#include "support/files.h"
#include "support/window.h"
#include "window/application.h"
#include "window/main_window.h"
#include "window/messages.h"
#include "window/stats_window.h"
#include "window/tabset.h"
#include "window/twips.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <xcb/xcb.h>

namespace
{

// What a window-system tool prints about a window.
QString ask(const QString& tool, const QStringList& args)
{
    QProcess p;
    p.start(tool, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString windowProperty(QWidget* w, const char* name)
{
    return ask(QStringLiteral("xprop"), {"-id", QString::number(w->winId()), name}).trimmed();
}

// The client area's top-left corner on the screen, as the X server has it.
QPoint clientPosition(QWidget* w)
{
    const QString info = ask(QStringLiteral("xwininfo"), {"-id", QString::number(w->winId())});
    const auto x =
        QRegularExpression(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)")).match(info);
    const auto y =
        QRegularExpression(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)")).match(info);
    return {x.captured(1).toInt(), y.captured(1).toInt()};
}

// Once the window manager has framed the window and left it alone.
void settle(QWidget* w)
{
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QPoint last(-1, -1);
    for (int i = 0; i < 20; ++i) {
        QTest::qWait(100);
        const QPoint now = clientPosition(w);
        if (now == last)
            return;
        last = now;
    }
}

// The window that has the keyboard focus, as the X server has it (not as Qt last heard).
WId inputFocus()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return 0;
    xcb_connection_t* c = x11->connection();
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const WId focus = reply ? reply->focus : 0;
    std::free(reply);
    return focus;
}

} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void titleBars();
    void placedByTheClientArea();
    void windowClassMatchesTheDesktopEntry();
    void focusComesBackAfterAFailure();

private:
    // The main window and the statistics window, shown and framed.
    std::unique_ptr<QL_Main> showBoth();

    QTemporaryDir dir_;
    RecordingMessages messages_;
};

void TestDesktop::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs Xvfb (package xvfb) to run on a real X server");
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        QSKIP("needs xprop and xwininfo (package x11-utils)");
}

std::unique_ptr<QL_Main> TestDesktop::showBoth()
{
    const QString temp = dir_.filePath(QStringLiteral("qlrecv.tmp"));
    std::unique_ptr<QL_Main> w(openWindow(temp, &messages_));
    settle(w.get());
    writeFile(temp, "x");
    w->ShowResults(QStringLiteral("1"), 0);
    settle(w->stats());
    return w;
}

void TestDesktop::titleBars()
{
    const std::unique_ptr<QL_Main> owner = showBoth();
    QL_Main& w = *owner;
    QCOMPARE(
        windowProperty(&w, "_NET_WM_NAME"),
        QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"Quayline V" QUAYLINE_EXPECTED_VERSION "\""));
    QCOMPARE(windowProperty(w.stats(), "_NET_WM_NAME"),
             QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"Transfer Stats\""));
    // A message box, as the program shows them.
    QString boxTitle;
    QTimer::singleShot(300, this, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            settle(box);
            boxTitle = windowProperty(box, "_NET_WM_NAME");
            box->close();
        }
    });
    BoxMessages().information(w.stats(), QStringLiteral("hello"));
    QCOMPARE(boxTitle, QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"Quayline\""));
}

void TestDesktop::placedByTheClientArea()
{
    // Both windows have their client area's corner where the layout says, frame or not.
    const std::unique_ptr<QL_Main> w = showBoth();
    QCOMPARE(clientPosition(w.get()), twips::rect(3600, 3450, 0, 0).topLeft());
    QCOMPARE(clientPosition(w->stats()), twips::rect(2475, 3270, 0, 0).topLeft());
}

void TestDesktop::windowClassMatchesTheDesktopEntry()
{
    QWidget w;
    w.show();
    settle(&w);
    const QString entryPath =
        QStringLiteral(QUAYLINE_SOURCE_DIR "/resources/desktop/org.quayline.Quayline.desktop");
    const QString entry = QString::fromUtf8(readAll(entryPath));
    const auto wmClass = QRegularExpression(QStringLiteral("^StartupWMClass=(.*)$"),
                                            QRegularExpression::MultilineOption)
                             .match(entry);
    QVERIFY2(wmClass.hasMatch(), "the desktop entry names its window class");
    // WM_CLASS is the instance, then the class; docks match the class.
    const QString shown = windowProperty(&w, "WM_CLASS");
    QVERIFY2(shown.endsWith(QStringLiteral(", \"%1\"").arg(wmClass.captured(1))),
             qPrintable(shown));
    QCOMPARE(QGuiApplication::desktopFileName() + QStringLiteral(".desktop"),
             QFileInfo(entryPath).fileName());
}

// A failure box closed with Return while the pointer rests on the main window: twm gives the
// focus to nobody when the box goes, and the window must take it back, so Return presses
// "Wait For Amiga..." again.
void TestDesktop::focusComesBackAfterAFailure()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("needs xdotool to press a key through the X server");
    BoxMessages boxes;
    const std::unique_ptr<QL_Main> w(openWindow(dir_.filePath(QStringLiteral("f.tmp")), &boxes));
    settle(w.get());
    // Over the main window, and clear of where the box will be (centred on the window).
    QCursor::setPos(w->mapToGlobal(QPoint(8, w->height() - 8)));
    QTest::qWait(300);
    w->SSTab1->setCurrentIndex(1);
    w->C_Port->setCurrentText(QStringLiteral("/dev/ttyQuaylineMissing"));
    w->SSTab1->setCurrentIndex(0);
    bool boxShown = false;
    QTimer::singleShot(300, this, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            settle(box);
            boxShown = true;
            // A real key press, through the X server, as the user's Return.
            QProcess::execute(QStringLiteral("xdotool"), {"key", "Return"});
        }
    });
    w->Command1->setFocus();
    w->Command1->click();
    QVERIFY(boxShown);
    QVERIFY2(QTest::qWaitFor([&] { return inputFocus() == w->winId(); }, 3000),
             qPrintable(QStringLiteral("the X focus is on %1, not on the main window %2")
                            .arg(inputFocus())
                            .arg(w->winId())));
    QTest::qWaitFor([&] { return QApplication::focusWidget() == w->Command1; }, 2000);
    QVERIFY2(QApplication::focusWidget() == w->Command1,
             QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                         : "no widget has the focus");
}

// Starts Xvfb and twm for the test, unless there is no Xvfb; the windows then go to Qt's
// offscreen platform and the test skips.
int main(int argc, char* argv[])
{
    QProcess xvfb, wm;
    QTemporaryFile rc;
    if (!QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        int fds[2];
        if (::pipe(fds) == 0) {
            xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", QString::number(fds[1]), "-screen",
                                                "0", "1280x1024x24", "-nolisten", "tcp"});
            ::close(fds[1]);
            char buf[16] = {};
            const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
            ::close(fds[0]);
            if (n > 0) {
                const QByteArray display = ":" + QByteArray(buf, int(n)).trimmed();
                qputenv("DISPLAY", display);
                qputenv("QT_QPA_PLATFORM", "xcb");
                // twm with the server's built-in font, so it needs no font packages.
                if (!QStandardPaths::findExecutable(QStringLiteral("twm")).isEmpty() && rc.open()) {
                    for (const char* what : {"Title", "Resize", "Menu", "Icon", "IconManager"})
                        rc.write(QByteArray(what) + "Font \"fixed\"\n");
                    rc.write("RandomPlacement\n"); // not placed by hand: nobody is there
                    rc.flush();
                    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
                    env.remove(QStringLiteral("LC_ALL"));
                    wm.setProcessEnvironment(env);
                    wm.setStandardOutputFile(QProcess::nullDevice());
                    wm.setStandardErrorFile(QProcess::nullDevice());
                    wm.start(QStringLiteral("twm"),
                             {"-display", QString::fromLatin1(display), "-f", rc.fileName()});
                    QThread::msleep(500);
                }
            }
        }
    }
    QApplication app(argc, argv);
    application::setUp();
    TestDesktop test;
    const int status = QTest::qExec(&test, argc, argv);
    wm.kill();
    wm.waitForFinished();
    xvfb.terminate();
    xvfb.waitForFinished();
    return status;
}

#include "tst_desktop.moc"
