#pragma once

#include <QString>

namespace savefile
{

// Copies from to to, replacing an existing file there, but never leaving a half-written one:
// the copy is written beside the target, flushed to disk and renamed over it. On failure the
// target is as it was and *error says why.
bool copyReplacing(const QString& from, const QString& to, QString* error);

} // namespace savefile
