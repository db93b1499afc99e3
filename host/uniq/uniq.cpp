// Unique codes from the system's random source; hashed codes from SHA-256.
#include "uniq.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr int kPrefixLen = 3;
constexpr int kBodyLen = UNIQ_CODELEN - kPrefixLen;  // 28 characters, 6 bits each

// Fill `buf` with `n` random bytes; false when the source fails.
bool random_bytes(unsigned char *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

// Prefix plus one alphabet character per byte (low 6 bits), zero-terminated.
void encode(const unsigned char *bytes, char *out) {
  std::memcpy(out, UNIQ_PREFIX, kPrefixLen);
  for (int i = 0; i < kBodyLen; ++i) out[kPrefixLen + i] = kAlphabet[bytes[i] & 63];
  out[UNIQ_CODELEN] = '\0';
}

}  // namespace

extern "C" void UNIQ_idcode_fill(char *buf) {
  if (buf == nullptr) return;
  unsigned char bytes[kBodyLen];
  if (!random_bytes(bytes, sizeof bytes)) {
    // The kernel source does not fail on a running system; if it ever
    // does, abort rather than hand out a predictable identifier.
    std::abort();
  }
  encode(bytes, buf);
}

extern "C" char *UNIQ_hashcode(const char *str) {
  if (str == nullptr) return nullptr;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  if (EVP_Digest(str, std::strlen(str), digest, &dlen, EVP_sha256(), nullptr) != 1) return nullptr;
  // 28 characters of 6 bits each take 168 of the digest's 256 bits: spread
  // the digest's bits over the characters rather than dropping 2 per byte.
  unsigned char sixes[kBodyLen];
  for (int i = 0; i < kBodyLen; ++i) {
    int bit = 6 * i;
    unsigned v = (static_cast<unsigned>(digest[bit / 8]) << 8) | digest[bit / 8 + 1];
    sixes[i] = static_cast<unsigned char>((v >> (10 - bit % 8)) & 63);
  }
  char *out = static_cast<char *>(std::malloc(UNIQ_CODELEN + 1));
  if (out == nullptr) return nullptr;
  encode(sixes, out);
  return out;
}
