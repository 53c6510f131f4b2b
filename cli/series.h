#pragma once

#include "check/checkahead.h"
#include "check/checkrun.h"
#include "cli/folder.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "serial/linecounts.h"

#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tree
{
class Builder;
}
namespace verdict
{
struct Verdict;
}
class Clock;
class OutputFile;
class SerialPort;
class TransferSession;

namespace recv
{

// quayline-recv -d: one file after another into a folder, each ended by the quiet line as a
// single file is, and the receiver waiting for the next. Each file is written into a numbered
// ".part" of its own and, once checked, renamed to its announced name or to its number with
// the extension of its format; no file in the folder is ever replaced. The port stays open
// between files, so the next file's first bytes are not lost while one is put away.
class Series : public QObject
{
    Q_OBJECT
public:
    // As the options say: their -d folder, --names, -q, -t, -w, --stall, --tree and --uaem.
    // onTerminal: progress lines, rewritten in place.
    Series(SerialPort& serial, const Clock& clock, const Options& options, bool onTerminal,
           QObject* parent = nullptr);
    ~Series() override;

    // False, with *error, when the folder cannot take the files; a folder that is missing, in a
    // parent that is there, is made (*made then says so). The folder is opened once by start();
    // from then on its path is only for messages.
    static bool checkFolder(const QString& folder, QString* error, bool* made = nullptr);

    // Where the line's error counts come from, from the next file on; null for the port's own.
    // Injected so tests can make a line report breaks and errors.
    void setLineCounters(LineCounterSource* counters) { counters_ = counters; }
    // Waits for the first file; ended() comes when the series is over.
    void start();
    // For a signal: nothing more is read from the port, but every byte already read goes into
    // its file, and every file that is whole by its announced size gets its name, unchecked;
    // the file the bytes end in is kept as its ".part", as a single file's is. Files still
    // waiting for their checks are named at once, their checks skipped.
    void interrupt(int signal);

signals:
    void ended(int exitCode);

private:
    // A file received, waiting for its check and its name.
    struct Arrived {
        int number = 0;
        QString part;                   // its name in the folder while it comes
        std::shared_ptr<Descriptor> fd; // the file itself, open for reading
        // Its members decoded as they came, for the check to take as done.
        std::shared_ptr<filecheck::Ahead> ahead;
        QString announced; // as sent, in UTF-8
        bool wasAnnounced = false;
        qint64 announcedSize = -1; // QUAYLINE-FILE's, -1 for none
        QByteArray noise;          // stray bytes before its announcement, set aside
        qint64 headLength = 0;     // of its announcement, the noise included
        qint64 carried = 0;        // its first bytes, which came with the file before it
        // How it ended: at a quiet line; at the --stall wait, its rest awaited; at the next
        // announcement after a pause inside it; at the next announcement right after its last
        // byte; or at one found among its bytes when what followed its last byte was none.
        enum class End { Quiet, Stall, AfterPause, InStep, Found } end = End::Quiet;
        qint64 bytes = 0;    // in the file
        qint64 received = 0; // from the line, the announcement included
        qint64 dataSpanMs = 0;
        QByteArray sha;
        std::optional<LineCounts> lineErrors; // those in its bytes
        std::optional<LineCounts> counted;    // all the port counted while it came
        qint64 elsewhere = 0;
    };

    // carried: the file's first bytes, which came with the file before it.
    bool beginFile(const QByteArray& carried = {});
    // The next file's .part, under the first number free: its descriptor, or -1 once the
    // series has been ended for want of one.
    int createPart();
    // With --names: the file coming in may begin with its announcement.
    void takeAnnouncements();
    // A file announced with its size is whole, or a new announcement cut it short.
    void onFileEnded();
    // The file coming in was announced with its size and has not all arrived.
    bool awaitingRest() const;
    // The session's waits for what the series is at: a file announced with its size ends at
    // its last byte, a pause inside it awaited for the stall time, not taken for its end; after
    // a signal, every byte is in already. Set again whenever that may change: before a file
    // begins, as its bytes are written, and at the signal.
    void setWaits();
    // What follows the last byte of a file announced with its size: the next announcement, or
    // not (see OutputFile::setAfterLimit).
    qint64 afterLimit(QByteArrayView next, bool atEnd);
    // When what followed was not, the file's bytes are searched for the announcement that
    // follows it (lines its bytes were lost in or added to), and the file is cut there once
    // one holds together: the next announcement, or the line's end, exactly where its size
    // says. atEnd: the line has ended.
    void seek(bool atEnd);
    // The announcements among the bytes of the file coming in not yet looked through, fd open
    // on it and size bytes written.
    void findCandidates(int fd, qint64 size);
    // Once the file has ended at an announcement found among its bytes: it keeps the bytes up
    // to it, and the rest are returned, the next file's.
    QByteArray cutAtFound();
    // Where the bytes of file are now, for a message: its .part when that is still the file,
    // else a new name it is put under.
    QString keptAs(const Arrived& file);
    // The folder's whereabouts, said once when it has been moved or removed.
    void noticeMoved();
    // An announcement waiting for its file, once the series is over: an empty file.
    void settlePending();
    // Bytes another program read over the files since the line was last quiet.
    qint64 reckonRun();
    void noteRunAtEnd();
    // A file cut short after a name line alone: the announcement is dropped, its name added to
    // *message.
    void dropPending(QString* message);
    void onFinished(int outcome, const QString& detail);
    // The wait for a file's first byte ended with none.
    void endWithoutFile();
    // The file or the port failed (writeFailed: the file), detail saying how, after got bytes.
    void endFailed(bool writeFailed, const QString& detail, qint64 got);
    // The file just ended, checked and named through a descriptor of its own.
    void readThroughOwnDescriptor();
    // The line's marks in the file's own bytes; those past its end go on with carried.
    void placeMarks(const QByteArray& carried);
    // A name line alone names the next burst; the burst after one takes its name.
    void takePendingName();
    // The file just ended goes to its check, and the next one is begun.
    void queue(const QByteArray& carried);
    void checkNext();
    // checked: false when its check was skipped, for a signal.
    void put(const Arrived& file, const filecheck::Report& report, bool checked = true);
    // For a file whose size is not the announced one: what the way it ended says of that;
    // empty when the check's own warning says it.
    QString sizeWarning(const Arrived& file) const;
    // Into the tally.
    void count(const Arrived& file, const verdict::Verdict& v, bool wasChecked);
    // Named, in its folder: the name it is shown by, and what there is to say of it in *notes.
    QString place(const Arrived& file, const filecheck::Report& report, QStringList* notes);
    // Its line, its notes and its warnings.
    void tell(const Arrived& file, const QString& name, const verdict::Verdict& v,
              const QStringList& notes);
    // After a signal: the files waiting for a check are named without one.
    void putUnchecked();
    // After a signal, the file the bytes read end in: kept as its .part.
    void keepCut(qint64 bytes);
    // --tree and --uaem: a folder's own announcement, made with its time (true), and a file's
    // time, comment and sidecar once it is in place (cli/tree.h).
    bool putFolder(const Arrived& file);
    void keepDetails(const Arrived& file, const Folder& in, const QString& name,
                     QStringList* notes);
    // The series is over once the files already received are put away.
    void endWhenDone(int exitCode);
    int tallyCode() const;
    void printTally() const;
    QString partFor(int number) const;
    bool numberFree(int number);

    SerialPort& serial_;
    const Clock& clock_;
    const Options o_;
    const bool onTerminal_;
    std::unique_ptr<TransferSession> session_;
    std::unique_ptr<OutputFile> file_; // the file coming in
    Arrived current_;
    std::unique_ptr<ProgressLine> progress_;
    CheckRun check_;
    std::deque<Arrived> toCheck_; // front: the one being checked
    // The most files waiting for their checks before the next file is begun. Only a line far
    // faster than any serial one fills it (a pseudo-terminal flat out): a file's check takes a
    // few milliseconds, an archive's members having been decoded as they came.
    static constexpr size_t MaxBacklog = 16;
    std::optional<QByteArray> deferred_; // the next file's carried bytes, while it waits
    // A burst that was only a name line: the name of the next burst, unless another name line
    // or the end of the series comes first.
    std::optional<Arrived> pending_;
    Folder folder_;
    // The search for the announcement after a file whose last byte was followed by none.
    struct Candidate {
        qint64 at = 0;   // where its line begins, in the file coming in
        qint64 end = -1; // where the file it announces would end; -1 while its line is not all in
    };
    bool seeking_ = false;
    qint64 searched_ = 0; // bytes of the file looked through for announcements
    std::vector<Candidate> candidates_;
    std::optional<qint64> cutAt_;
    Arrived::End endedBy_ = Arrived::End::Quiet; // set as the file coming in ends
    std::unique_ptr<tree::Builder> tree_;        // with --tree
    // The port's counts and the bytes got over files that followed one another with no pause:
    // at a file's last byte the next one's first bytes may still be on their way, counted by
    // the port already, so bytes read by another program are reckoned once the line is quiet.
    std::optional<LineCounts> runCounts_;
    qint64 runGot_ = 0;
    // The breaks and errors marked in the next file's first bytes, which came with the file
    // before it: placed from the first of them.
    std::optional<LineCounts> carriedMarks_;
    LineCounterSource* counters_ = nullptr;
    bool movedSaid_ = false;
    int nextNumber_ = 1;
    std::set<int> numbersTaken_; // see numberFree()
    bool numbersListed_ = false;
    std::optional<int> endCode_; // set once the series is to end
    // The signal that ends the series: what was read is put away, and nothing more is read.
    std::optional<int> interruptedBy_;

    int files_ = 0, intact_ = 0, incomplete_ = 0, damaged_ = 0, unknown_ = 0, unchecked_ = 0;
    qint64 bytes_ = 0;
    bool anySuspect_ = false; // incomplete, damaged, line errors or bytes read elsewhere
};

} // namespace recv
