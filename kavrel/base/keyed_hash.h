// A keyed hash of text for the tables that hold what commands print: SipHash
// (Aumasson and Bernstein) with a key drawn at random once per process, so
// that keys colliding in one run cannot be computed ahead of it. Local users
// choose much of what the logs hold (file names in denial records), and with
// an unkeyed hash they could make every key of a table share one slot.
#pragma once

#include <cstdint>
#include <string_view>

namespace kavrel::keyed_hash {

struct Key {
  std::uint64_t k0, k1;
};

/// SipHash-c-d of `data` under `key`: `Compression` rounds per 8-byte word,
/// `Finalization` rounds at the end. SipHash-2-4 is the published reference;
/// the tables use 1-3.
template <int Compression, int Finalization>
std::uint64_t siphash(Key key, std::string_view data);

/// SipHash-1-3 of `data` under this process's key.
std::uint64_t hash(std::string_view data);

/// A fresh random key.
Key random_key();

/// This process's key: a random_key() drawn on first use.
Key process_key();

}  // namespace kavrel::keyed_hash
