#include "batch/name_matcher.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

#include "host/ascii_case.h"

namespace batch {

void NameMatcher::Build() {
  // The trie, built from the names in byte order: a name shares with the one before it exactly
  // their common prefix, so no edge has to be looked up, and a state's edges are made in the order
  // of their bytes.
  std::vector<Id> order;
  std::size_t bytes = 0;
  for (std::size_t id = 0; id < size(); ++id) {
    const std::size_t length = Text(static_cast<Id>(id)).size();
    if (length == 0) {
      empty_ = static_cast<Id>(id);
    } else {
      order.push_back(static_cast<Id>(id));
      bytes += length;
    }
  }
  std::sort(order.begin(), order.end(), [this](Id x, Id y) { return Text(x) < Text(y); });

  struct Edge {
    std::uint32_t from;
    std::uint32_t to;
    unsigned char byte;
  };
  std::vector<Edge> made;  // in the order made
  made.reserve(bytes);
  states_.reserve(bytes + 2);
  states_.emplace_back();
  std::vector<std::uint32_t> path{kRoot};  // the states along the name before
  std::string_view before;
  for (const Id id : order) {
    const std::string_view name = Text(id);
    std::size_t shared = 0;
    const std::size_t most = std::min(before.size(), name.size());
    while (shared < most && before[shared] == name[shared]) {
      ++shared;
    }
    path.resize(shared + 1);
    for (std::size_t i = shared; i < name.size(); ++i) {
      const auto added = static_cast<std::uint32_t>(states_.size());
      states_.emplace_back();
      made.push_back(Edge{path.back(), added, static_cast<unsigned char>(name[i])});
      path.push_back(added);
    }
    states_[path.back()].match = id;
    before = name;
  }

  // Each state's edges together, in the order made, which is their bytes' order.
  const std::size_t count = states_.size();
  states_.emplace_back();  // closes the last state's edges
  for (const Edge& edge : made) {
    ++states_[edge.from + 1].firstEdge;
  }
  for (std::size_t s = 1; s <= count; ++s) {
    states_[s].firstEdge += states_[s - 1].firstEdge;
  }
  edgeByte_.resize(made.size());
  edgeState_.resize(made.size());
  {
    std::vector<std::uint32_t> fill(count);
    for (std::size_t s = 0; s < count; ++s) {
      fill[s] = states_[s].firstEdge;
    }
    for (const Edge& edge : made) {
      const std::uint32_t at = fill[edge.from]++;
      edgeByte_[at] = edge.byte;
      edgeState_[at] = edge.to;
    }
  }

  // The root's moves on every byte, a lower-case letter moving as its upper-case letter.
  for (unsigned b = 0; b < 256; ++b) {
    const std::uint32_t child = Child(kRoot, ascii::Upper(static_cast<unsigned char>(b)));
    rootStep_[b] = child == kNone ? kRoot : child;
  }

  // Failure and dictionary links breadth first: a state's failure is found from its parent's,
  // which is shallower and so already known.
  std::vector<std::uint32_t> queue{kRoot};
  queue.reserve(count);
  for (std::size_t next = 0; next < queue.size(); ++next) {
    const std::uint32_t state = queue[next];
    for (std::uint32_t e = states_[state].firstEdge; e < states_[state + 1].firstEdge; ++e) {
      const std::uint32_t child = edgeState_[e];
      const std::uint32_t suffix =
          state == kRoot ? kRoot : Step(states_[state].failure, edgeByte_[e]);
      states_[child].failure = suffix;
      states_[child].dictionary =
          states_[suffix].match != kNone ? suffix : states_[suffix].dictionary;
      queue.push_back(child);
    }
  }
  seen_.assign(count, 0);
}

std::uint32_t NameMatcher::Child(std::uint32_t state, unsigned char byte) const {
  const unsigned char* bytes = edgeByte_.data();
  const unsigned char* first = bytes + states_[state].firstEdge;
  const unsigned char* last = bytes + states_[state + 1].firstEdge;
  const unsigned char* at = std::lower_bound(first, last, byte);
  return at != last && *at == byte ? edgeState_[static_cast<std::size_t>(at - bytes)] : kNone;
}

std::uint32_t NameMatcher::Step(std::uint32_t state, unsigned char byte) const {
  while (state != kRoot) {
    const std::uint32_t child = Child(state, ascii::Upper(byte));
    if (child != kNone) {
      return child;
    }
    state = states_[state].failure;
  }
  return rootStep_[byte];
}

void NameMatcher::Report(std::uint32_t state, std::vector<Id>& ids) {
  std::uint32_t hit = states_[state].match != kNone ? state : states_[state].dictionary;
  // A state already reported in this piece has had its shorter suffixes reported with it.
  while (hit != kNone && seen_[hit] != stamp_) {
    seen_[hit] = stamp_;
    ids.push_back(states_[hit].match);
    hit = states_[hit].dictionary;
  }
}

void NameMatcher::FindIn(const char* piece, std::size_t length, std::vector<Id>& ids) {
  if (states_.empty()) {
    Build();  // on first use: a scan that finds its names another way never needs it
  }
  if (++stamp_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0);
    stamp_ = 1;
  }
  const std::size_t first = ids.size();
  const std::size_t end = strnlen(piece, length);
  std::uint32_t state = kRoot;
  for (std::size_t i = 0; i < end; ++i) {
    state = Step(state, static_cast<unsigned char>(piece[i]));
    if (states_[state].match != kNone || states_[state].dictionary != kNone) {
      Report(state, ids);
    }
  }
  if (empty_ != kNone) {
    ids.push_back(empty_);
  }
  std::sort(ids.begin() + static_cast<std::ptrdiff_t>(first), ids.end());
}

bool NameMatcher::Occurs(Id id, const char* piece) const {
  std::string upper(piece);
  ascii::UpperInPlace(upper.data());
  return std::strstr(upper.c_str(), name(id)) != nullptr;
}

}  // namespace batch
