// Room for the long lists that a whole collection's setup fills: one entry or more for each of
// tens of thousands of names.
#pragma once

#include <cstddef>
#include <vector>

#include "host/platform.h"

namespace batch {

// Reserves room for `count` elements of `list` and has the room's pages made present to be
// written in one call (host::PrepareToWrite). Filled as they are, a fault a page would bring them
// in, which on some machines is the dearest part of the setup for many names.
template <typename T>
void ReserveToWrite(std::vector<T>& list, std::size_t count) {
  list.reserve(count);
  host::PrepareToWrite(list.data(), list.capacity() * sizeof(T));
}

}  // namespace batch
