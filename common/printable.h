#pragma once

#include <QString>

// Text from outside (a name a sender announced, a file or a process anyone may have made) as it
// may be shown on a terminal: control characters, an escape sequence among them, as \xNN.
QString printable(const QString& text);
