// The main window as a user meets it when the program starts.
#include "receive/tempfile.h"
#include "serial/portlist.h"
#include "support/files.h"
#include "support/window.h"
#include "window/main_window.h"
#include "window/tabset.h"
#include "window/twips.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest>

// Builds the real main window, drives it with synthesised keys, clicks and wheel turns, and
// compares what its widgets show with fixed expectations; the port naming and temporary path tests
// call their functions directly. Qt Test runs init() before each test function, and before each
// row of one with data, and cleanup() after it, so a test starts with a fresh, shown w_. Tests
// that need another palette or port detector build a second window beside it. A failed check
// leaves its function at once, so the order of checks and of putting shared state back matters.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startsWithItsDefaults();
    void controlsSitOnTheirTabs_data();
    void controlsSitOnTheirTabs();
    void geometryIsInTwips();
    void focusOrder();
    void oneBaudRateStaysSelected();
    void portListStartsWithCom1To4();
    void closingEndsTheProgram();
    void typedTextIsKept_data();
    void typedTextIsKept();
    void statusLineIsBlackUnderADarkTheme();
    void longPortNamesCanBeRead();
    void portsAreListedWhenTheBoxIsUsed_data();
    void portsAreListedWhenTheBoxIsUsed();
    void stableNamesOfUsbAdapters();
    void soleAdapter();
    void temporaryFileLocation();

private:
    // A window's parts for these tests: a temporary file of their own, and messages recorded.
    QL_Main::Parts testParts()
    {
        // Two parts are replaced and the rest keep their defaults, so a test that wants its own
        // detectPorts sets it on the result. The path is the same for every window, even for two
        // open together. The window gets a bare pointer to messages_, so this object has to
        // outlive the windows it makes.
        QL_Main::Parts parts;
        parts.tempPath = QDir::temp().filePath(QStringLiteral("quayline-mainwindow-test.tmp"));
        parts.messages = &messages_;
        return parts;
    }

    RecordingMessages messages_;
    // Owned from init() to cleanup() and null in between, so a test must not keep pointers to its
    // controls for the next one.
    QL_Main* w_ = nullptr;
};

void TestMainWindow::init()
{
    QL_Main::Parts parts = testParts();
    w_ = new QL_Main(parts);
    w_->show();
    // show() returns before the window is on the screen. Focus, visibility and popups depend on it
    // being there, and if it never appears the test function is not run.
    QVERIFY(QTest::qWaitForWindowExposed(w_));
}

void TestMainWindow::cleanup()
{
    delete w_;
    w_ = nullptr;
}

void TestMainWindow::startsWithItsDefaults()
{
    // The version macro has to be a string literal: it is joined to the text before it at compile
    // time.
    QCOMPARE(w_->windowTitle(), QStringLiteral("Quayline V" QUAYLINE_EXPECTED_VERSION));
    QCOMPARE(w_->SSTab1->count(), 3);
    QCOMPARE(w_->SSTab1->tabText(0), QStringLiteral("Transfer"));
    QCOMPARE(w_->SSTab1->tabText(1), QStringLiteral("Settings"));
    QCOMPARE(w_->SSTab1->tabText(2), QStringLiteral("About"));
    // The window opens on Settings. focusOrder() relies on this, and tests of controls on the
    // Transfer tab have to switch first.
    QCOMPARE(w_->SSTab1->currentIndex(), 1);
    QCOMPARE(w_->C_Port->currentText(), QStringLiteral("COM2"));
    QCOMPARE(w_->EOF_Timeout->currentText(), QStringLiteral("5"));
    QVERIFY(w_->C_Port->isEditable());
    QVERIFY(w_->EOF_Timeout->isEditable());
    QStringList timeouts;
    for (int i = 0; i < w_->EOF_Timeout->count(); ++i)
        timeouts << w_->EOF_Timeout->itemText(i);
    // The list needs its own parentheses: the preprocessor does not treat braces as grouping, so
    // the commas would split it into extra macro arguments.
    QCOMPARE(timeouts, (QStringList{"10", "9", "8", "7", "6", "5", "4", "3", "2", "1"}));
    QStringList bauds;
    for (int i = 0; i < w_->List1->count(); ++i)
        bauds << w_->List1->item(i)->text();
    QCOMPARE(bauds, (QStringList{"19200", "9600", "4800", "2400"}));
    // The count comes before first(), which must not be called on an empty list.
    QCOMPARE(w_->List1->selectedItems().size(), 1);
    QCOMPARE(w_->List1->selectedItems().first()->text(), QStringLiteral("19200"));
    QCOMPARE(w_->Label3->text(), QStringLiteral("Idle"));
    QVERIFY(w_->Label3->font().bold());
    QCOMPARE(w_->Label3->palette().color(QPalette::WindowText), QColor(Qt::black));
    QCOMPARE(w_->Command1->text(), QStringLiteral("Wait For Amiga..."));
    QVERIFY(w_->Command1->isEnabled());
    QVERIFY(!w_->Serial->portOpen());
    QVERIFY(w_->Frame4->title().contains(QStringLiteral("Quayline")));
    const QString notice = w_->Label4->text();
    QVERIFY(notice.contains(QStringLiteral("MIT")));
    // A range, not an exact text: 221 to 339 characters pass, so small changes of wording do not
    // break the test, while a missing or cut notice does.
    QVERIFY2(notice.size() > 220 && notice.size() < 340,
             qPrintable(QString::number(notice.size())));
    // Fixed border, close button but no minimise or maximise.
    QCOMPARE(w_->minimumSize(), w_->maximumSize());
    QVERIFY(w_->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(w_->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w_->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!w_->windowIcon().isNull());
}

// Tabs count from 0. An empty text skips the comparison for that row: List1 has no single caption,
// and what Frame4 and Label4 say is checked in startsWithItsDefaults().
void TestMainWindow::controlsSitOnTheirTabs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("text");
    QTest::newRow("Frame3") << "Frame3" << 0 << "Status";
    QTest::newRow("Command1") << "Command1" << 0 << "Wait For Amiga...";
    QTest::newRow("Label3") << "Label3" << 0 << "Idle";
    QTest::newRow("Frame1") << "Frame1" << 1 << "Baud Rate";
    QTest::newRow("List1") << "List1" << 1 << "";
    QTest::newRow("Frame2") << "Frame2" << 1 << "Other";
    QTest::newRow("Label2") << "Label2" << 1 << "Communications Port";
    QTest::newRow("C_Port") << "C_Port" << 1 << "COM2";
    QTest::newRow("Label1") << "Label1" << 1 << "Timeout (Secs)";
    QTest::newRow("EOF_Timeout") << "EOF_Timeout" << 1 << "5";
    QTest::newRow("Frame4") << "Frame4" << 2 << "";
    QTest::newRow("Label4") << "Label4" << 2 << "";
}

void TestMainWindow::controlsSitOnTheirTabs()
{
    QFETCH(QString, name);
    QFETCH(int, tab);
    QFETCH(QString, text);
    // Looked up by object name, not through the window's member, so the names are tested too;
    // focusOrder() and typedTextIsKept() depend on them.
    auto* control = w_->findChild<QWidget*>(name);
    QVERIFY(control);
    QVERIFY(w_->SSTab1->page(tab)->isAncestorOf(control));
    if (!text.isEmpty()) {
        // Stays empty for a widget of another kind, so a row that expects text from such a widget
        // fails instead of passing unchecked.
        QString shown;
        if (auto* b = qobject_cast<QPushButton*>(control))
            shown = b->text();
        else if (auto* l = qobject_cast<QLabel*>(control))
            shown = l->text();
        else if (auto* g = qobject_cast<QGroupBox*>(control))
            shown = g->title();
        else if (auto* c = qobject_cast<QComboBox*>(control))
            shown = c->currentText();
        QCOMPARE(shown, text);
    }
    for (int i = 0; i < 3; ++i) {
        w_->SSTab1->setCurrentIndex(i);
        // isVisible() is true only when every ancestor is visible as well, so this needs the
        // window init() has shown. For Command1, on tab 0, the three rounds must give true, false,
        // false.
        QCOMPARE(control->isVisible(), i == tab);
    }
}

void TestMainWindow::geometryIsInTwips()
{
    // The expected values pass through twips::rect, so the numbers to compare with a layout are
    // twips. How many pixels a twip makes is not pinned down here.
    QCOMPARE(w_->size(), twips::rect(0, 0, 4710, 2055).size());
    QCOMPARE(w_->Command1->geometry(), twips::rect(1560, 600, 1695, 375));
    QCOMPARE(w_->Label3->geometry(), twips::rect(120, 360, 3735, 195));
    QCOMPARE(w_->EOF_Timeout->geometry(), twips::rect(480, 1080, 1455, 315));
    // Controls on a tab are placed relative to the tab set.
    QCOMPARE(w_->Frame1->mapTo(w_->SSTab1, QPoint(0, 0)), twips::rect(120, 360, 0, 0).topLeft());
}

void TestMainWindow::focusOrder()
{
    // The focus arrives with the window's activation, some time after it is shown, so it is waited
    // for. The Tab presses below count from here.
    QTRY_VERIFY(w_->SSTab1->tabBar()->hasFocus());
    // The named control that has the focus; an editable combo box's line edit stands for it.
    auto focused = [] {
        // Climbs from the focused widget to the nearest one with a name. With no focus, or no
        // named ancestor, the result is an empty string, which matches no expected entry.
        QWidget* f = QApplication::focusWidget();
        while (f && f->objectName().isEmpty())
            f = f->parentWidget();
        return f ? f->objectName() : QString();
    };
    auto tabThrough = [&](int count) {
        QStringList order;
        for (int i = 0; i < count; ++i) {
            // The focus widget is asked for again at each step, since the press before has moved
            // it; a stored pointer would send every Tab to the first one.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << focused();
        }
        return order;
    };
    QCOMPARE(tabThrough(3), (QStringList{"List1", "EOF_Timeout", "C_Port"}));
    // Changing the tab does not by itself settle where the focus is, so it is put on the tab bar
    // to give the second walk the same start as the first.
    w_->SSTab1->setCurrentIndex(0);
    w_->SSTab1->tabBar()->setFocus();
    QCOMPARE(tabThrough(1), QStringList{"Command1"});
}

void TestMainWindow::oneBaudRateStaysSelected()
{
    // Selecting the fourth entry, 2400, must drop 19200, the one selected at the start.
    w_->List1->item(3)->setSelected(true);
    QCOMPARE(w_->List1->selectedItems().size(), 1);
    QCOMPARE(w_->List1->selectedItems().first()->text(), QStringLiteral("2400"));
    // Clearing would normally leave nothing selected. The last choice must survive it, so that
    // there is a rate to use at any time.
    w_->List1->clearSelection();
    QCOMPARE(w_->List1->selectedItems().size(), 1);
    QCOMPARE(w_->List1->selectedItems().first()->text(), QStringLiteral("2400"));
}

void TestMainWindow::portListStartsWithCom1To4()
{
    QStringList ports;
    for (int i = 0; i < w_->C_Port->count(); ++i)
        ports << w_->C_Port->itemText(i);
    // Only the first four are fixed; entries for other ports may follow them.
    QCOMPARE(ports.mid(0, 4), (QStringList{"COM1", "COM2", "COM3", "COM4"}));
    // removeDuplicates() returns how many entries it removed, so 0 means that no port is listed
    // twice. It changes the list, which is why it comes last.
    QCOMPARE(ports.removeDuplicates(), 0);
}

void TestMainWindow::closingEndsTheProgram()
{
    // Queued, so that the close happens inside exec(); a request to quit made before the loop runs
    // would be lost. main() has switched off quitting with the last window, so the window itself
    // must end the loop.
    QTimer::singleShot(0, w_, [this] { w_->close(); });
    QTimer guard;
    bool timedOut = false;
    guard.singleShot(5000, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!timedOut);
}

void TestMainWindow::typedTextIsKept_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    // Each is the start of an item in the list, which completion would have finished.
    QTest::newRow("timeout 1, not 10") << "EOF_Timeout"
                                       << "1";
    QTest::newRow("port COM, not COM1") << "C_Port"
                                        << "COM";
    QTest::newRow("port in lower case") << "C_Port"
                                        << "com2";
}

void TestMainWindow::typedTextIsKept()
{
    QFETCH(QString, box);
    QFETCH(QString, typed);
    auto* combo = w_->findChild<QComboBox*>(box);
    QVERIFY(combo);
    QLineEdit* edit = combo->lineEdit();
    // Typed as a user types: into the box that has the focus.
    QApplication::setActiveWindow(w_);
    combo->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(edit->hasFocus());
    // The box starts with its default, 5 or COM2. It is emptied first so that the typed text
    // stands alone.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), typed);
    // Pressing Return in it, and leaving it, keep the text as typed.
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(edit->text(), typed);
    QTest::keyClick(edit, Qt::Key_Tab);
    QTRY_VERIFY(!edit->hasFocus());
    QCOMPARE(edit->text(), typed);
    QCOMPARE(combo->currentText(), typed);
}

void TestMainWindow::statusLineIsBlackUnderADarkTheme()
{
    // A dark theme's text is white; the idle status line is black all the same, and drawn so.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    dark.setColor(QPalette::WindowText, Qt::white);
    // Set before the window is built, so that whatever the window derives from the palette in its
    // constructor comes from the dark one.
    QApplication::setPalette(dark);
    QL_Main::Parts parts = testParts();
    QL_Main w(parts);
    // The status line is on the first tab and the window opens on the second; a label on a hidden
    // page would not be seen by the user.
    w.SSTab1->setCurrentIndex(0);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QImage shown = w.Label3->grab().toImage();
    // Put back before the pixels are judged, because a failed check returns at once and would
    // leave the dark palette to the tests after it.
    QApplication::setPalette(QPalette());
    int black = 0, white = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            // The background, 40 in each channel, has a grey of 40 and counts as neither. Text
            // drawn in black gives values near 0, and the theme's white would give 255; blended
            // edges fall in between.
            const int grey = qGray(shown.pixel(x, y));
            black += grey < 20;
            white += grey > 235;
        }
    // Some black pixels prove that text was drawn at all. No white one proves that the theme's
    // text colour was not used.
    QVERIFY2(black > 10 && white == 0,
             qPrintable(QStringLiteral("%1 black, %2 white").arg(black).arg(white)));
}

void TestMainWindow::longPortNamesCanBeRead()
{
    const QString longName =
        QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const int width = w_->C_Port->width();
    w_->addPorts({{longName, QStringLiteral("FT232R USB UART, FTDI, serial number A50285BI")}});
    QCOMPARE(w_->C_Port->width(), width); // the box keeps its size
    const int index = w_->C_Port->findText(longName);
    // findText() gives -1 for a missing entry, so this also proves that the name was added, and
    // added after COM1 to COM4.
    QVERIFY(index >= 4);
    QCOMPARE(w_->C_Port->itemData(index, Qt::ToolTipRole).toString(),
             QStringLiteral("FT232R USB UART, FTDI, serial number A50285BI"));
    // The list is as wide as its longest entry.
    w_->SSTab1->setCurrentIndex(1);
    w_->C_Port->showPopup();
    QAbstractItemView* list = w_->C_Port->view();
    QVERIFY(QTest::qWaitForWindowExposed(list->window()));
    // Measures the row itself, not the popup's frame: a list only as wide as the box would cut the
    // name off.
    QVERIFY2(list->visualRect(list->model()->index(index, 0)).width() >=
                 list->fontMetrics().horizontalAdvance(longName),
             qPrintable(QString::number(list->width())));
    w_->C_Port->hidePopup();
    // Whatever is in the box, chosen or typed, is its tooltip, whole.
    w_->C_Port->setCurrentIndex(index);
    QCOMPARE(w_->C_Port->toolTip(), longName);
    w_->C_Port->lineEdit()->clear();
    QTest::keyClicks(w_->C_Port->lineEdit(), QStringLiteral("/dev/ttyUSB7"));
    QCOMPARE(w_->C_Port->toolTip(), QStringLiteral("/dev/ttyUSB7"));
}

void TestMainWindow::portsAreListedWhenTheBoxIsUsed_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("text"); // in the box afterwards, where the way leaves it as it was
    QTest::newRow("clicked") << "click"
                             << "COM2";
    QTest::newRow("tabbed into") << "focus"
                                 << "COM2";
    QTest::newRow("typed into, all of it selected") << "type"
                                                    << "/dev/ttyS9";
    QTest::newRow("an arrow key pressed in it") << "down"
                                                << "";
    QTest::newRow("wheel turned over it") << "wheel"
                                          << "";
}

void TestMainWindow::portsAreListedWhenTheBoxIsUsed()
{
    QFETCH(QString, how);
    QFETCH(QString, text);
    const QString found = QStringLiteral("/dev/ttyUSB7");
    int listed = 0;
    QL_Main::Parts parts = testParts();
    // Counts the calls and returns one made-up port, so the result does not depend on the machine.
    // It refers to locals declared before the window, which are therefore still there when the
    // window is destroyed.
    parts.detectPorts = [&] {
        ++listed;
        return QList<portlist::Entry>{{found, QStringLiteral("FT232R USB UART")}};
    };
    QL_Main w(parts);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);
    // Lets events left over from showing and activating the window run first, so that a listing
    // set off by one of them would be counted.
    QCoreApplication::processEvents();
    // Started, shown and idle: nothing has asked the system for its ports.
    QCOMPARE(listed, 0);
    QCOMPARE(w.C_Port->findText(found), -1);

    QLineEdit* edit = w.C_Port->lineEdit();
    if (how == "click") {
        QTest::mouseClick(edit, Qt::LeftButton);
    } else if (how == "focus") {
        // EOF_Timeout comes just before C_Port in the tab order, as focusOrder() checks, so one
        // Tab from it enters the box.
        w.EOF_Timeout->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_VERIFY(edit->hasFocus());
    } else if (how == "type") {
        // The first key replaces the selected COM2. If listing the ports at that moment lost the
        // selection, the old text would remain beside the new, and the comparison below would
        // fail.
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("/dev/ttyS9"));
    } else if (how == "down") {
        w.C_Port->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(w.C_Port, Qt::Key_Down);
    } else {
        // An angle of -120 is one notch of an ordinary wheel, turned towards the user. The event
        // is sent straight to the box and handled before sendEvent() returns, so it can live on
        // the stack.
        QWheelEvent wheel(QPointF(5, 5), w.C_Port->mapToGlobal(QPointF(5, 5)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.C_Port, &wheel);
    }
    QCOMPARE(listed, 1);
    const int index = w.C_Port->findText(found);
    QVERIFY(index >= 4);
    QCOMPARE(w.C_Port->itemData(index, Qt::ToolTipRole).toString(),
             QStringLiteral("FT232R USB UART"));
    if (!text.isEmpty())
        QCOMPARE(edit->text(), text);
    // Once is enough: using the box again asks nothing more of the system.
    w.C_Port->showPopup();
    QTest::keyClick(w.C_Port->view(), Qt::Key_Escape);
    QTest::mouseClick(edit, Qt::LeftButton);
    QCOMPARE(listed, 1);
}

void TestMainWindow::stableNamesOfUsbAdapters()
{
    // A by-id folder with links to two detected ports and one to a port that is not there.
    QTemporaryDir dir;
    const QString dev = dir.filePath(QStringLiteral("dev"));
    const QString byId = dir.filePath(QStringLiteral("by-id"));
    QVERIFY(QDir().mkpath(dev) && QDir().mkpath(byId));
    // Empty ordinary files stand in for the devices. ttyUSB9 gets one too, so its link does
    // resolve; it must be left out because no port in the list has that location.
    for (const char* name : {"ttyUSB0", "ttyACM0", "ttyUSB9"})
        QVERIFY(writeFile(dev + QLatin1Char('/') + QLatin1String(name), ""));
    QVERIFY(QFile::link(dev + "/ttyUSB0", byId + "/usb-FTDI_FT232R-if00-port0"));
    QVERIFY(QFile::link(dev + "/ttyACM0", byId + "/usb-Arduino_Uno_1234-if00"));
    QVERIFY(QFile::link(dev + "/ttyUSB9", byId + "/usb-gone-if00"));
    const QList<portlist::Port> ports{
        {dev + "/ttyUSB0", "FT232R USB UART", "FTDI", "A50285BI"},
        {dev + "/ttyACM0", "Arduino Uno", "Arduino Uno", ""},
        {dev + "/ttyS0", "", "", ""},
    };
    const QList<portlist::Entry> got = portlist::entries(ports, byId);
    QStringList texts, tips;
    for (const auto& e : got) {
        texts << e.text;
        tips << e.toolTip;
    }
    // The ports come first in the order given, then the links by name: the ttyACM0 link precedes
    // the ttyUSB0 one although their ports are the other way round. ttyS0 has no link and appears
    // once.
    QCOMPARE(texts, (QStringList{dev + "/ttyUSB0", dev + "/ttyACM0", dev + "/ttyS0",
                                 byId + "/usb-Arduino_Uno_1234-if00",
                                 byId + "/usb-FTDI_FT232R-if00-port0"}));
    // The details are joined with commas and empty ones left out. Where description and maker are
    // the same, as for ttyACM0, the text is said once. A link's tip adds the device it leads to in
    // brackets.
    QCOMPARE(tips,
             (QStringList{"FT232R USB UART, FTDI, serial number A50285BI", "Arduino Uno", "",
                          "Arduino Uno (" + dev + "/ttyACM0)",
                          "FT232R USB UART, FTDI, serial number A50285BI (" + dev + "/ttyUSB0)"}));
}

void TestMainWindow::soleAdapter()
{
    // The one port a user who names none means: the single USB or ACM adapter, never a port
    // of the machine itself, which may be its console.
    auto port = [](const char* location, bool usb = false) {
        portlist::Port p;
        p.location = QLatin1String(location);
        p.usb = usb;
        return p;
    };
    // usb and acm leave the flag false, so they have to be recognised by their names; other has a
    // plain serial name and counts only through its flag.
    const portlist::Port serial = port("/dev/ttyS0"), usb = port("/dev/ttyUSB0"),
                         acm = port("/dev/ttyACM0"), other = port("/dev/ttyS4", true);
    using Ports = QList<portlist::Port>;
    // Two adapters give no answer, not the first of them, while ports of the machine itself
    // neither count nor get in the way.
    const QList<QPair<Ports, QString>> cases{
        {Ports{}, ""},
        {Ports{serial}, ""},
        {Ports{serial, usb}, "/dev/ttyUSB0"},
        {Ports{acm, serial}, "/dev/ttyACM0"},
        {Ports{usb, acm}, ""},
        {Ports{serial, other}, "/dev/ttyS4"},
    };
    for (const auto& [ports, chosen] : cases) {
        const auto got = portlist::soleAdapter(ports);
        // No choice is compared as an empty string, which no port in the table has as its
        // location.
        QCOMPARE(got ? got->location : QString(), chosen);
    }
}

void TestMainWindow::temporaryFileLocation()
{
    // One folder named after the program in the user's cache, as the README says.
    QTemporaryDir cache;
    const QByteArray before = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    // Both names are set because a standard cache path may contain each of them; the expected path
    // has the folder once, not quayline/quayline.
    QCoreApplication::setOrganizationName(QStringLiteral("quayline"));
    QCoreApplication::setApplicationName(QStringLiteral("quayline"));
    const QString path = tempfile::defaultPath();
    // Put back before the comparison, which returns at once if it fails.
    qputenv("XDG_CACHE_HOME", before);
    QCOMPARE(path, cache.path() + QStringLiteral("/quayline/qlrecv.tmp"));
    const QString readme =
        QString::fromUtf8(readAll(QStringLiteral(QUAYLINE_SOURCE_DIR "/README.md")));
    // The README gives the path for a user without XDG_CACHE_HOME, where the cache folder is
    // ~/.cache; the part after it must agree with the path above.
    QVERIFY(readme.contains(QStringLiteral("`~/.cache/quayline/qlrecv.tmp`")));
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // With the default, closing the last window would end the event loop by itself, and
    // closingEndsTheProgram() would pass whatever the window did.
    QApplication::setQuitOnLastWindowClosed(false);
    TestMainWindow test;
    // The result is the number of failed tests, so the process ends with 0 only when none failed.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainwindow.moc"
