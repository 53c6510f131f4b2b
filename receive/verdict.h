#pragma once

#include "check/filecheck.h"
#include "serial/linecounts.h"

#include <QString>
#include <QStringList>

#include <optional>

// What a received file is, told from what is known of it once it has ended. The window,
// quayline-recv and a series judge every file by this one rule, so that they never disagree
// about the same bytes.
namespace verdict
{

struct Facts {
    filecheck::Report report;  // its check's
    qint64 bytes = 0;          // in the file
    qint64 announcedSize = -1; // the size it was announced with; -1 for none
    qint64 got = 0;            // taken from the line for it, an announcement included
    // What the port counted while it came; nothing when the port keeps no counts.
    std::optional<LineCounts> lineErrors;
    // All the port counted while it came, its marks wherever they are, which is what tells
    // bytes read elsewhere; by default lineErrors.
    std::optional<LineCounts> counted;
    // Bytes another program read from the port meanwhile; by default what the counts say of got.
    std::optional<qint64> elsewhere;
    // Why its check was skipped or cannot be made, as said in place of the check's summary;
    // empty when it was checked.
    QString notChecked;
    // Its size is not the announced one: what the user is told of that, as the way it ended
    // explains it; empty for the check's own warning.
    QString sizeWarning;
};

struct Verdict {
    // The check's, with the announced size over what the format says of its length.
    filecheck::Report report;
    bool asAnnounced = false;   // announced with its size, and that many bytes came
    bool hasLineErrors = false; // the port counted errors while it came
    qint64 elsewhere = 0;       // bytes another program read
    // "complete, 1,024 bytes as announced; ZIP archive, complete; line errors: 3 framing errors"
    QString summary;
    // What is wrong and what to do about it, one for each fault; none when all is well.
    QStringList warnings;
    // Incomplete, damaged, line errors or bytes read elsewhere: the user is warned, and
    // quayline-recv exits 4.
    bool suspect = false;
};

Verdict judge(const Facts& facts);

} // namespace verdict
