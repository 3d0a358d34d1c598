#pragma once
// The block cipher of store-mode records, behind the three functions the engine has always
// called. It is built in (AES-128-CBC from libcrypto); nothing is loaded at run time, least
// of all from the temporary folder.
//
//   key     the first 16 bytes of SHA-256 of the password text
//   IV      the key's encryption of a zero block (derived: records have no IV field)
//   length  a multiple of 16 up to 1 MiB; exactly `length` bytes come out, no padding block
//
// The same password and bytes always give the same cipher bytes, which keeps archives
// reproducible; each call starts a new chain, so every block deciphers on its own.
// The fixed arguments name the cipher (kind 5), its unit (16) and the chaining (1);
// any other value is refused.

#include <cstddef>

namespace packvault {

inline constexpr size_t kKeyContextSize = 17;  // 16 key bytes and a "derived" mark
inline constexpr unsigned char kKeyContextFill = '0';
inline constexpr int kCipherKind = 5;
inline constexpr int kCipherUnit = 16;
inline constexpr int kCipherChain = 1;
inline constexpr int kMaxCipherLength = 1 << 20;

// Fills a 17-byte context with the key derived from `password` (zero-terminated).
// Returns 0, or -1 for a bad argument or a library failure (the context is then unusable).
int GetHashTable(const char* password, int kind, unsigned char* context);

// Each returns `length` on success and -1 when an argument is refused, the context holds
// no key, or the library fails. `plain` and `cipher` must not overlap.
int EncryptBuffer(const unsigned char* context, int kind, const unsigned char* plain, unsigned char* cipher,
                  int length, int unit, int chain);
int DecryptBuffer(const unsigned char* context, int kind, const unsigned char* cipher, unsigned char* plain,
                  int length, int unit, int chain);

}  // namespace packvault
