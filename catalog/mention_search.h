// Finds, in a block of catalogue bytes, the next line piece that mentions a file name, without
// cutting the block into lines first. The scan reads every line of a catalogue that may be
// gigabytes long, and most lines mention nothing; this lets it pass over them at the speed of a
// vectorised byte search while keeping the reader's exact line rules (see CatalogReader).
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalog/catalog_reader.h"
#include "catalog/invariant.h"

namespace catalog {

// How far apart the two bytes of a name that the search tests first may lie: less than one
// 64-byte step of the widest kernel.
inline constexpr std::size_t kRarePairSpan = 64;

// The name as the byte search sees it.
struct Needle {
  // The name upper-cased; meaningful when length <= kMaxPieceLength.
  unsigned char bytes[kMaxPieceLength] = {};
  std::size_t length = 0;
  // The positions in the name of its two rarest bytes, tested together at every position of the
  // data before the whole name is; rareNear < rareFar, except for a name of one byte, and
  // rareFar - rareNear < kRarePairSpan.
  std::size_t rareNear = 0;
  std::size_t rareFar = 0;

  // The first `length` bytes of `name` (length <= kMaxPieceLength), upper-cased; no rare bytes
  // chosen.
  static Needle Folded(const char* name, std::size_t length);

  // True when the name, ignoring case, is at `at` (which has `length` readable bytes).
  bool MatchesAt(const unsigned char* at) const;
};

// Where line pieces start in a block of catalogue bytes whose first byte starts one: pieces repeat
// every kMaxPieceLength bytes from the start of each line until its line feed. Asked about
// positions in increasing order, it looks at each byte for a line feed at most about once, so that
// many candidates in one long line do not send the search back over the same bytes.
class PieceGrid {
 public:
  explicit PieceGrid(const unsigned char* data) : data_(data) {}

  // The start of the piece holding `at`. `sameLine` is a position of at's line, at or after `at`,
  // and never smaller than in an earlier call.
  std::size_t PieceStart(std::size_t at, std::size_t sameLine) {
    const std::size_t lineStart = LineStart(sameLine);
    CATASSIST_ASSERT(lineStart <= at && at <= sameLine);
    return at - (at - lineStart) % kMaxPieceLength;
  }

  // For a block of `size` bytes: the start of the last piece, which may run on past `size`
  // (`size` itself when the last piece ends exactly there).
  std::size_t LastPieceStart(std::size_t size) { return PieceStart(size, size); }

 private:
  // The start of the line holding position `to`.
  std::size_t LineStart(std::size_t to);

  const unsigned char* data_;
  std::size_t lineStart_ = 0;  // the start of the line holding searched_
  std::size_t searched_ = 0;   // bytes before it have been looked at for line feeds
};

// How often a byte (after folding) turns up in catalogue text, higher for more often: a rough
// English letter order, then the blanks, digits and punctuation of typical entries. Only the order
// matters; the searches pick by it the bytes of a name least likely to start a false candidate.
int ByteCommonness(unsigned char folded);

// How candidate positions are found. Auto picks the widest the processor offers; the others are
// there so that each can be compared with the plain one.
enum class SearchKernel { Auto, Plain, Sse2, Avx2, Avx512 };

// True when this build and this processor can run `kernel`.
bool KernelAvailable(SearchKernel kernel);

// A file name prepared for the scan's test "the upper-cased name occurs in the upper-cased line",
// where upper-casing changes the letters a to z only. A line piece is what
// ReadLine(kPieceReadLimit) delivers: at most kMaxPieceLength bytes up to a line feed (a longer
// line is several pieces, and a piece of exactly kMaxPieceLength bytes leaves its line feed to the
// next, empty, piece), and its text ends at its first zero byte.
class MentionSearch {
 public:
  explicit MentionSearch(const char* fileName, SearchKernel kernel = SearchKernel::Auto);

  // `data` holds `size` bytes of the file, the first of which starts a line piece. Returns the
  // offset in `data` of the first piece whose text mentions the name. When no piece that ends
  // within `data` does, returns the start of the last piece that may run on past `size` (`size`
  // itself when the last piece ends exactly there): every piece before the result is one that does
  // not mention the name, and the result always starts a piece.
  std::size_t NextMentionOrBoundary(const unsigned char* data, std::size_t size) const;

  SearchKernel kernel() const { return kernel_; }

 private:
  // First position >= `from` where the whole name matches, ignoring case, or `size` if none.
  std::size_t FindCandidate(const unsigned char* data, std::size_t size, std::size_t from) const;

  Needle needle_;
  bool inNoPiece_ = false;  // the name cannot lie inside any piece (too long, or holds a line feed)
  SearchKernel kernel_ = SearchKernel::Plain;
};

}  // namespace catalog
