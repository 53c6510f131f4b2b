#include "window/numbertext.h"

#include <charconv>
#include <cmath>

namespace numbertext
{

QString numberText(double value)
{
    // Round to 15 significant digits first, then print the shortest plain form of the result.
    const double rounded = QString::number(value, 'g', 15).toDouble();
    char buf[400];
    const auto r =
        std::to_chars(buf, buf + sizeof buf, std::fabs(rounded), std::chars_format::fixed);
    const QString digits = QString::fromLatin1(buf, int(r.ptr - buf));
    return (rounded < 0 ? QStringLiteral("-") : QStringLiteral(" ")) + digits;
}

QString fileSizeText(const QString& countText)
{
    const double bytes = countText.toDouble();
    const QString kb = bytes < 1024 ? QStringLiteral("<1") : numberText(bytes / 1024.0);
    return QStringLiteral("File Size : ") + countText + QStringLiteral(" Bytes (") + kb +
           QStringLiteral(" Kb)");
}

QString timeTakenText(qint64 elapsedSeconds)
{
    // Rounded down, also for a negative count, so minutes and seconds always add up.
    const qint64 minutes =
        elapsedSeconds >= 0 ? elapsedSeconds / 60 : -((59 - elapsedSeconds) / 60);
    const qint64 seconds = elapsedSeconds - 60 * minutes;
    return QStringLiteral("Time Taken :") + numberText(double(minutes)) + QStringLiteral("m") +
           numberText(double(seconds)) + QStringLiteral("s");
}

} // namespace numbertext
