#pragma once

#include <QByteArray>

#include <memory>

// A SHA-256 fed piece by piece. OpenSSL's where the build has it (it is the faster on Linux);
// Qt's own elsewhere (there is no OpenSSL for the Windows build).
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Starts again from nothing.
    void reset();
    void add(const char* data, qint64 size);
    // The digest of what was added, in lower-case hex; ends the hash until reset().
    QByteArray hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};
