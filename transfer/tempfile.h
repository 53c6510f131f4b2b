#pragma once

#include <QString>

class QFile;

namespace tempfile {

// "qlrecv.tmp" in Quayline's own per-user cache folder.
QString defaultPath();

// Creates the file empty (or empties it) for writing, readable by its owner only. A link at
// that name is never followed. The folder is created owner-only when it is missing.
bool create(QFile& file, const QString& path, QString* error);

// The same, in a folder that must exist already.
bool createPrivate(QFile& file, const QString& path, QString* error);

} // namespace tempfile
