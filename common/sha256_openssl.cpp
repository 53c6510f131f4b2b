#include "common/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    // OpenSSL's own clean-up at exit takes longer than the rest of the program's ending, and
    // the system frees it all anyway.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    state_->ctx = EVP_MD_CTX_new();
    reset();
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(state_->ctx);
}

void Sha256::reset()
{
    EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}

void Sha256::add(const char* data, qint64 size)
{
    EVP_DigestUpdate(state_->ctx, data, size_t(size));
}

QByteArray Sha256::hex()
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx, md, &length);
    return QByteArray(reinterpret_cast<const char*>(md), int(length)).toHex();
}
