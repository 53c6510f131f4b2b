#pragma once

#include <QtGlobal>

#include <functional>

// Writes all size bytes into fd, as a blocking write would, whatever the descriptor was left as.
// A signal's EINTR is tried again; so is EAGAIN (a pipe or terminal left non-blocking by whoever
// passed it to us), once fd takes more. Returns 0, or the cause of the failure as an errno value:
// ENOSPC for a write that took nothing. wrote is told of each piece as it goes out, so a count
// kept with it is true while a write is held up, and after one that failed part way.
int writeAll(int fd, const char* data, qint64 size,
             const std::function<void(qint64 piece)>& wrote = nullptr);
