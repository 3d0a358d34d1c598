/*
 * Derives a key context from a password and runs AES-128-CBC over block data with it. GetHashTable
 * must succeed first: it writes the key and then the mark that argumentsOk demands before either
 * buffer call proceeds. EncryptBuffer and DecryptBuffer differ only in direction; both go through
 * transform, which rebuilds the IV from the key and then makes one CBC pass.
 */
#include "archive/engine/cipher_bridge.hpp"

#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace packvault {

namespace {

// Differs from the fill byte '0' of a fresh context, so an underived context is refused instead of
// serving as a key of sixteen '0' bytes.
constexpr unsigned char kDerivedMark = 'K';

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

bool argumentsOk(const unsigned char* context, int kind, const void* in, const void* out, int length, int unit,
                 int chain) {
    // Length 0 passes and 24 fails (24 % 16 is 8). The lower bound is needed because -16 % 16 is 0
    // and would pass the unit test.
    return context && in && out && context[16] == kDerivedMark && kind == kCipherKind && unit == kCipherUnit &&
           chain == kCipherChain && length >= 0 && length <= kMaxCipherLength && length % kCipherUnit == 0;
}

// One pass of AES-128 over `length` bytes, padding off so that the output is exactly as long.
bool runCipher(const EVP_CIPHER* cipher, bool encrypt, const unsigned char* key, const unsigned char* iv,
               const unsigned char* in, unsigned char* out, int length) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1) return false;
    // With padding on, encrypting 32 bytes would yield 48 and overrun an output of `length` bytes.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int written = 0, tail = 0;
    if (length > 0 && EVP_CipherUpdate(ctx.get(), out, &written, in, length) != 1) return false;
    if (EVP_CipherFinal_ex(ctx.get(), out + written, &tail) != 1) return false;
    return written + tail == length;
}

bool deriveIv(const unsigned char* key, unsigned char* iv) {
    static const unsigned char zero[16] = {};
    return runCipher(EVP_aes_128_ecb(), true, key, nullptr, zero, iv, 16);
}

int transform(bool encrypt, const unsigned char* context, const unsigned char* in, unsigned char* out, int length) {
    unsigned char iv[16];
    const bool ok = deriveIv(context, iv) && runCipher(EVP_aes_128_cbc(), encrypt, context, iv, in, out, length);
    // Reached on failure too, since the outcome is held in `ok` until the IV is wiped.
    OPENSSL_cleanse(iv, sizeof iv);
    return ok ? length : -1;
}

}  // namespace

int GetHashTable(const char* password, int kind, unsigned char* context) {
    if (!password || !context || kind != kCipherKind) return -1;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    if (!SHA256(reinterpret_cast<const unsigned char*>(password), std::strlen(password), digest)) return -1;
    std::memcpy(context, digest, 16);
    // Set only after hashing succeeded; a failure above returns with the context untouched.
    context[16] = kDerivedMark;
    OPENSSL_cleanse(digest, sizeof digest);
    return 0;
}

int EncryptBuffer(const unsigned char* context, int kind, const unsigned char* plain, unsigned char* cipher,
                  int length, int unit, int chain) {
    if (!argumentsOk(context, kind, plain, cipher, length, unit, chain)) return -1;
    return transform(true, context, plain, cipher, length);
}

int DecryptBuffer(const unsigned char* context, int kind, const unsigned char* cipher, unsigned char* plain,
                  int length, int unit, int chain) {
    if (!argumentsOk(context, kind, cipher, plain, length, unit, chain)) return -1;
    return transform(false, context, cipher, plain, length);
}

}  // namespace packvault
