#pragma once

#include <QString>

class OutputFile;

// Where quayline-recv writes the file, decided before the port is opened so that a name that
// cannot work fails at once, not after the whole transfer.
//
// - "-": standard output.
// - An existing file that is not an ordinary one (a character device, a FIFO, /dev/stdout) is
//   written straight into, as "cat > NAME" would: no ".part" and no rename.
// - Otherwise the bytes go into NAME.part, always a new file, renamed over NAME when the file is
//   complete. A link at NAME is followed: the file it names is replaced and the link stays.
class Destination
{
public:
    enum class Kind { StandardOutput, Straight, Replace };

    // False, with *error, when the name cannot be used.
    bool plan(const QString& name, QString* error);

    Kind kind() const { return kind_; }
    QString name() const { return name_; }
    // The file replaced at the end (links resolved), and the one written meanwhile.
    QString target() const { return target_; }
    QString part() const { return target_ + QStringLiteral(".part"); }
    // Where the bytes are while the transfer runs: the ".part", or the name itself.
    QString writtenTo() const;

    Destination() = default;
    ~Destination();
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // Opens the place the bytes go; a FIFO without a reader is reported, never waited on.
    bool open(OutputFile& file, QString* error);
    // Standard output that is an empty file ("PORT > file"), open for reading, so the file can
    // be checked as one named by -o is; -1 when the output cannot be read back, and
    // uncheckable() says why.
    int checkDescriptor() const { return checkFd_; }
    QString uncheckable() const { return uncheckable_; }
    // After a complete transfer: gives the file the mode, owner and group it would have had from
    // "cat > NAME" and renames it into place. The file must still be open.
    bool commit(OutputFile& file, QString* error) const;
    // After a transfer that kept nothing: the ".part" goes. True when it was removed.
    bool discardIfEmpty(const OutputFile& file) const;

private:
    // A name other than "-", on this system (output_unix.cpp, output_windows.cpp).
    bool planFile(const QString& name, QString* error);
    // Standard output made ready for the file's bytes, and whether it can be read back said.
    bool prepareStandardOutput(QString* error);
    bool openStraight(OutputFile& file, QString* error);
    // The ".part", always a new file: open, or false with *error.
    bool openPart(OutputFile& file, QString* error);
    // The new ".part"'s descriptor; -1 with *error.
    int createPart(QString* error) const;
    // Before the file is finished: the mode, owner and group it is to have.
    bool settleMode(OutputFile& file, QString* error) const;
    // The ".part" renamed over the target; false with *why.
    bool renameOverTarget(QString* why) const;

    Kind kind_ = Kind::StandardOutput;
    QString name_;
    QString target_;
    unsigned mode_ = 0644;
    // The owner and group of the file replaced, which the new one keeps; -1 for a new file.
    long long owner_ = -1, group_ = -1;
    int checkFd_ = -1;
    QString uncheckable_;
};
