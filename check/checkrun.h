#pragma once

#include "check/filecheck.h"

#include <QObject>

#include <functional>
#include <memory>
#include <thread>

// A file check on a thread of its own, so that a window stays live and a signal is taken at once
// while a big file is looked at. The report comes back on the thread that started the check.
class CheckRun : public QObject
{
    Q_OBJECT
public:
    explicit CheckRun(QObject* parent = nullptr);
    // Stops a check that is still running, and waits for its thread.
    ~CheckRun() override;

    // The file at path, followed by tail when there is one (see filecheck::checkFile).
    // With ahead, the members it has decoded are taken as done (see filecheck::Ahead).
    void start(const QString& path,
               std::chrono::milliseconds limit = filecheck::Budget::DefaultLimit,
               const QByteArray& tail = {}, const filecheck::Ahead* ahead = nullptr);
    // The open file fd, which must stay open until done() or stop().
    void start(int fd, std::chrono::milliseconds limit = filecheck::Budget::DefaultLimit,
               const filecheck::Ahead* ahead = nullptr);
    // Ends a running check at once; done() is not sent for it.
    void stop();
    bool running() const { return thread_.joinable(); }

signals:
    void done(const filecheck::Report& report);

private:
    void run(std::function<filecheck::Report(const filecheck::Budget&)> check,
             std::chrono::milliseconds limit, const filecheck::Ahead* ahead);
    void finish(unsigned run, const filecheck::Report& report);

    std::thread thread_;
    std::unique_ptr<filecheck::Budget> budget_;
    unsigned run_ = 0; // which start() a report answers
};
