/*
 * Hashes text with SipHash under a key drawn once per process. The key comes from the system's
 * random source and seeds four words of state; the data is mixed in eight bytes at a time, and the
 * state is folded into one 64-bit result. Values are comparable only under the same key.
 */
#include "kavrel/base/keyed_hash.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavrel::keyed_hash {

namespace {

// `b` must lie between 1 and 63, since a shift by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

}  // namespace

// Sixteen random bytes: getrandom, which blocks only before the kernel's pool
// is first ready, then /dev/urandom, and as a last resort what differs from
// run to run (time, process id, an address) when neither can be read.
Key random_key() {
  Key key{};
  unsigned char bytes[sizeof key];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // With GRND_NONBLOCK a pool that is not ready gives an error instead of a wait, and the loop
    // ends with `got` telling how much is still needed.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, GRND_NONBLOCK);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (got < sizeof bytes) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      while (got < sizeof bytes) {
        ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }
  }
  std::memcpy(&key, bytes, sizeof key);
  if (got < sizeof bytes) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    key.k0 ^= static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^
              static_cast<std::uint64_t>(now.tv_sec);
    key.k1 ^= static_cast<std::uint64_t>(::getpid()) << 32 ^ reinterpret_cast<std::uintptr_t>(&key);
  }
  return key;
}

template <int Compression, int Finalization>
std::uint64_t siphash(Key key, std::string_view data) {
  State s{key.k0 ^ 0x736f6d6570736575u, key.k1 ^ 0x646f72616e646f6du, key.k0 ^ 0x6c7967656e657261u,
          key.k1 ^ 0x7465646279746573u};
  const std::size_t size = data.size();
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t m;
    // memcpy reads the word at any alignment, which a pointer cast would not allow.
    std::memcpy(&m, data.data() + i, sizeof m);
    s.v3 ^= m;
    for (int r = 0; r < Compression; ++r) s.round();
    s.v0 ^= m;
  }
  // The last word: the remaining bytes, and the length's low byte on top.
  std::uint64_t m = static_cast<std::uint64_t>(size) << 56;
  // At most 7 bytes remain, so they never reach the length in the top byte. For 15 bytes, the loop
  // above takes 8, and the other 7 fill bits 0 to 55 below the length.
  for (std::size_t k = 0; i + k < size; ++k) {
    m |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i + k])) << (8 * k);
  }
  s.v3 ^= m;
  for (int r = 0; r < Compression; ++r) s.round();
  s.v0 ^= m;
  s.v2 ^= 0xff;
  for (int r = 0; r < Finalization; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The template's body is visible only here, so any other pair of round counts needs its own line
// to link.
template std::uint64_t siphash<1, 3>(Key, std::string_view);
template std::uint64_t siphash<2, 4>(Key, std::string_view);

Key process_key() {
  static const Key key = random_key();
  return key;
}

std::uint64_t hash(std::string_view data) { return siphash<1, 3>(process_key(), data); }

}  // namespace kavrel::keyed_hash
