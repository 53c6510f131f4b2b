#include "window/system.h"

namespace window
{
namespace system
{

void keepOwnerAndMode(int, const QString&) {}

QString firstSaveFolder()
{
    return QStringLiteral("c:\\");
}

} // namespace system
} // namespace window
