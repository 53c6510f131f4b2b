// The rules that read the settings texts, and the texts of the statistics window.
#include "common/settings.h"
#include "receive/receiver.h"
#include "receive/texts.h"
#include "serial/serial.h"
#include "window/numbertext.h"

#include <QtTest>

// Table-driven checks of how typed settings are read and how result and advice texts are worded.
// Qt Test calls each private slot as a test, first running the slot of the same name ending in
// _data, whose rows are then fed one by one to the test through QFETCH. The slots without a table
// hold their cases in their own bodies. Nothing is kept in the object between tests, so their
// order does not matter.
class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void port_data();
    void port();
    void timeout_data();
    void timeout();
    void lineSettings_data();
    void lineSettings();
    void lineSettingsByValue();
    void resultTexts_data();
    void resultTexts();
    void numberText_data();
    void numberText();
    void roundsHalfToEven();
    void accessAdvice_data();
    void accessAdvice();
};

// The number column is 0 when the text gives no usable COM number, and the device column is empty
// when no device results. The two are independent: a device path has number 0 and still a device.
// COM ports count from 1 and ttyS devices from 0, so COM2 becomes /dev/ttyS1.
void TestSettings::port_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("device");
    QTest::newRow("COM2") << "COM2" << 2 << "/dev/ttyS1";
    QTest::newRow("any case") << "com7" << 7 << "/dev/ttyS6";
    QTest::newRow("two digits, blanks") << " COM10 " << 10 << "/dev/ttyS9";
    QTest::newRow("no number") << "COM" << 0 << "";
    QTest::newRow("port 0") << "COM0" << 0 << "";
    QTest::newRow("not a number") << "COMX" << 0 << "";
    QTest::newRow("empty") << "" << 0 << "";
    // 99999999999 does not fit a 32-bit int; the expected result is 0, not a wrapped or clipped
    // number.
    QTest::newRow("too large") << "COM99999999999" << 0 << "";
    QTest::newRow("device path") << "/dev/ttyUSB0" << 0 << "/dev/ttyUSB0";
    QTest::newRow("bare device") << "ttyACM0" << 0 << "/dev/ttyACM0";
    QTest::newRow("climbing out") << "../../etc/passwd" << 0 << "";
    // There is no slash here, unlike the row above, so the dots alone must be enough to refuse the
    // name.
    QTest::newRow("bare with dots") << "tty..x" << 0 << "";
    QTest::newRow("negative") << "COM-1" << 0 << "";
    // As Windows lists its ports.
    QTest::newRow("Windows name") << "\\\\.\\COM3" << 3 << "/dev/ttyS2";
    QTest::newRow("Windows name, two digits") << "\\\\.\\com12" << 12 << "/dev/ttyS11";
    QTest::newRow("Windows name, no number") << "\\\\.\\COM" << 0 << "";
    // After C++ escaping this text is \.\COM3. The prefix counts only when complete, so the COM3
    // at its end is not picked out.
    QTest::newRow("one backslash short") << "\\.\\COM3" << 0 << "";
}

void TestSettings::port()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    QFETCH(QString, device);
    const settings::PortChoice choice = settings::portFromText(text);
    QCOMPARE(choice.number, number);
#ifndef Q_OS_WIN
    // The expected devices are /dev names, so Windows builds compare only the number.
    QCOMPARE(settings::devicePath(choice), device);
#endif
}

// Blanks are dropped even between digits, and reading stops at the first character that cannot
// continue the number. Text without a leading number gives 0, but a negative number comes through
// unchanged, so a caller can receive -3.
void TestSettings::timeout_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("seconds");
    QTest::newRow("5") << "5" << 5.0;
    QTest::newRow("blanks") << " 7 " << 7.0;
    QTest::newRow("with words") << "7 seconds" << 7.0;
    QTest::newRow("no number") << "abc" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("negative") << "-3" << -3.0;
    QTest::newRow("fraction") << "2.5" << 2.5;
    QTest::newRow("blanks inside") << "1 0" << 10.0;
    QTest::newRow("exponent") << "1e2" << 100.0;
    // The leading 0 is read and the x ends the number, hence 0 and not 16.
    QTest::newRow("hex is not read") << "0x10" << 0.0;
    QTest::newRow("nan") << "nan" << 0.0;
    QTest::newRow("point first") << ".5" << 0.5;
}

void TestSettings::timeout()
{
    QFETCH(QString, text);
    QFETCH(double, seconds);
    QCOMPARE(settings::timeoutFromText(text), seconds);
}

// The test looks at the baud column only in valid rows, so the 0 in the others is a filler. Valid
// rows must all mean no parity, 8 data bits and one stop bit, because the test has those values
// fixed.
void TestSettings::lineSettings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("baud");
    QTest::newRow("19200") << settings::lineSettings("19200") << true << 19200;
    QTest::newRow("lower case") << "9600,n,8,1" << true << 9600;
    QTest::newRow("fast") << "230400,N,8,1" << true << 230400;
    QTest::newRow("no speed") << ",N,8,1" << false << 0;
    QTest::newRow("bad parity") << "9600,X,8,1" << false << 0;
    QTest::newRow("bad data bits") << "9600,N,9,1" << false << 0;
    QTest::newRow("missing part") << "9600,N,8" << false << 0;
}

void TestSettings::lineSettings()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, baud);
    SerialPort::LineSettings parsed;
    QCOMPARE(SerialPort::parseSettings(text, &parsed), valid);
    if (valid) {
        QCOMPARE(parsed.baud, baud);
        QCOMPARE(parsed.parity, SerialPort::NoParity);
        QCOMPARE(parsed.dataBits, 8);
        QCOMPARE(parsed.stopBits, SerialPort::OneStop);
    }
}

// quayline-recv sets the line up by value, the window by its text: the same line either way.
void TestSettings::lineSettingsByValue()
{
    SerialPort byValue, byText;
    SerialPort::LineSettings line;
    // Only the speed is assigned; the N,8,1 expected below comes from the defaults of
    // LineSettings.
    line.baud = 57600;
    byValue.setLineSettings(line);
    QVERIFY(byText.setSettings(settings::lineSettings("57600")));
    QCOMPARE(byValue.settings(), QStringLiteral("57600,N,8,1"));
    QCOMPARE(byText.settings(), byValue.settings());
    // A text it cannot read leaves the line as it was.
    QVERIFY(!byText.setSettings(QStringLiteral("9600,X,8,1")));
    // The refused text had a readable speed, 9600. Still finding 57600 shows that a bad text is
    // not applied in part.
    QCOMPARE(byText.settings(), QStringLiteral("57600,N,8,1"));
}

// The texts are built here, while the table is filled; the test itself only compares two strings.
void TestSettings::resultTexts_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    using namespace numbertext;
    QTest::newRow("700 bytes") << fileSizeText("700") << "File Size : 700 Bytes (<1 Kb)";
    QTest::newRow("1023 bytes") << fileSizeText("1023") << "File Size : 1023 Bytes (<1 Kb)";
    QTest::newRow("1024 bytes") << fileSizeText("1024") << "File Size : 1024 Bytes ( 1 Kb)";
    // 3000 / 1024 is exactly 2.9296875, so no rounding is involved.
    QTest::newRow("3000 bytes") << fileSizeText("3000") << "File Size : 3000 Bytes ( 2.9296875 Kb)";
    // 5368709120 is 5 * 1024^3, beyond 32 bits, so the size has to survive as a wider number;
    // divided by 1024 it gives 5242880.
    QTest::newRow("5 GiB") << fileSizeText("5368709120")
                           << "File Size : 5368709120 Bytes ( 5242880 Kb)";
    QTest::newRow("75 s") << timeTakenText(75) << "Time Taken : 1m 15s";
    QTest::newRow("0 s") << timeTakenText(0) << "Time Taken : 0m 0s";
    // Minutes are not carried into hours: 3600 / 60 stays 60m.
    QTest::newRow("3600 s") << timeTakenText(3600) << "Time Taken : 60m 0s";
}

void TestSettings::resultTexts()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

// A value that is not negative starts with a blank where the minus sign would stand. Fractions
// stop at 15 significant digits, and large whole numbers are written out in full instead of with
// an exponent.
void TestSettings::numberText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 5.0 << " 5";
    QTest::newRow("negative") << -2.5 << "-2.5";
    QTest::newRow("zero") << 0.0 << " 0";
    QTest::newRow("15 digits") << 1.0 / 3.0 << " 0.333333333333333";
    QTest::newRow("no exponent") << 1e16 << " 10000000000000000";
}

void TestSettings::numberText()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(numbertext::numberText(value), text);
}

void TestSettings::roundsHalfToEven()
{
    // The argument is in thousandths of a second. 100.5 lies midway and goes to the even 100,
    // where rounding half up would give 101; 101.5 goes to 102. One thousandth off the middle, the
    // nearer second wins.
    QCOMPARE(roundHalfEvenSeconds(100500), 100);
    QCOMPARE(roundHalfEvenSeconds(101500), 102);
    QCOMPARE(roundHalfEvenSeconds(101499), 101);
    QCOMPARE(roundHalfEvenSeconds(101501), 102);
    QCOMPARE(roundHalfEvenSeconds(0), 0);
}

// No application object is created, so the functions tested must not need one. The slots defined
// below still run, since the class already declares them.
QTEST_APPLESS_MAIN(TestSettings)
void TestSettings::accessAdvice_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("inGroup");
    QTest::addColumn<QString>("advice");
    QTest::newRow("a serial port, not in its group")
        << "root"
        << "dialout" << 0660 << false
        << "it is open to the group \"dialout\"; join it (sudo usermod -aG dialout $USER), then "
           "log out and in again";
    QTest::newRow("another distribution's group")
        << "root"
        << "uucp" << 0660 << false
        << "it is open to the group \"uucp\"; join it (sudo usermod -aG uucp $USER), then log "
           "out and in again";
    // Only the last input differs from the first row: membership alone switches the advice from
    // joining the group to logging in again.
    QTest::newRow("joined, not yet logged in again")
        << "root"
        << "dialout" << 0660 << true
        << "you are in its group \"dialout\", but not yet in this session; log out and in again "
           "(or start a shell with newgrp dialout)";
    // Mode 0600 gives the group no rights, so joining it would not help and the advice turns to a
    // udev rule.
    QTest::newRow("root's alone")
        << "root"
        << "root" << 0600 << false
        << "only root may use it (root:root, mode 0600); a udev rule can open it to a group such "
           "as \"dialout\", which you then join";
    // In 0620 the group digit is 2, write without read. That does not count as open to the group,
    // unlike the 6 in 0660.
    QTest::newRow("another user's terminal")
        << "alice"
        << "tty" << 0620 << false
        << "it belongs to alice alone (alice:tty, mode 0620), and only alice or root may use it";
}

void TestSettings::accessAdvice()
{
    QFETCH(QString, owner);
    QFETCH(QString, group);
    QFETCH(int, mode);
    QFETCH(bool, inGroup);
    QFETCH(QString, advice);
    // The mode travels through the table as int and is converted here, because brace
    // initialisation does not allow a narrowing int to unsigned.
    QCOMPARE(texts::accessAdvice(texts::DeviceAccess{owner, group, unsigned(mode), inGroup}),
             advice);
}

#include "tst_settings.moc"
