#pragma once

#include "serial/inputport.h"
#include "serial/linecounts.h"
#ifndef Q_OS_WIN
#include "serial/portopen.h"
#endif

#include <QIODevice>
#include <QObject>

#include <chrono>
#include <memory>

class LineReader;

// The serial port a transfer reads from, for the window, quayline-recv and a series alike. The
// bytes are read by a thread of our own (LineReader) and handed over in batches. On Unix the line
// is set up through termios on the reader's descriptor, and locked with a UUCP lock file of our
// own; on Windows the port is Win32's (serial_windows.cpp). It only receives; nothing is ever
// sent.
class SerialPort : public QObject, public InputPort
{
    Q_OBJECT
public:
    // Why opening failed. The first two keep the numbers users of the older tools know.
    enum Error {
        NoError = 0,
        NoSuchPort = 8002,
        PortInUse = 8005,
        AccessDenied = 8100,
        NotASerialPort = 8101,
        BadSettings = 8102,
        OpenFailed = 8199,
    };
    Q_ENUM(Error)

    enum Parity { NoParity, EvenParity, OddParity, MarkParity, SpaceParity };
    enum StopBits { OneStop, OneAndHalfStop, TwoStop };
    struct LineSettings {
        qint32 baud = 9600;
        Parity parity = NoParity;
        int dataBits = 8;
        StopBits stopBits = OneStop;
    };
    // "19200,N,8,1": speed, parity (N, E, O, M, S), data bits (5 to 8), stop bits (1, 1.5, 2).
    static bool parseSettings(const QString& text, LineSettings* out);

    explicit SerialPort(QObject* parent = nullptr);
    ~SerialPort() override;

    void setCommPort(const QString& device) { device_ = device; }
    QString commPort() const { return device_; }
    // The line settings in their text form, as the window gives them; false, and nothing
    // changed, for a text parseSettings() does not read.
    bool setSettings(const QString& text);
    void setLineSettings(const LineSettings& line);
    // In the text form, for messages.
    QString settings() const { return settingsText_; }
    // At most this many bytes per input(); 0 for everything waiting. The window sets it as
    // the control it stands in for was set; the engine reads with input(maxBytes).
    void setInputLen(qint64 length) { inputLen_ = length; }

    Error setPortOpen(bool open);
    bool portOpen() const;
    // The open device's handle, for reading its error counts; -1 when closed.
    qintptr handle() const;
    // Windows' alone, as the members below that differ by system, hence the #ifdef.
#ifdef Q_OS_WIN
    // The port's error counts so far (Windows keeps flags, counted as they are seen).
    LineCounts errorCounts() const;
#endif
    // A plain description of the last failure.
    QString errorString() const
    {
        return error_;
    }
    // For PortInUse: the program whose lock file holds the port ("minicom (PID 1234)"), when
    // known.
    QString heldBy() const
    {
        return heldBy_;
    }

    // The breaks and the errors the reader found marked in place, with where they were among
    // the bytes read (see LineReader::marks()).
    LineCounts lineMarks() const;
    // Bytes taken from the port so far, all told: where the next byte taken is, for placing
    // the line's marks in a file.
    qint64 taken() const;

    // For a port about to close: takes into the buffer whatever the device holds right now,
    // without waiting for more. Nothing is read after it.
    void drain();

    qint64 inBufferCount() const override;
    // What has come off the line and not been taken yet: the reader's bytes and the kernel's.
    // The port has counted them already, for the file they belong to next.
    qint64 heldCount() const;
    qint64 msSinceLastByte() const override;
    // A copy of the bytes waiting to be taken, left in place.
    QByteArray waiting() const;
    // Whether the reader may be holding bytes it has not announced (see LineReader).
    bool mayHoldBack() const;
    // How long the open port's reader may let the driver gather, at most (see LineReader).
    void setGatherLimit(std::chrono::microseconds most);
    // At most the read length set by setInputLen().
    QByteArray input()
    {
        return input(inputLen_ > 0 ? inputLen_ : inBufferCount());
    }
    QByteArray input(qint64 maxBytes) override;
    qint64 input(char* into, qint64 maxBytes) override;

signals:
    void readyRead();
    // The port failed while open (a USB adapter unplugged, the other end gone); sent once.
    void lost(const QString& reason);

private:
    // The system's part of setPortOpen(true), for a port that is named and not open yet.
    Error open();
    void close();
    void reportLost(const QString& reason);
    void onReaderWake();
#ifdef Q_OS_WIN
    void* handle_ = nullptr; // the port's HANDLE
    void* claim_ = nullptr;  // the mutex that says the port is ours
#else
    // A failed open in words.
    Error failed(const portopen::Result& result);

    portopen::Opened port_; // the one descriptor, the reader's, and our lock file
    bool open_ = false;
#endif
    std::unique_ptr<LineReader> reader_;

    QString device_;
    QString settingsText_ = QStringLiteral("9600,n,8,1");
    LineSettings line_;
    qint64 inputLen_ = 0;
    QString error_;
    QString heldBy_;
    bool lostReported_ = false;
};
