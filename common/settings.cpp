#include "common/settings.h"

#include "common/system.h"

#include <QRegularExpression>

#include <cstdlib>

namespace settings
{

namespace
{

// The number after "COM" (any case), with \\.\ before it as Windows names its ports; -1 when
// the text is not of that form, 0 for a number that does not fit.
int comNumber(QStringView t)
{
    if (t.startsWith(QLatin1String("\\\\.\\")))
        t = t.mid(4);
    if (!t.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) || t.size() == 3)
        return -1;
    for (const QChar c : t.mid(3))
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    bool ok = false;
    const int n = t.mid(3).toInt(&ok);
    return ok ? n : 0;
}

// A bare device name as the system lists them (tty*, cu.*, rfcomm*): letters, digits, "_",
// "." and "-" only, and nothing that could climb out of /dev.
bool isBareDevice(QStringView t)
{
    if (!(t.startsWith(QLatin1String("tty")) || t.startsWith(QLatin1String("cu.")) ||
          t.startsWith(QLatin1String("rfcomm"))) ||
        t.contains(QLatin1String("..")))
        return false;
    for (const QChar c : t)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_') &&
            c != QLatin1Char('.') && c != QLatin1Char('-'))
            return false;
    return true;
}

} // namespace

// Read by hand rather than by regular expression: quayline-recv reads a port at every start,
// and compiling a pattern costs more than the rest of its start-up.
PortChoice portFromText(const QString& text)
{
    const QString t = text.trimmed();
    if (const int n = comNumber(t); n >= 0)
        return {n, {}};
    if (t.startsWith(QLatin1Char('/')))
        return {0, t};
    if (isBareDevice(t))
        return {0, QStringLiteral("/dev/") + t};
    return {};
}

QString devicePath(const PortChoice& choice)
{
    if (!choice.device.isEmpty())
        return choice.device;
    if (choice.number < 1)
        return {};
    return common::system::numberedPort(choice.number);
}

double timeoutFromText(const QString& text)
{
    QString t = text;
    t.remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
    // The longest prefix that reads as a decimal number, with an optional exponent.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?"));
    const auto m = number.match(t);
    if (!m.hasMatch())
        return 0.0;
    // strtod rather than toDouble: an overflowing text reads as infinity, not as 0.
    return std::strtod(m.captured(0).toLatin1().constData(), nullptr);
}

QString lineSettings(const QString& baudText)
{
    return baudText + QStringLiteral(",N,8,1");
}

} // namespace settings
