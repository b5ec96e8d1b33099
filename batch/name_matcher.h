// The scan's test "does the upper-cased name occur in the upper-cased line piece", for many names
// at once. Upper-casing changes the letters a to z only, and a piece's text ends at its first zero
// byte. The batch scan asks this of the few line pieces its fast search singles out, and of every
// piece where the names crowd the catalogue, when the search cannot tell which names a piece holds
// (ManyNamesSearch::FindsAll), so the matcher must be cheap to build, small, and linear in the
// piece on any names. It is built on the first FindIn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/name_list.h"

namespace batch {

class NameMatcher {
 public:
  using Id = std::uint32_t;

  // `names` are distinct texts, already upper-cased; a name's id is its index. The empty name
  // occurs in every piece.
  explicit NameMatcher(NameList names) : names_(std::move(names)) {}
  explicit NameMatcher(const std::vector<std::string>& names) : NameMatcher(NameList(names)) {}

  // Appends to `ids`, in increasing order and each once, the ids of the names that occur in the
  // text of `piece` (its first `length` bytes, up to a zero byte). `ids` is not cleared.
  void FindIn(const char* piece, std::size_t length, std::vector<Id>& ids);

  // The same test for one name, made the way the single-name scan makes it.
  bool Occurs(Id id, const char* piece) const;

  std::size_t size() const { return names_.size(); }
  // The name `id`, zero-terminated.
  const char* name(Id id) const { return names_.c_str(id); }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  static constexpr std::uint32_t kRoot = 0;

  // A state of the Aho-Corasick automaton over the trie of the names: the trie's edges are kept
  // sparse (a state's own edges only, sorted by byte), and a byte with no edge follows the failure
  // links. That costs at most two steps a byte over a piece, and memory in proportion to the
  // names' total length, where a complete transition table would grow with the names times the
  // bytes they use (megabytes for a thousand names, each page of it faulted in at start).
  struct State {
    std::uint32_t firstEdge = 0;       // its edges are edges [firstEdge, next state's firstEdge)
    std::uint32_t failure = kRoot;     // the longest proper suffix of its text that is a state
    std::uint32_t match = kNone;       // the name ending exactly here, or kNone
    std::uint32_t dictionary = kNone;  // nearest shorter suffix state with a name, or kNone
  };

  void Build();
  // The trie child of `state` by the upper-cased `byte`, or kNone.
  std::uint32_t Child(std::uint32_t state, unsigned char byte) const;
  // The automaton's move from `state` on the upper-cased `byte`.
  std::uint32_t Step(std::uint32_t state, unsigned char byte) const;
  // Reports the names ending at `state` that this piece has not reported yet.
  void Report(std::uint32_t state, std::vector<Id>& ids);

  // The name `id`, whole (a zero byte in it included).
  std::string_view Text(Id id) const { return names_[id]; }

  NameList names_;             // id -> its name
  std::vector<State> states_;  // states_[kRoot] is the root; one more at the end closes the edges
  std::vector<unsigned char> edgeByte_;   // the byte each edge is taken on
  std::vector<std::uint32_t> edgeState_;  // the state it leads to
  std::uint32_t rootStep_[256] = {};      // the root's move on every byte, lower case folded in
  std::vector<std::uint32_t> seen_;       // stamp of the last piece in which a state was reported
  std::uint32_t stamp_ = 0;
  std::uint32_t empty_ = kNone;  // id of the empty name, if given
};

}  // namespace batch
