// The main window as a user meets it when the program starts.
#include "support/fakes.h"
#include "transfer/ql_main.h"
#include "transfer/tabset.h"
#include "common/twips.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QtTest>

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

private:
    RecordingMessages messages_;
    QL_Main* w_ = nullptr;
};

void TestMainWindow::init()
{
    QL_Main::Parts parts;
    parts.tempPath = QDir::temp().filePath(QStringLiteral("quayline-mainwindow-test.tmp"));
    parts.messages = &messages_;
    w_ = new QL_Main(parts);
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_));
}

void TestMainWindow::cleanup()
{
    delete w_;
    w_ = nullptr;
}

void TestMainWindow::startsWithItsDefaults()
{
    QCOMPARE(w_->windowTitle(), QStringLiteral("Quayline V2.07.95"));
    QCOMPARE(w_->SSTab1->count(), 3);
    QCOMPARE(w_->SSTab1->tabText(0), QStringLiteral("Transfer"));
    QCOMPARE(w_->SSTab1->tabText(1), QStringLiteral("Settings"));
    QCOMPARE(w_->SSTab1->tabText(2), QStringLiteral("About"));
    QCOMPARE(w_->SSTab1->currentIndex(), 1);
    QCOMPARE(w_->C_Port->currentText(), QStringLiteral("COM2"));
    QCOMPARE(w_->EOF_Timeout->currentText(), QStringLiteral("5"));
    QVERIFY(w_->C_Port->isEditable());
    QVERIFY(w_->EOF_Timeout->isEditable());
    QStringList timeouts;
    for (int i = 0; i < w_->EOF_Timeout->count(); ++i)
        timeouts << w_->EOF_Timeout->itemText(i);
    QCOMPARE(timeouts, (QStringList{"10", "9", "8", "7", "6", "5", "4", "3", "2", "1"}));
    QStringList bauds;
    for (int i = 0; i < w_->List1->count(); ++i)
        bauds << w_->List1->item(i)->text();
    QCOMPARE(bauds, (QStringList{"19200", "9600", "4800", "2400"}));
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
    QVERIFY2(notice.size() > 220 && notice.size() < 340,
             qPrintable(QString::number(notice.size())));
    // Fixed border, close button but no minimise or maximise.
    QCOMPARE(w_->minimumSize(), w_->maximumSize());
    QVERIFY(w_->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(w_->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w_->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!w_->windowIcon().isNull());
}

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
    auto* control = w_->findChild<QWidget*>(name);
    QVERIFY(control);
    QVERIFY(w_->SSTab1->page(tab)->isAncestorOf(control));
    if (!text.isEmpty()) {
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
        QCOMPARE(control->isVisible(), i == tab);
    }
}

void TestMainWindow::geometryIsInTwips()
{
    QCOMPARE(w_->size(), twips::rect(0, 0, 4710, 2055).size());
    QCOMPARE(w_->Command1->geometry(), twips::rect(1560, 600, 1695, 375));
    QCOMPARE(w_->Label3->geometry(), twips::rect(120, 360, 3735, 195));
    QCOMPARE(w_->EOF_Timeout->geometry(), twips::rect(480, 1080, 1455, 315));
    // Controls on a tab are placed relative to the tab set.
    QCOMPARE(w_->Frame1->mapTo(w_->SSTab1, QPoint(0, 0)), twips::rect(120, 360, 0, 0).topLeft());
}

void TestMainWindow::focusOrder()
{
    QTRY_VERIFY(w_->SSTab1->tabBar()->hasFocus());
    // The named control that has the focus; an editable combo box's line edit stands for it.
    auto focused = [] {
        QWidget* f = QApplication::focusWidget();
        while (f && f->objectName().isEmpty())
            f = f->parentWidget();
        return f ? f->objectName() : QString();
    };
    auto tabThrough = [&](int count) {
        QStringList order;
        for (int i = 0; i < count; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << focused();
        }
        return order;
    };
    QCOMPARE(tabThrough(3), (QStringList{"List1", "EOF_Timeout", "C_Port"}));
    w_->SSTab1->setCurrentIndex(0);
    w_->SSTab1->tabBar()->setFocus();
    QCOMPARE(tabThrough(1), QStringList{"Command1"});
}

void TestMainWindow::oneBaudRateStaysSelected()
{
    w_->List1->item(3)->setSelected(true);
    QCOMPARE(w_->List1->selectedItems().size(), 1);
    QCOMPARE(w_->List1->selectedItems().first()->text(), QStringLiteral("2400"));
    w_->List1->clearSelection();
    QCOMPARE(w_->List1->selectedItems().size(), 1);
    QCOMPARE(w_->List1->selectedItems().first()->text(), QStringLiteral("2400"));
}

void TestMainWindow::portListStartsWithCom1To4()
{
    QStringList ports;
    for (int i = 0; i < w_->C_Port->count(); ++i)
        ports << w_->C_Port->itemText(i);
    QCOMPARE(ports.mid(0, 4), (QStringList{"COM1", "COM2", "COM3", "COM4"}));
    QCOMPARE(ports.removeDuplicates(), 0);
}

void TestMainWindow::closingEndsTheProgram()
{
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

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainwindow.moc"
