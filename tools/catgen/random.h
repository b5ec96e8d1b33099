// splitmix64: a small, fast random generator that gives the same numbers everywhere, for the
// catalogue generator and the tests that make random catalogues, names and pieces of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace catgen {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // In [0, n).
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
  // In [low, high].
  unsigned Between(unsigned low, unsigned high) {
    return low + static_cast<unsigned>(Next() % (high - low + 1));
  }
  // True `percent` times in a hundred.
  bool Chance(std::uint64_t percent) { return Next() % 100 < percent; }
  // One element of an array or a vector.
  template <typename Range>
  const auto& Pick(const Range& from) {
    return from[Below(std::size(from))];
  }

 private:
  std::uint64_t state_;
};

}  // namespace catgen
