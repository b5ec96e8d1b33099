// Asks the processor early for the catalogue bytes that a search's loop reads further on.
#pragma once

#include <algorithm>
#include <cstddef>

namespace catalog {

// How far ahead of a search's loop the bytes are asked for. From a mapped view they come from
// memory only as the loop reaches them: the processor's own prefetching starts afresh on every
// page and rests while the loop does other work (the many-names search sifting and looking up a
// stretch's anchors), so most of the wait for memory fell inside the loop. Bytes that read() has
// just copied are in the caches already; there the hint costs an instruction a step. Of 4, 8 and
// 16 KiB, 8 KiB was the fastest.
inline constexpr std::size_t kPrefetchAhead = 8192;

// Asks for the line kPrefetchAhead bytes past `at` of the `size` (> 0) bytes at `data`, or for
// their last line near their end. Never reads past them: the hint itself is only a hint.
inline void PrefetchAhead(const unsigned char* data, std::size_t at, std::size_t size) {
  __builtin_prefetch(data + std::min(at + kPrefetchAhead, size - 1));
}

}  // namespace catalog
