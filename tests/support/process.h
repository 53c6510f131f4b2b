#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

// How a program the test started ended: its exit status (-1 when it crashed or hung) and what
// it wrote.
struct Finished {
    int exitCode = -1;
    QByteArray out, err;
};

inline Finished finish(QProcess& p, int ms = 60000)
{
    if (p.state() != QProcess::NotRunning && !p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
    }
    Finished r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

inline Finished run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return finish(p);
}
