// Finds, in a block of catalogue bytes, the next line piece that mentions any of many file names:
// the single-name search (catalog::MentionSearch) for a scan that looks for all of them in one
// pass. Same pieces, same rule ("the upper-cased name occurs in the upper-cased piece text"), a
// piece mentioning them when it mentions any one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/mention_search.h"

namespace batch {

class ManyNamesSearch {
 public:
  // Runs of up to four bytes of every name are hashed into a table, and only every few positions
  // of the data are looked up (more often when the shortest name is short), so the cost per byte
  // hardly grows with the number of names.
  explicit ManyNamesSearch(const std::vector<std::string>& fileNames);

  // As catalog::MentionSearch::NextMentionOrBoundary, for all the names at once.
  std::size_t NextMentionOrBoundary(const unsigned char* data, std::size_t size) const;

 private:
  // Every name holds, within its first `window_` bytes, a run of `gram_` bytes at each offset
  // 0 .. window_ - gram_; all of them are indexed, so that testing every `stride_` =
  // window_ - gram_ + 1 -th position of the data meets each possible match once.
  struct Gram {
    std::uint32_t key;     // the folded bytes
    std::uint32_t needle;  // index into needles_
    std::uint32_t offset;  // where in the name the run starts
  };

  // Set when there is one name after all: the single-name vector search is the faster.
  std::optional<catalog::MentionSearch> one_;
  bool anyEmpty_ = false;  // an empty name: every piece mentions it
  std::size_t window_ = 0;
  std::size_t gram_ = 0;
  std::size_t stride_ = 1;
  std::vector<catalog::Needle> needles_;
  std::vector<Gram> grams_;                 // grouped by bucket
  std::vector<std::uint32_t> bucketStart_;  // bucket -> start of its group in grams_
  std::vector<std::uint64_t> filter_;       // hashed key -> some run has it
};

}  // namespace batch
