// Where quayline-recv writes a single file, as every system does it; output_unix.cpp and
// output_windows.cpp hold the rest.
#include "cli/output.h"

#include "cli/system.h"
#include "receive/outputfile.h"

#include <QFile>

#include <unistd.h>

QString Destination::writtenTo() const
{
    switch (kind_) {
    case Kind::StandardOutput:
        return QStringLiteral("standard output");
    case Kind::Straight:
        return name_;
    case Kind::Replace:
        break;
    }
    return part();
}

bool Destination::plan(const QString& name, QString* error)
{
    name_ = name;
    if (name == QLatin1String("-")) {
        kind_ = Kind::StandardOutput;
        return true;
    }
    return planFile(name, error);
}

Destination::~Destination()
{
    if (checkFd_ >= 0)
        ::close(checkFd_);
}

bool Destination::open(OutputFile& file, QString* error)
{
    switch (kind_) {
    case Kind::StandardOutput: {
        if (!prepareStandardOutput(error))
            return false;
        // A pipe's reader may stop reading for a while: reception does not wait for it.
        const bool opened = file.openDescriptor(recv::system::StandardOutput, false);
        if (checkFd_ < 0)
            file.setWriteBehind(true);
        return opened;
    }
    case Kind::Straight:
        return openStraight(file, error);
    case Kind::Replace:
        break;
    }
    return openPart(file, error);
}

bool Destination::openPart(OutputFile& file, QString* error)
{
    const int fd = createPart(error);
    if (fd < 0)
        return false;
    return file.openDescriptor(fd);
}

bool Destination::commit(OutputFile& file, QString* error) const
{
    if (kind_ != Kind::Replace) {
        if (!file.finish()) {
            *error = QStringLiteral("%1: %2").arg(writtenTo(), file.errorString());
            return false;
        }
        return true;
    }
    if (!settleMode(file, error))
        return false;
    if (!file.finish()) {
        *error = QStringLiteral("%1: %2").arg(part(), file.errorString());
        return false;
    }
    if (QString why; !renameOverTarget(&why)) {
        *error = QStringLiteral("%1 could not be renamed to %2: %3").arg(part(), target_, why);
        return false;
    }
    return true;
}

bool Destination::discardIfEmpty(const OutputFile& file) const
{
    if (kind_ != Kind::Replace || file.written() > 0)
        return false;
    return QFile::remove(part());
}
