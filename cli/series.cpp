#include "cli/series.h"

#include "cli/amigadate.h"
#include "cli/names.h"
#include "cli/system.h"
#include "cli/texts.h"
#include "cli/tree.h"
#include "cli/uaem.h"
#include "common/endsignals.h"
#include "common/sha256.h"
#include "receive/clock.h"
#include "receive/outputfile.h"
#include "receive/session.h"
#include "receive/verdict.h"
#include "serial/serial.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recv
{
namespace
{

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// After a signal every byte there is to take has been read already: a file ends where they do,
// and the next one is not waited for.
constexpr double AfterSignalS = 0.001;

QByteArray hashOf(int fd, qint64 size)
{
    Sha256 hash;
    constexpr qint64 Piece = 1 << 20;
    for (qint64 at = 0; at < size; at += Piece) {
        const QByteArray piece = system::readAt(fd, at, std::min(Piece, size - at));
        hash.add(piece.constData(), piece.size());
        if (piece.size() < std::min(Piece, size - at))
            break;
    }
    return hash.hex();
}

// "\x00\xff": stray bytes as they may be shown.
QString shownBytes(const QByteArray& bytes)
{
    QString text;
    for (const char c : bytes)
        text += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    return text;
}

// A candidate this far from where the file should have ended is taken at the line's end
// even when the file it announces is cut short there.
constexpr qint64 NearEnd = 64;

// Whether an announcement begins within NearEnd bytes of end in the file open at fd, or the
// line ended as near: the file that ends there was damaged too, but the line kept step. -1
// while the bytes that would tell are still to come.
int endsNearAnnouncement(int fd, qint64 end, qint64 size, bool atEnd)
{
    if (atEnd && std::abs(size - end) <= NearEnd)
        return 1;
    const QByteArray word(names::SizedAnnouncement);
    const qint64 from = std::max<qint64>(0, end - NearEnd);
    const QByteArray window =
        system::readAt(fd, from, std::min(size, end + NearEnd + names::MaxAnnouncement) - from);
    for (qsizetype i = window.indexOf(word); i >= 0 && from + i <= end + NearEnd;
         i = window.indexOf(word, i + 1)) {
        const names::Head head = names::readHead(QByteArrayView(window).sliced(i), atEnd);
        if (head.kind == names::Head::NeedMore)
            return -1;
        if (head.kind == names::Head::Named && head.size >= 0)
            return 1;
    }
    return !atEnd && size < end + NearEnd + word.size() ? -1 : 0;
}

} // namespace

Series::Series(SerialPort& serial, const Clock& clock, const Options& options, bool onTerminal,
               QObject* parent)
    : QObject(parent), serial_(serial), clock_(clock), o_(options), onTerminal_(onTerminal)
{
    session_ = std::make_unique<TransferSession>(serial_, clock_);
    // After a pause inside a file announced with its size, a burst that begins with an
    // announcement means bytes were lost on the line: that file ends there, incomplete, and the
    // announced one begins.
    session_->setQuietNotice(qint64(o_.timeout * 1000));
    connect(session_.get(), &TransferSession::quietNoticed, this, [this] {
        if (!awaitingRest() || interruptedBy_ || file_->holdingHead())
            return;
        file_->setHeadTaker(
            [this](QByteArrayView held, bool atEnd) -> qint64 {
                const names::Head head = names::readHeadAfterNoise(held, atEnd);
                if (head.kind == names::Head::NeedMore)
                    return -1;
                if (head.kind != names::Head::Named)
                    return 0;
                endedBy_ = Arrived::End::AfterPause;
                return OutputFile::Divert;
            },
            names::MaxAnnouncement);
    });
    connect(session_.get(), &TransferSession::progress, this, [this] {
        setWaits(); // the bytes written may be the rest of a file announced with its size
        if (seeking_)
            seek(false);
    });
    session_->setKeepPortOpen(true);
    progress_ = std::make_unique<ProgressLine>(*session_, serial_, clock_, o_);
    progress_->setStall([this] { return awaitingRest(); });
    progress_->setBytes([this] { return file_ ? file_->bodyBytes() : 0; });
    if (onTerminal_)
        connect(session_.get(), &TransferSession::receivingStarted, this,
                [this] { progress_->start(); });
    connect(session_.get(), &TransferSession::finished, this,
            [this](TransferSession::Outcome outcome, const QString& detail) {
                onFinished(int(outcome), detail);
            });
    connect(&check_, &CheckRun::done, this, [this](const filecheck::Report& report) {
        const Arrived file = std::move(toCheck_.front());
        toCheck_.pop_front();
        put(file, report);
        checkNext();
        // A file that waited for room in the backlog begins now; its bytes waited in the port.
        if (deferred_ && !endCode_ && toCheck_.size() < MaxBacklog)
            beginFile(*std::exchange(deferred_, std::nullopt));
    });
}

Series::~Series() = default;

bool Series::checkFolder(const QString& folder, QString* error, bool* made)
{
    struct stat st {
    };
    if (made)
        *made = false;
    if (::stat(encoded(folder).constData(), &st) != 0 && errno == ENOENT) {
        // The folder's last part is made, as mkdir would (the umask decides its mode); a
        // missing parent is more likely a typing error than a wish for a new tree.
        const QString parent = QFileInfo(QDir::cleanPath(folder)).path();
        if (!QFileInfo(parent).isDir()) {
            *error = QStringLiteral("the folder %1 does not exist").arg(parent);
            return false;
        }
        if (!QDir().mkdir(folder)) {
            *error =
                QStringLiteral("the folder %1 does not exist and cannot be made there").arg(folder);
            return false;
        }
        if (made)
            *made = true;
    }
    if (::stat(encoded(folder).constData(), &st) != 0) {
        *error = errno == ENOENT ? QStringLiteral("the folder %1 does not exist").arg(folder)
                                 : QStringLiteral("%1: %2").arg(folder, qt_error_string(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = QStringLiteral("%1 is not a folder").arg(folder);
        return false;
    }
    if (::access(encoded(folder).constData(), W_OK | X_OK) != 0) {
        *error =
            QStringLiteral("files cannot be made in %1: %2").arg(folder, qt_error_string(errno));
        return false;
    }
    return true;
}

QString Series::partFor(int number) const
{
    return names::numbered(number, QStringLiteral(".part"));
}

// A number no name in the folder has yet, with any extension or variant: the files of one
// series never share a number with an earlier one's.
// The folder is listed once, for the first file; from then on the numbers taken are those
// and the ones this series gives or names a file with. A file another program makes with a
// number meanwhile is still never replaced: the .part is made only where nothing is.
bool Series::numberFree(int number)
{
    if (!numbersListed_) {
        numbersListed_ = true;
        for (const QString& name : folder_.names())
            if (const int n = names::numberIn(name); n > 0)
                numbersTaken_.insert(n);
    }
    return numbersTaken_.count(number) == 0;
}

bool Series::awaitingRest() const
{
    return file_ && current_.announcedSize >= 0 && file_->bodyBytes() < current_.announcedSize;
}

void Series::setWaits()
{
    session_->setTimeout(interruptedBy_ ? AfterSignalS : awaitingRest() ? o_.stall : o_.timeout);
    session_->setWaitTimeout(interruptedBy_ ? AfterSignalS : o_.wait);
}

void Series::onFileEnded()
{
    if (session_->active())
        session_->completeNow();
}

void Series::start()
{
    QString why;
    if (!folder_.open(o_.into, &why)) {
        endWhenDone(fail(TransferFailed, why));
        return;
    }
    if (o_.tree)
        tree_ = std::make_unique<tree::Builder>(folder_, o_.uaem);
    beginFile();
}

void Series::noticeMoved()
{
    if (movedSaid_ || !folder_.moved())
        return;
    movedSaid_ = true;
    const QString where = folder_.whereNow();
    if (where.isEmpty())
        say(QStringLiteral("quayline-recv: warning: the folder %1 was removed while the series "
                           "ran")
                .arg(o_.into));
    else
        say(QStringLiteral("quayline-recv: warning: the folder %1 was moved to %2; the files go "
                           "on into it there")
                .arg(o_.into, where));
}

QString Series::keptAs(const Arrived& file)
{
    noticeMoved();
    if (folder_.holds(file.part, file.fd->get()))
        return folder_.shown(file.part);
    // Someone else's thing is at its name now: the file itself goes under a name of its own.
    QString why;
    const QString name = folder_.place(
        file.fd->get(), [&](int k) { return k == 1 ? file.part : names::variant(file.part, k); },
        &why);
    if (name.isEmpty())
        return QStringLiteral("no file (%1 could not be put back into %2: %3)")
            .arg(file.part, o_.into, why);
    return folder_.shown(name);
}

void Series::noteRunAtEnd()
{
    // The last files came one after another with no quiet line between them.
    if (const qint64 elsewhere = reckonRun(); elsewhere > 0) {
        anySuspect_ = true;
        say(QStringLiteral("quayline-recv: warning: another program read %1 from the port "
                           "while the last files came; they are missing them")
                .arg(bytesText(elsewhere)));
    }
}

qint64 Series::reckonRun()
{
    if (!runCounts_)
        return 0;
    // What is off the line but not taken yet is the next file's, not another program's.
    const qint64 elsewhere = runCounts_->takenElsewhere(runGot_ + serial_.heldCount());
    runCounts_.reset();
    runGot_ = 0;
    return elsewhere;
}

void Series::settlePending()
{
    if (pending_) {
        toCheck_.push_back(std::move(*pending_));
        pending_.reset();
    }
}

int Series::createPart()
{
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100000; ++tries, ++nextNumber_) {
        if (!numberFree(nextNumber_))
            continue;
        // Never through a link, never over anything: the name is ours alone.
        fd = folder_.create(partFor(nextNumber_));
        if (fd < 0 && errno != EEXIST) {
            const QString why = qt_error_string(errno);
            endWhenDone(fail(TransferFailed, QStringLiteral("%1 could not be made: %2")
                                                 .arg(folder_.shown(partFor(nextNumber_)), why)));
            return -1;
        }
        if (fd >= 0) {
            current_.number = nextNumber_;
            numbersTaken_.insert(nextNumber_);
        }
    }
    if (fd < 0)
        endWhenDone(fail(TransferFailed,
                         QStringLiteral("no free number is left for a file in %1").arg(o_.into)));
    return fd;
}

bool Series::beginFile(const QByteArray& carried)
{
    current_ = Arrived();
    noticeMoved();
    const int fd = createPart();
    if (fd < 0)
        return false;
    current_.fd = std::make_shared<Descriptor>(system::duplicate(fd));
    if (current_.fd->get() < 0) {
        const QString why = qt_error_string(errno);
        folder_.removeIf(partFor(current_.number), fd);
        ::close(fd);
        endWhenDone(fail(TransferFailed, QStringLiteral("%1 could not be made: %2")
                                             .arg(folder_.shown(partFor(current_.number)), why)));
        return false;
    }
    current_.part = partFor(current_.number);
    file_ = std::make_unique<OutputFile>();
    file_->openDescriptor(fd);
    file_->setHashing(!o_.quiet);
    current_.ahead = std::make_shared<filecheck::Ahead>();
    if (current_.ahead->start(fd))
        file_->setWatcher([ahead = std::weak_ptr<filecheck::Ahead>(current_.ahead)](qint64 n) {
            if (const auto a = ahead.lock())
                a->grown(n);
        });
    connect(file_.get(), &OutputFile::ended, this, &Series::onFileEnded, Qt::QueuedConnection);
    seeking_ = false;
    searched_ = 0;
    candidates_.clear();
    cutAt_.reset();
    endedBy_ = Arrived::End::Quiet;
    current_.carried = carried.size();
    if (o_.names)
        takeAnnouncements();
    // Counted from where the file before stopped counting: what the port counted while the
    // two were apart (a turn, or the wait for the checks) is this one's. The first from now.
    const std::optional<LineCounts> countsFrom = session_->countsAtEnd();
    // The bytes that came with the file before go in first, then the port's.
    if (!carried.isEmpty()) {
        // Through the head taker and the limit, as bytes from the port go; this may end the
        // file too, which is taken up once the event loop runs.
        file_->write(carried);
        setWaits();
        session_->begin(*file_, counters_, true, countsFrom);
        session_->setTakeEverything(current_.announcedSize >= 0);
    } else {
        setWaits();
        session_->begin(*file_, counters_, false, countsFrom);
    }
    return true;
}

void Series::takeAnnouncements()
{
    file_->setHeadTaker(
        [this](QByteArrayView held, bool atEnd) -> qint64 {
            const names::Head head = names::readHeadAfterNoise(held, atEnd);
            if (head.kind == names::Head::NeedMore)
                return -1;
            if (head.kind == names::Head::None)
                return 0;
            current_.wasAnnounced = true;
            current_.announced = QString::fromLatin1(head.name);
            current_.noise = held.first(head.noise).toByteArray();
            current_.headLength = head.length;
            if (head.size >= 0) {
                current_.announcedSize = head.size;
                file_->setAfterLimit(
                    [this](QByteArrayView next, bool end) { return afterLimit(next, end); },
                    names::MaxAnnouncement);
                file_->setLimit(head.size);
                session_->setTakeEverything(true);
            }
            return head.length;
        },
        names::MaxAnnouncement);
}

qint64 Series::afterLimit(QByteArrayView next, bool atEnd)
{
    // The line's end right after its last byte: the file is as announced.
    if (next.isEmpty())
        return atEnd ? 0 : -1;
    const names::Head head = names::readHead(next, atEnd);
    if (head.kind == names::Head::NeedMore)
        return -1;
    if (head.kind == names::Head::Named) {
        endedBy_ = Arrived::End::InStep;
        return OutputFile::Divert;
    }
    // Bytes were lost on the line before its end (its last bytes are the next announcement's
    // first), or added inside it, or its size is wrong: these bytes are its own until the
    // announcement that follows it is found.
    if (!seeking_) {
        seeking_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (seeking_ && session_->active())
                    seek(false);
            },
            Qt::QueuedConnection);
    }
    return 0;
}

void Series::findCandidates(int fd, qint64 size)
{
    const QByteArray word(names::SizedAnnouncement);
    // The new bytes, with a word's length before them where one may have begun.
    constexpr qint64 Piece = 1 << 20;
    while (searched_ < size) {
        const qint64 from = std::max<qint64>(0, searched_ - (word.size() - 1));
        const QByteArray piece = system::readAt(fd, from, std::min(Piece, size - from));
        if (piece.isEmpty())
            break;
        for (qsizetype i = piece.indexOf(word); i >= 0; i = piece.indexOf(word, i + 1))
            if (std::none_of(candidates_.begin(), candidates_.end(),
                             [at = from + i](const Candidate& c) { return c.at == at; }))
                candidates_.push_back({from + i, -1});
        searched_ = from + piece.size();
    }
}

void Series::seek(bool atEnd)
{
    if (!seeking_ || cutAt_ || !current_.fd)
        return;
    if (!file_->flushBatch())
        return;
    const int fd = current_.fd->get();
    const qint64 size = file_->written();
    findCandidates(fd, size);
    // Nearest to where the file should have ended first.
    const qint64 expected = current_.announcedSize;
    std::sort(candidates_.begin(), candidates_.end(),
              [expected](const Candidate& a, const Candidate& b) {
                  return std::abs(a.at - expected) < std::abs(b.at - expected) ||
                         (std::abs(a.at - expected) == std::abs(b.at - expected) && a.at < b.at);
              });
    const auto cut = [&](qint64 at) {
        cutAt_ = at;
        endedBy_ = Arrived::End::Found;
        if (!atEnd)
            QMetaObject::invokeMethod(this, &Series::onFileEnded, Qt::QueuedConnection);
    };
    // One by where this file should have ended whose own file is damaged too, but followed by
    // an announcement near its end: taken when no other near one holds.
    std::optional<qint64> loose;
    for (auto it = candidates_.begin(); it != candidates_.end();) {
        if (it->end < 0) {
            const names::Head head =
                names::readHead(system::readAt(fd, it->at, names::MaxAnnouncement), atEnd);
            if (head.kind == names::Head::NeedMore)
                return; // its line is not all in yet: nothing after it is taken meanwhile
            if (head.kind != names::Head::Named || head.size < 0) {
                it = candidates_.erase(it);
                continue;
            }
            it->end = it->at + head.length + head.size;
        }
        const bool near = std::abs(it->at - expected) <= NearEnd;
        if (!near && loose) {
            cut(*loose);
            return;
        }
        bool holds = false;
        if (it->end < size) {
            const names::Head next =
                names::readHead(system::readAt(fd, it->end, names::MaxAnnouncement), atEnd);
            if (next.kind == names::Head::NeedMore)
                return;
            holds = next.kind == names::Head::Named;
        } else if (!atEnd) {
            return; // the bytes that would show it are still to come
        } else {
            // The line's end exactly where its size says, or, just by where this file should
            // have ended, a file cut short.
            holds = it->end == size || near;
        }
        if (holds) {
            cut(it->at);
            return;
        }
        if (near) {
            const int followed = endsNearAnnouncement(fd, it->end, size, atEnd);
            if (followed < 0)
                return;
            if (followed > 0 && !loose)
                loose = it->at;
            ++it; // looked at again with more bytes
            continue;
        }
        it = candidates_.erase(it);
    }
    if (loose)
        cut(*loose);
}

QByteArray Series::cutAtFound()
{
    const int fd = current_.fd->get();
    const qint64 size = file_->written();
    QByteArray rest = system::readAt(fd, *cutAt_, size - *cutAt_);
    if (rest.size() != size - *cutAt_ || !system::truncateTo(fd, *cutAt_)) {
        // Left whole: the next file's bytes stay in it, and it is judged as it is.
        say(QStringLiteral("quayline-recv: warning: %1 could not be cut where the next "
                           "announcement begins: %2")
                .arg(folder_.shown(current_.part), qt_error_string(errno)));
        cutAt_.reset();
        return {};
    }
    // What it was told of is no longer what it holds: the check reads it all again.
    if (current_.ahead) {
        current_.ahead->stop();
        current_.ahead.reset();
    }
    current_.bytes = *cutAt_;
    if (!o_.quiet)
        current_.sha = hashOf(fd, current_.bytes);
    return rest;
}

void Series::onFinished(int outcomeValue, const QString& detail)
{
    const auto outcome = TransferSession::Outcome(outcomeValue);
    progress_->stop();
    const qint64 got = session_->bytesReceived();
    const bool closed = file_->finish();
    if (outcome == TransferSession::Outcome::TimedOut) {
        endWithoutFile();
        return;
    }
    if (outcome != TransferSession::Outcome::Completed || !closed) {
        endFailed(outcome != TransferSession::Outcome::PortLost,
                  closed ? detail : file_->errorString(), got);
        return;
    }
    current_.bytes = file_->written();
    // After a signal the bytes read are all there will be: a file searched for the announcement
    // after it is cut where that is, so the files after it are named, not kept in its .part.
    if (interruptedBy_ && seeking_ && !cutAt_)
        seek(true);
    if (interruptedBy_ && !cutAt_ &&
        !(current_.announcedSize >= 0 && current_.bytes == current_.announcedSize) &&
        !(current_.wasAnnounced && current_.bytes == 0 && current_.announcedSize < 0)) {
        // The bytes read before the signal end inside this file.
        keepCut(current_.bytes);
        return;
    }
    current_.received = got;
    current_.dataSpanMs = session_->dataSpanMs();
    current_.sha = o_.quiet ? QByteArray() : file_->sha256Hex();
    // The line's end decides the search for the announcement after it.
    if (seeking_ && !cutAt_)
        seek(true);
    QByteArray carried;
    if (cutAt_)
        carried = cutAtFound();
    if (current_.ahead)
        current_.ahead->end();
    readThroughOwnDescriptor();
    if (endedBy_ == Arrived::End::Quiet && current_.announcedSize >= 0 &&
        file_->bodyBytes() < current_.announcedSize)
        endedBy_ = Arrived::End::Stall;
    current_.end = endedBy_;
    // Its bytes and those after the cut came in one run: no rate of its own can be told.
    if (endedBy_ == Arrived::End::Found)
        current_.dataSpanMs = 0;
    current_.counted = session_->lineErrors();
    if (current_.counted) {
        runCounts_ = runCounts_ ? *runCounts_ + *current_.counted : *current_.counted;
        runGot_ += got;
        // One that ended at its last byte may be followed at once: reckoned with the next.
        const bool atItsLastByte =
            current_.announcedSize >= 0 && file_->bodyBytes() >= current_.announcedSize;
        if (!atItsLastByte)
            current_.elsewhere = reckonRun();
    }
    // Bytes after the end of a file announced with its size: the next file's first.
    carried += file_->takeOverflow();
    placeMarks(carried);
    takePendingName();
    queue(carried);
}

void Series::placeMarks(const QByteArray& carried)
{
    // The marks placed in the file's own bytes: after what came with the file before, less its
    // announcement. Those in the bytes that came with the file before were kept by that one.
    std::optional<LineCounts> marks = std::exchange(carriedMarks_, std::nullopt);
    if (marks)
        *marks = marks->placed(current_.headLength);
    if (current_.counted) {
        const LineCounts own = current_.counted->placed(current_.headLength - current_.carried);
        marks = marks ? *marks + own : own;
    }
    // Those past its end are in the next file's first bytes, and go on with them; what no mark
    // places stays with this one.
    if (marks && !carried.isEmpty())
        carriedMarks_ = marks->splitOff(current_.bytes);
    current_.lineErrors = marks;
}

void Series::endWithoutFile()
{
    folder_.removeIf(current_.part, current_.fd->get());
    settlePending();
    if (files_ == 0 && toCheck_.empty())
        fail(NoData, interruptedBy_ ? QStringLiteral("interrupted by %1; nothing had arrived")
                                          .arg(EndSignals::name(*interruptedBy_))
                                    : QStringLiteral("nothing arrived on %1 within %2")
                                          .arg(serial_.commPort(), secondsText(o_.wait)));
    endWhenDone(-1);
}

void Series::endFailed(bool writeFailed, const QString& detail, qint64 got)
{
    QString kept;
    // A write refused part of the way counts none of its bytes as taken, though the file holds
    // those that fitted: only a file that holds nothing goes.
    if (got == 0 && file_->written() == 0 && folder_.holds(current_.part, current_.fd->get()))
        folder_.removeIf(current_.part, current_.fd->get());
    else
        kept =
            QStringLiteral("; %1 kept in %2")
                .arg(writeFailed ? QStringLiteral("they are") : QStringLiteral("what arrived is"),
                     keptAs(current_));
    const QString what =
        writeFailed ? QStringLiteral("%1 could not be written").arg(folder_.shown(current_.part))
                    : QStringLiteral("the port %1 stopped working").arg(serial_.commPort());
    dropPending(&kept);
    endWhenDone(
        fail(TransferFailed,
             QStringLiteral("%1 (%2) after %3%4")
                 .arg(what, detail, bytesText(writeFailed ? file_->written() : got), kept)));
}

void Series::readThroughOwnDescriptor()
{
    // Checked and named through a descriptor of its own, for reading: FAT through FUSE
    // (fusefat) gives zeros for what is read back through the one it was written by. After
    // the cut, which writes.
    if (Descriptor fresh(system::reopenForReading(current_.fd->get()));
        fresh.get() >= 0 && folder_.holds(current_.part, fresh.get()) &&
        folder_.holds(current_.part, current_.fd->get()))
        current_.fd = std::make_shared<Descriptor>(std::move(fresh));
}

void Series::takePendingName()
{
    if (current_.wasAnnounced) {
        // A name line of its own: the one before it, if any, named an empty file.
        settlePending();
        if (current_.bytes == 0 && current_.announcedSize < 0)
            pending_ = std::move(current_); // names the next burst
    } else if (pending_) {
        // The file the name line before it announced, sent after a pause.
        current_.wasAnnounced = true;
        current_.announced = pending_->announced;
        current_.number = pending_->number;
        folder_.removeIf(pending_->part, pending_->fd->get());
        pending_.reset();
    }
}

void Series::queue(const QByteArray& carried)
{
    if (current_.fd) {
        toCheck_.push_back(std::move(current_));
        checkNext();
    }
    // The next file may be on its way already: its bytes wait in the port meanwhile.
    // While the checks are behind, it waits there: files waiting for their checks hold a
    // descriptor each, and the backlog is kept short whatever the sender does.
    QMetaObject::invokeMethod(
        this,
        [this, carried] {
            if (endCode_)
                return;
            if (toCheck_.size() >= MaxBacklog)
                deferred_ = carried;
            else
                beginFile(carried);
        },
        Qt::QueuedConnection);
}

void Series::dropPending(QString* message)
{
    if (!pending_)
        return;
    // The file it announced is the one cut short: the name goes with it into the message.
    *message += QStringLiteral(" (announced as \"%1\")").arg(names::printable(pending_->announced));
    folder_.removeIf(pending_->part, pending_->fd->get());
    pending_.reset();
}

void Series::checkNext()
{
    if (interruptedBy_)
        putUnchecked();
    if (check_.running())
        return;
    if (!toCheck_.empty()) {
        check_.start(toCheck_.front().fd->get(), filecheck::Budget::DefaultLimit,
                     toCheck_.front().ahead.get());
        return;
    }
    if (endCode_) {
        printTally();
        emit ended(*endCode_ >= 0 ? *endCode_ : tallyCode());
    }
}

void Series::putUnchecked()
{
    if (check_.running())
        check_.stop();
    while (!toCheck_.empty()) {
        filecheck::Budget stopped;
        stopped.stop();
        const Arrived file = std::move(toCheck_.front());
        toCheck_.pop_front();
        // Its format by its first bytes, for its extension; no more.
        put(file, filecheck::checkDescriptor(file.fd->get(), stopped), false);
    }
}

void Series::put(const Arrived& file, const filecheck::Report& checked, bool wasChecked)
{
    if (putFolder(file)) // --tree: a folder's own announcement
        return;
    verdict::Facts facts;
    facts.report = checked;
    facts.bytes = file.bytes;
    facts.announcedSize = file.announcedSize;
    facts.got = file.received;
    facts.lineErrors = file.lineErrors;
    facts.counted = file.counted;
    facts.elsewhere = file.elsewhere;
    if (!wasChecked)
        facts.notChecked = checked.format + QStringLiteral(", not checked: interrupted");
    facts.sizeWarning = sizeWarning(file);
    const verdict::Verdict v = verdict::judge(facts);
    count(file, v, wasChecked);
    QStringList notes;
    const QString name = place(file, v.report, &notes);
    if (v.suspect)
        anySuspect_ = true;
    tell(file, name, v, notes);
}

QString Series::sizeWarning(const Arrived& file) const
{
    if (file.announcedSize < 0 || file.bytes == file.announcedSize)
        return {};
    const qint64 off = file.bytes - file.announcedSize;
    switch (off > 0 ? Arrived::End::Quiet : file.end) {
    case Arrived::End::Stall:
        return QStringLiteral("The rest of it did not come within the --stall wait (%1). If the "
                              "sender pauses that long inside a file, give a longer --stall; "
                              "else the size it announced is wrong, or it stopped sending.")
            .arg(secondsText(o_.stall));
    case Arrived::End::AfterPause:
    case Arrived::End::Found:
        return QStringLiteral("%1 of it %2 lost on the line: the next file's announcement came "
                              "first. Choose a lower speed or check the cable, and send it again.")
            .arg(bytesText(-off), off == -1 ? QStringLiteral("was") : QStringLiteral("were"));
    default:
        // Short at a quiet line: the check's own warning, from the size, says it.
        return off > 0 ? QStringLiteral("%1 more came for it than announced: bytes added on the "
                                        "line (noise, a break, a loose cable), or a wrong size. "
                                        "Check the cable and send it again.")
                             .arg(bytesText(off))
                       : QString();
    }
}

void Series::count(const Arrived& file, const verdict::Verdict& v, bool wasChecked)
{
    ++files_;
    bytes_ += file.bytes;
    switch (v.report.status) {
    case filecheck::Report::Whole:
        // Bytes the line damaged or added may be in it, whatever its format says.
        ++(v.hasLineErrors ? damaged_ : intact_);
        break;
    case filecheck::Report::Truncated:
        ++incomplete_;
        break;
    case filecheck::Report::Damaged:
        ++damaged_;
        break;
    default:
        // Whole by its size says nothing of its bytes: a file not checked is never intact.
        if (!wasChecked)
            ++unchecked_;
        else if (v.asAnnounced)
            ++(v.hasLineErrors ? damaged_ : intact_);
        else
            ++unknown_;
        break;
    }
}

QString Series::place(const Arrived& file, const filecheck::Report& report, QStringList* notesOut)
{
    QStringList& notes = *notesOut;
    if (!file.noise.isEmpty())
        notes << QStringLiteral("%1 of line noise before its announcement set aside: %2")
                     .arg(bytesText(file.noise.size()), shownBytes(file.noise));
    QString wanted = names::numbered(file.number, report.extension);
    // The tree script's fields after the size, and with --tree the file's folders (cli/tree.h).
    const tree::Entry entry = tree::readEntry(file.announced.toLatin1());
    Folder* into = &folder_;
    tree::Builder::Where where;
    const tree::Path path = tree::split(entry.path);
    if (tree_ && file.wasAnnounced) {
        QString why;
        where = tree_->folderFor(path, file.number, &notes, &why);
        if (where.folder && !where.shown.isEmpty())
            into = where.folder; // a subfolder; at the top the .part can be renamed
        else if (!where.folder)
            notes << QStringLiteral("its folders are not made (%1)").arg(why);
    }
    if (file.wasAnnounced) {
        const names::Kept kept =
            tree_ ? names::Kept{path.leaf.name, path.leaf.why} : names::safeName(entry.path);
        if (kept.name.isEmpty())
            notes << QStringLiteral("the announced name \"%1\" is not kept: %2")
                         .arg(names::printable(file.announced), kept.why);
        else
            wanted = o_.uaem ? uaem::hostName(kept.name) : kept.name; // as FS-UAE reads it
    }
    // Only its owner could read it while it came; now it gets the mode of any new file. The
    // file itself, through its descriptor: whatever is at its name by now is not ours to touch.
    system::giveNewFileMode(file.fd->get());
    noticeMoved();
    QString why;
    QString name = into->place(
        file.fd->get(), [&](int k) { return k == 1 ? wanted : names::variant(wanted, k); }, &why,
        into == &folder_ ? file.part : QString());
    if (name.isEmpty()) {
        const QString kept = keptAs(file);
        say(QStringLiteral("quayline-recv: %1 could not be named %2 (%3); it is kept as %4")
                .arg(file.part, wanted, why, kept));
        name = QFileInfo(kept).fileName();
        anySuspect_ = true;
    } else {
        if (const int n = names::numberIn(name); n > 0)
            numbersTaken_.insert(n);
        folder_.removeIf(file.part, file.fd->get());
        if (name != wanted)
            notes << QStringLiteral("%1 exists already")
                         .arg(names::printable(names::shownAs(into->names(), wanted)));
        keepDetails(file, *into, name, &notes);
        if (where.folder) {
            tree_->placed(where, wanted, name, &notes);
            name = where.shown.isEmpty() ? name : where.shown + QLatin1Char('/') + name;
        }
    }
    return name;
}

void Series::tell(const Arrived& file, const QString& name, const verdict::Verdict& v,
                  const QStringList& notes)
{
    if (!o_.quiet) {
        // A file announced with its size ends at the next announcement, not at a quiet line,
        // unless the --stall wait for its rest ran out, or it went on past its size.
        const bool sized = file.announcedSize >= 0;
        const bool stalled = sized && file.end == Arrived::End::Stall;
        const double quiet = !sized                                              ? o_.timeout
                             : stalled                                           ? o_.stall
                             : !v.asAnnounced && file.end == Arrived::End::Quiet ? o_.timeout
                                                                                 : -1;
        QString line = name + QStringLiteral(": ") +
                       summaryLine(file.bytes, file.dataSpanMs, quiet) +
                       (stalled ? QStringLiteral(" (the --stall wait)") : QString()) +
                       QStringLiteral("; SHA-256 ") + QString::fromLatin1(file.sha) +
                       QStringLiteral("; ") + v.summary;
        if (!notes.isEmpty())
            line += QStringLiteral(" (") + notes.join(QStringLiteral("; ")) + QLatin1Char(')');
        say(line);
    } else {
        for (const QString& note : notes)
            say(QStringLiteral("quayline-recv: %1: %2").arg(name, note));
    }
    const QString prefix = QStringLiteral("quayline-recv: warning: %1: ").arg(name);
    for (const QString& warning : v.warnings)
        say(prefix + warning);
}

bool Series::putFolder(const Arrived& file)
{
    if (!file.wasAnnounced || file.bytes != 0)
        return false;
    const tree::Entry entry = tree::readEntry(file.announced.toLatin1());
    if (!entry.path.endsWith('/') || (!entry.extended && !tree_))
        return false;
    folder_.removeIf(file.part, file.fd->get());
    const QString shown = names::printable(QString::fromLatin1(entry.path));
    if (!tree_) {
        say(QStringLiteral("quayline-recv: %1 is a folder; --tree makes folders").arg(shown));
        return true;
    }
    QStringList notes;
    QString why;
    const tree::Builder::Where where =
        tree_->folderFor(tree::split(entry.path), file.number, &notes, &why);
    if (!where.folder) {
        anySuspect_ = true;
        say(QStringLiteral("quayline-recv: the folder %1 is not made: %2").arg(shown, why));
        return true;
    }
    if (const auto [up, name] = tree_->parent(where); up.folder && o_.uaem) {
        const QDateTime when = entry.when.value_or(QDateTime::currentDateTime());
        if (!tree::writeNew(up.folder->descriptor(), name + QStringLiteral(".uaem"),
                            uaem::sidecar(entry.bits, when, entry.comment), &why))
            notes << QStringLiteral("its sidecar is not made: %1").arg(why);
        tree_->placed(up, name + QStringLiteral(".uaem"), name + QStringLiteral(".uaem"), &notes);
    }
    if (entry.when)
        tree_->setFolderTime(where, *entry.when);
    const QString line =
        (where.shown.isEmpty() ? QStringLiteral(".") : where.shown) + QStringLiteral("/: folder");
    if (!o_.quiet)
        say(line + (notes.isEmpty() ? QString()
                                    : QStringLiteral(" (") + notes.join(QStringLiteral("; ")) +
                                          QLatin1Char(')')));
    else
        for (const QString& note : notes)
            say(QStringLiteral("quayline-recv: %1/: %2").arg(where.shown, note));
    return true;
}

void Series::keepDetails(const Arrived& file, const Folder& in, const QString& name,
                         QStringList* notes)
{
    if (!file.wasAnnounced)
        return;
    const tree::Entry entry = tree::readEntry(file.announced.toLatin1());
    if (!entry.extended)
        return;
    if (entry.when)
        tree::setTime(file.fd->get(), *entry.when);
    else
        notes->append(QStringLiteral("its date could not be read (%1 are read); it has the "
                                     "time it arrived")
                          .arg(QLatin1String(amigadate::Languages)));
    QString why;
    if (o_.uaem) {
        const QDateTime when = entry.when.value_or(QDateTime::currentDateTime());
        if (!tree::writeNew(in.descriptor(), name + QStringLiteral(".uaem"),
                            uaem::sidecar(entry.bits, when, entry.comment), &why))
            notes->append(QStringLiteral("its sidecar is not made: %1").arg(why));
    } else if (!entry.comment.isEmpty() && !tree::setComment(file.fd->get(), entry.comment)) {
        notes->append(QStringLiteral("its comment is not kept: the file system takes no "
                                     "extended attributes (--uaem keeps it beside the file)"));
    }
}

void Series::endWhenDone(int exitCode)
{
    settlePending();
    noteRunAtEnd();
    if (!endCode_)
        endCode_ = exitCode;
    if (session_->active())
        session_->abort();
    serial_.setPortOpen(false);
    checkNext();
}

int Series::tallyCode() const
{
    if (files_ == 0)
        return NoData;
    if (unchecked_ > 0 && interruptedBy_)
        return 128 + *interruptedBy_;
    return anySuspect_ ? Damaged : Received;
}

void Series::printTally() const
{
    if (o_.quiet || files_ == 0)
        return;
    say(QStringLiteral("%1 %2, %3: %4 intact, %5 incomplete, %6 damaged, %7 not checkable")
            .arg(files_)
            .arg(files_ == 1 ? QStringLiteral("file") : QStringLiteral("files"))
            .arg(bytesText(bytes_))
            .arg(intact_)
            .arg(incomplete_)
            .arg(damaged_)
            .arg(unknown_) +
        (unchecked_ > 0 ? QStringLiteral(", %1 not checked (interrupted)").arg(unchecked_)
                        : QString()));
}

void Series::interrupt(int signal)
{
    if (interruptedBy_)
        return;
    interruptedBy_ = signal;
    setWaits();
    progress_->stop();
    // The checks still to come are skipped: the files are named at once.
    putUnchecked();
    if (!endCode_) {
        // Nothing more is read, but what was read goes into its files, each ending where its
        // announced size says or where the bytes end: no quiet is waited for, and the session
        // ends the series once the bytes are put away.
        // Between two files the next one is about to begin, with what came after the last; one
        // that waited for the checks to catch up begins now, its bytes still in the port.
        if (deferred_)
            beginFile(*std::exchange(deferred_, std::nullopt));
        serial_.drain();
        if (session_->active())
            session_->setTakeEverything(true);
        return;
    }
    checkNext();
}

void Series::keepCut(qint64 bytes)
{
    // In the middle of a file: it is kept as its .part, as a single file's would be.
    QString kept = QStringLiteral("%1 kept in %2").arg(bytesText(bytes), keptAs(current_));
    if (current_.wasAnnounced) {
        kept += QStringLiteral(" (announced as \"%1\")").arg(names::printable(current_.announced));
        settlePending();
    } else {
        dropPending(&kept);
    }
    endWhenDone(
        fail(128 + *interruptedBy_,
             QStringLiteral("interrupted by %1; %2").arg(EndSignals::name(*interruptedBy_), kept)));
}

} // namespace recv
