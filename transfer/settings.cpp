#include "transfer/settings.h"

#include <QRegularExpression>

#include <cstdlib>

namespace settings
{

PortChoice portFromText(const QString& text)
{
    const QString t = text.trimmed();
    // "COM2", and \\.\COM12 as Windows names its ports.
    static const QRegularExpression com(QStringLiteral(R"(^(?:\\\\\.\\)?COM([0-9]+)$)"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (const auto m = com.match(t); m.hasMatch()) {
        bool ok = false;
        const int n = m.captured(1).toInt(&ok);
        return {ok ? n : 0, {}};
    }
    if (t.startsWith(QLatin1Char('/')))
        return {0, t};
    // A bare device name as the system lists them; nothing that could climb out of /dev.
    static const QRegularExpression bare(QStringLiteral("^(tty|cu\\.|rfcomm)[A-Za-z0-9_.-]*$"));
    if (bare.match(t).hasMatch() && !t.contains(QStringLiteral("..")))
        return {0, QStringLiteral("/dev/") + t};
    return {};
}

QString devicePath(const PortChoice& choice)
{
    if (!choice.device.isEmpty())
        return choice.device;
    if (choice.number < 1)
        return {};
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(choice.number);
#else
    return QStringLiteral("/dev/ttyS%1").arg(choice.number - 1);
#endif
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
