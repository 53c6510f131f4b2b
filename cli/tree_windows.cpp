// A tree's folders on Windows, which has no openat: none are made yet (--tree is refused).
#include "cli/tree.h"

namespace tree
{

int openChild(int, const QString& name, QString*, bool* made, QString* error)
{
    *made = false;
    *error = QStringLiteral("%1: folders are not made on Windows").arg(name);
    return -1;
}

bool writeNew(int, const QString& name, const QByteArray&, QString* error)
{
    *error = QStringLiteral("%1 is not made on Windows").arg(name);
    return false;
}

bool setTime(int, const QDateTime&)
{
    return false;
}

bool setComment(int, const QByteArray&)
{
    return false;
}

} // namespace tree
