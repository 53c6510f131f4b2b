#pragma once

#include <QRect>

// The windows are laid out in twips, 1440 to the inch: 15 to a pixel at 96 dpi, scaled with
// the screen's logical dpi.
namespace twips
{

int toPixels(int twips);
QRect rect(int left, int top, int width, int height);

} // namespace twips
