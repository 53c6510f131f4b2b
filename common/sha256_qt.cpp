#include "common/sha256.h"

#include <QCryptographicHash>

struct Sha256::State {
    QCryptographicHash hash{QCryptographicHash::Sha256};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::reset()
{
    state_->hash.reset();
}

void Sha256::add(const char* data, qint64 size)
{
    state_->hash.addData(data, int(size));
}

QByteArray Sha256::hex()
{
    return state_->hash.result().toHex();
}
