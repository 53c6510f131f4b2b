#pragma once

#include <QString>

class QWidget;

// The modal message boxes titled "Quayline" with one OK button. Injected so tests can answer
// them.
class Messages
{
public:
    virtual ~Messages() = default;
    // Exclamation icon: failures and timeouts.
    virtual void exclamation(QWidget* parent, const QString& text) = 0;
    // Information icon: a completed transfer.
    virtual void information(QWidget* parent, const QString& text) = 0;
};

class BoxMessages : public Messages
{
public:
    void exclamation(QWidget* parent, const QString& text) override;
    void information(QWidget* parent, const QString& text) override;
};
