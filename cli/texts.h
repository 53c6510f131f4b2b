#pragma once

// quayline-recv's words: its exit statuses, its messages and the numbers in them.
#include "serial/portlist.h"
#include "serial/serial.h"

#include <QList>
#include <QString>

namespace recv
{

enum Exit {
    Received = 0,
    NoData = 1,
    PortFailed = 2,
    TransferFailed = 3,
    Damaged = 4, // received, but incomplete by its format, or the line counted errors
    BadArguments = 64,
};

// A line on standard error.
void say(const QString& text);
// "quayline-recv: TEXT" on standard error; returns code.
int fail(int code, const QString& text);

QString grouped(qint64 n);
QString bytesText(qint64 n);
QString secondsText(double seconds);
QString listPorts(const QList<portlist::Port>& ports);
QString portNames(const QList<portlist::Port>& ports);
// holder: the program that holds the port, when known.
QString portFailure(SerialPort::Error error, const QString& given, const QString& device,
                    const QString& detail, const QString& holder = {});
QString summaryLine(qint64 bytes, qint64 dataSpanMs, double timeout);

} // namespace recv
