#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// Ctrl-C, a closed terminal, a logout or a kill (SIGINT, SIGHUP, SIGTERM; on Windows Ctrl-C and
// Ctrl-Break as SIGINT, a closed console, a logout and a shutdown as SIGTERM) taken as a request
// to end, on the event loop: the handler only notes the signal, so the program can write every
// byte that arrived and let the port go before it ends. One per program. Also has a file-size
// limit (SIGXFSZ) come back as a failed write ("File too large") instead of ending the program
// unannounced.
class EndSignals : public QObject
{
    Q_OBJECT
public:
    explicit EndSignals(QObject* parent = nullptr);
    ~EndSignals() override;

    static QString name(int signal);

signals:
    // Sent once, for the first such signal.
    void caught(int signal);

private:
    Q_INVOKABLE void noteCaught(int signal);

    QSocketNotifier* notifier_ = nullptr;
    bool caughtOnce_ = false;
};
