#include "cli/onefile.h"

#include "cli/options.h"
#include "cli/output.h"
#include "cli/texts.h"
#include "common/endsignals.h"
#include "receive/verdict.h"
#include "serial/serial.h"

#include <QFileInfo>

#include <cmath>

namespace recv
{

OneFile::OneFile(const Options& options, SerialPort& serial, Destination& destination,
                 bool onTerminal, QObject* parent)
    : QObject(parent), o_(options), serial_(serial), destination_(destination),
      onTerminal_(onTerminal), session_(serial, clock_),
      progress_(session_, serial, clock_, options)
{
    session_.setTimeout(o_.timeout);
    session_.setWaitTimeout(o_.wait);
    if (onTerminal_)
        connect(&session_, &TransferSession::receivingStarted, this, [this] { progress_.start(); });
    connect(&check_, &CheckRun::done, this, [this](const filecheck::Report& report) {
        if (inPlace_)
            conclude(report);
        else
            early_ = report;
    });
    connect(&session_, &TransferSession::finished, this, &OneFile::onFinished);
    readerWait_.setInterval(20);
    connect(&readerWait_, &QTimer::timeout, this, [this] {
        if (file_.caughtUp()) {
            readerWait_.stop();
            putAway();
        }
    });
}

OneFile::~OneFile() = default;

void OneFile::start()
{
    QString why;
    if (!destination_.open(file_, &why)) {
        end(fail(TransferFailed, why));
        return;
    }
    file_.setHashing(!o_.quiet); // the hash is only for the summary

    if (onTerminal_)
        say(QStringLiteral("waiting on %1 (%2 8N1) %3; Ctrl-C stops")
                .arg(serial_.commPort(), QString::number(o_.baud),
                     std::isinf(o_.wait) ? QStringLiteral("until the first byte")
                                         : QStringLiteral("for up to ") + secondsText(o_.wait)));

    if (destination_.kind() == Destination::Kind::Replace && ahead_.start(file_.descriptor()))
        file_.setWatcher([this](qint64 written) { ahead_.grown(written); });
    if (destination_.kind() == Destination::Kind::Replace && o_.timeout >= 0.2) {
        session_.setQuietNotice(qint64(o_.timeout * 500));
        connect(&session_, &TransferSession::quietNoticed, this, &OneFile::checkEarly);
    }
    session_.begin(file_);
}

void OneFile::end(int exitCode)
{
    if (ended_)
        return;
    ended_ = true;
    emit ended(exitCode);
}

void OneFile::checkEarly()
{
    if (!file_.flushPending())
        return; // the session reports the failure at the end
    check_.stop();
    early_.reset();
    // The last bytes, less than a block, go into the file only at the end.
    const QByteArray tail = serial_.waiting();
    checkedBytes_ = file_.written() + tail.size();
    ahead_.quiet(tail);
    check_.start(destination_.part(), filecheck::Budget::DefaultLimit, tail, &ahead_);
}

void OneFile::onFinished(TransferSession::Outcome outcome, const QString& detail)
{
    progress_.stop();
    if (outcome != TransferSession::Outcome::Completed) {
        end(failed(outcome, detail));
        return;
    }
    sha_ = o_.quiet ? QByteArray() : file_.sha256Hex();
    if (o_.noClobber && destination_.kind() == Destination::Kind::Replace &&
        QFileInfo::exists(destination_.target())) {
        file_.finish();
        end(fail(TransferFailed, QStringLiteral("%1 appeared meanwhile and -n says not to "
                                                "replace it; the file is kept in %2")
                                     .arg(o_.output, destination_.part())));
        return;
    }
    // A pipe's reader may be slow to take the last bytes: they are waited for on the event
    // loop, where a signal still ends the program.
    if (destination_.kind() != Destination::Kind::Replace && !file_.caughtUp()) {
        readerWait_.start();
        return;
    }
    putAway();
}

int OneFile::failed(TransferSession::Outcome outcome, const QString& detail)
{
    file_.finish();
    const bool nothing = destination_.discardIfEmpty(file_);
    if (outcome == TransferSession::Outcome::TimedOut)
        return fail(NoData, QStringLiteral("nothing arrived on %1 within %2")
                                .arg(serial_.commPort(), secondsText(o_.wait)));
    // A failed write may have taken part of its piece: the count is what the file holds, not
    // what was handed to it.
    const bool writeFailed = outcome == TransferSession::Outcome::WriteFailed;
    const QString what =
        writeFailed ? QStringLiteral("%1 could not be written").arg(destination_.writtenTo())
                    : QStringLiteral("the port %1 stopped working").arg(serial_.commPort());
    const QString kept = nothing || destination_.kind() != Destination::Kind::Replace ? QString()
                         : writeFailed
                             ? QStringLiteral("; they are kept in ") + destination_.part()
                             : QStringLiteral("; what arrived is kept in ") + destination_.part();
    return fail(TransferFailed,
                QStringLiteral("%1 (%2) after %3%4")
                    .arg(what, detail,
                         bytesText(writeFailed ? file_.written() : session_.bytesReceived()),
                         kept));
}

void OneFile::putAway()
{
    QString why;
    if (!destination_.commit(file_, &why)) {
        end(fail(TransferFailed, why));
        return;
    }
    ahead_.end(); // all is written
    // Standard output and devices cannot be read back; a file is checked by its structure.
    inPlace_ = true;
    if (destination_.kind() != Destination::Kind::Replace) {
        if (destination_.checkDescriptor() >= 0)
            check_.start(destination_.checkDescriptor());
        else
            conclude(filecheck::Report{});
    } else if (checkedBytes_ != file_.written()) {
        check_.stop();
        checkedBytes_ = file_.written();
        check_.start(destination_.target(), filecheck::Budget::DefaultLimit, {}, &ahead_);
    } else if (early_) {
        conclude(*early_); // checked while the line was quiet
    } else if (!check_.running()) {
        check_.start(destination_.target(), filecheck::Budget::DefaultLimit, {}, &ahead_);
    }
}

void OneFile::conclude(const filecheck::Report& report)
{
    verdict::Facts facts;
    facts.report = report;
    facts.bytes = facts.got = session_.bytesReceived();
    facts.lineErrors = session_.lineErrors();
    if (destination_.kind() != Destination::Kind::Replace && destination_.checkDescriptor() < 0)
        facts.notChecked = QStringLiteral("not checked: ") + destination_.uncheckable();
    const verdict::Verdict v = verdict::judge(facts);
    if (!o_.quiet)
        say(summaryLine(facts.bytes, session_.dataSpanMs(), o_.timeout) +
            QStringLiteral("; SHA-256 ") + QString::fromLatin1(sha_) + QStringLiteral("; ") +
            v.summary);
    for (const QString& warning : v.warnings)
        say(QStringLiteral("quayline-recv: warning: ") + warning);
    end(v.suspect ? Damaged : Received);
}

void OneFile::interrupt(int signal)
{
    if (ended_)
        return; // a signal after the file has ended finds nothing of it
    readerWait_.stop();
    if (check_.running() && !inPlace_)
        check_.stop();      // an early one, for a file still coming
    if (check_.running()) { // the file is in place already; only its check is cut short
        check_.stop();
        end(fail(128 + signal,
                 QStringLiteral("interrupted by %1 while checking the file; %2 kept in %3")
                     .arg(EndSignals::name(signal), bytesText(session_.bytesReceived()),
                          destination_.kind() == Destination::Kind::Replace
                              ? destination_.target()
                              : destination_.writtenTo())));
        return;
    }
    progress_.stop();
    const bool written = session_.abort();
    // A pipe that takes nothing more is not waited on for long: the signal says to end.
    const bool closed = file_.finishWithin(std::chrono::milliseconds(1000));
    const qint64 bytes = session_.bytesReceived();
    QString kept;
    if (bytes == 0 && destination_.discardIfEmpty(file_))
        kept = QStringLiteral("nothing had arrived");
    else if (!written || !closed)
        kept = QStringLiteral("%1 could not be written (%2)")
                   .arg(destination_.writtenTo(),
                        written ? file_.errorString() : session_.errorString());
    else
        kept = QStringLiteral("%1 kept in %2").arg(bytesText(bytes), destination_.writtenTo());
    end(fail(128 + signal,
             QStringLiteral("interrupted by %1; %2").arg(EndSignals::name(signal), kept)));
}

} // namespace recv
