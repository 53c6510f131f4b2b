#pragma once

#include <QString>

// The texts of the statistics window.
namespace numbertext
{

// One leading space for a value that is not negative (a minus sign otherwise), then plain
// decimal notation with at most 15 significant digits and no trailing zeros: 5 gives " 5".
QString numberText(double value);

// "File Size : 3000 Bytes ( 2.9296875 Kb)"; "<1" stands for sizes under 1024 bytes.
QString fileSizeText(const QString& countText);

// "Time Taken : 1m 15s"; there is no hour field.
QString timeTakenText(qint64 elapsedSeconds);

} // namespace numbertext
