#pragma once

#include <QByteArray>

#include <algorithm>

// Where received bytes wait until they are taken.
class InputPort
{
public:
    virtual ~InputPort() = default;
    virtual qint64 inBufferCount() const = 0;
    // How long ago the port's newest byte arrived; 0 when the port cannot tell, which makes it
    // the moment it is asked.
    virtual qint64 msSinceLastByte() const { return 0; }
    // Removes and returns the oldest waiting bytes, at most maxBytes of them.
    virtual QByteArray input(qint64 maxBytes) = 0;
    // The same into a buffer of the caller's, which saves a copy; returns how many.
    virtual qint64 input(char* into, qint64 maxBytes)
    {
        const QByteArray bytes = input(maxBytes);
        std::copy(bytes.cbegin(), bytes.cend(), into);
        return bytes.size();
    }
};
