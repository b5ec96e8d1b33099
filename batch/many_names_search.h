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

#include "batch/name_list.h"
#include "catalog/mention_search.h"

namespace batch {

// How the many-names search finds its candidates. Plain hashes runs of bytes every few positions.
// The vector kernels look only around the bytes of one or two uncommon values that the names hold
// (the dot of DOS file names), when the names have such bytes, and around four bytes of their own
// for the few names that lack them; else they mark the bytes that occur in some name (a 16-entry
// table shuffle on each half of the byte) and look only where enough of them stand in a row. Auto
// picks the widest the processor offers. Avx512Vbmi is Avx512 with the byte permutes of AVX-512
// VBMI, which find the four bytes of the names without an anchor byte (see PairTable) with one
// instruction a byte where the others take two table shuffles.
enum class NamesKernel { Auto, Plain, Ssse3, Avx2, Avx512, Avx512Vbmi };

// True when this build and this processor can run `kernel`.
bool NamesKernelAvailable(NamesKernel kernel);

class ManyNamesSearch {
 public:
  explicit ManyNamesSearch(const NameList& fileNames, NamesKernel kernel = NamesKernel::Auto);
  explicit ManyNamesSearch(const std::vector<std::string>& fileNames,
                           NamesKernel kernel = NamesKernel::Auto)
      : ManyNamesSearch(NameList(fileNames), kernel) {}

  // As catalog::MentionSearch::NextMentionOrBoundary, for all the names at once (those not
  // retired). `sameBytes` vouches that the data ends where the previous call's did and that no
  // byte of it has changed since: a scan that stops inside a stretch of the data then takes up the
  // candidates gathered there again, instead of gathering them afresh from the stop.
  std::size_t NextMentionOrBoundary(const unsigned char* data, std::size_t size,
                                    bool sameBytes = false) const;

  // From now on the name given at `index` is left out: the search passes over pieces that mention
  // only names retired so. For a scan that has settled that name, and would stop at its every
  // later mention for nothing.
  void Retire(std::size_t index);

  // False only when the `length` bytes of `text` hold none of the names: a quick test for a piece
  // that the search stopped at only because it ends its buffer, before finding which names it
  // holds.
  bool MayMention(const unsigned char* text, std::size_t length) const;

  NamesKernel kernel() const { return kernel_; }

  // True when FindAll can answer: every name holds a byte of a small class of uncommon bytes (the
  // dot of DOS file names), by which the names are indexed.
  bool FindsAll() const { return !anchors_.empty(); }
  // Appends to `ids`, in increasing order and each once, the indexes among the names given of
  // those that occur, ignoring case, in the text at `text`: its first `length` bytes, up to a zero
  // byte. Only where FindsAll(); looks up the names around each anchor byte of the text, where a
  // matcher over all the names would step through every byte.
  void FindAll(const unsigned char* text, std::size_t length,
               std::vector<std::uint32_t>& ids) const;

  // The byte table of the vector kernels: a byte b may occur in a name when
  // (low_[b & 15] & high_[b >> 4]) != 0. Bytes of 0x80 and above share the bits of the byte 0x80
  // below them, so the table may let through more than the names hold, never less.
  struct ByteClass {
    ByteClass();                     // the empty class
    void Add(unsigned char folded);  // the byte, and its lower case when a letter
    unsigned char low[16] = {};
    unsigned char high[16] = {};
  };
  // The anchor bytes (see below) as the vector kernels compare them: a byte of the data is one
  // when, or'ed with caseBit[i], it equals want[i], for i = 0 or 1.
  struct AnchorBytes {
    unsigned char want[2] = {};
    unsigned char caseBit[2] = {};
  };
  // The bytes a name that holds no anchor byte is looked for by: two next to each other (its
  // pair), and the two after them when it has them.
  static constexpr std::size_t kPairSpan = 4;
  // The pairs as the vector kernels test them: the kPairSpan bytes b[k] from a position may be one
  // of them when the and of low[k][b[k] & 15] & high[k][b[k] >> 4] over k is not zero. Each bit is
  // a bucket of pairs; a bucket of more than one lets through more than its pairs, never less.
  struct PairTable {
    // Lets `byte` through at position k for the pairs of `bucket`. A byte passes for a bucket when
    // both its nibbles were added for it: more than the bytes added, never less.
    void Add(std::size_t k, unsigned char byte, unsigned bucket);
    unsigned char low[kPairSpan][16] = {};
    unsigned char high[kPairSpan][16] = {};
    // The same buckets by the low 7 bits of a byte, for the scalar test (and, folded to the low 6
    // bits, for the byte permutes): a byte of 0x80 and above passes where the byte 0x80 below it
    // does, which lets through more, never less.
    unsigned char seven[kPairSpan][128] = {};
  };

 private:
  // A name upper-cased: `length` bytes of nameBytes_ from `start`; and whether it is retired,
  // beside them, since a look-up reads them anyway and the look-ups' every other read is a cache
  // miss.
  struct Name {
    std::uint32_t start;
    std::uint16_t length;  // at most kMaxPieceLength
    bool retired;
  };
  // Every name holds, within its first `window_` bytes, a run of `gram_` bytes at each offset
  // 0 .. window_ - gram_; all of them are indexed, so that testing every `stride_` =
  // window_ - gram_ + 1 -th position of the data meets each possible match once.
  struct Gram {
    std::uint32_t key;     // the folded bytes
    std::uint32_t needle;  // index into needles_
    std::uint32_t offset;  // where in the name the run starts
  };
  // A name indexed by the folded bytes around its anchor.
  // 16 bytes, four to a cache line: a name has one, and the look-ups read them at random.
  struct AnchorKey {
    std::uint64_t key;     // as its shape keeps them, the anchor at byte 4
    std::uint32_t needle;  // index into needles_
    std::uint16_t offset;  // where in the name the anchor lies (names are short: see kNoOffset)
    std::uint16_t shape;   // index into its AnchorIndex's shapeMasks (a few dozen at most)
  };
  // A name's first prefixLength_ folded bytes, for the positions the vector kernels single out.
  struct Prefix {
    std::uint64_t key;
    std::uint32_t needle;
  };

  // Where the groups of a table grouped by hashed buckets lie: a bit for each bucket, set when it
  // holds any entry, and a start for those buckets only. Most buckets are empty, and a start for
  // each would be 32 times the size of the bits: too large to stay in the nearest cache beside
  // the catalogue's bytes streaming through it.
  class BucketGroups {
   public:
    // Orders `entries` by bucketOf(entry) < 2^bits (bits >= 6), keeping their order within a
    // bucket, and notes where each bucket's group lies.
    template <typename Entry, typename BucketOf>
    void Group(std::vector<Entry>& entries, unsigned bits, BucketOf bucketOf);
    bool Holds(std::size_t bucket) const {
      return (filled_[bucket / 64] >> (bucket % 64) & 1U) != 0;
    }
    // The bits of Holds, a 64-bit word for each 64 buckets.
    const std::uint64_t* Bits() const { return filled_.data(); }
    // The group of a bucket that Holds: entries [first, end).
    std::uint32_t First(std::size_t bucket) const { return starts_[Ordinal(bucket)]; }
    std::uint32_t End(std::size_t bucket) const { return starts_[Ordinal(bucket) + 1]; }

   private:
    // How many of the buckets before `bucket` hold entries.
    std::size_t Ordinal(std::size_t bucket) const;

    std::vector<std::uint64_t> filled_;  // bit b: bucket b holds entries
    std::vector<std::uint32_t> before_;  // word w of filled_ -> the bits set in words 0 .. w - 1
    std::vector<std::uint32_t> starts_;  // the groups' starts in bucket order, then the end
  };

  static constexpr std::size_t kNone = SIZE_MAX;
  // No offset in a name: names of more than kMaxPieceLength bytes are in no piece and never
  // indexed, so every offset in an indexed name is below it.
  static constexpr std::uint8_t kNoOffset = UINT8_MAX;
  static_assert(catalog::kMaxPieceLength < kNoOffset);

  // Names indexed by the folded bytes around one byte of each (its anchor): the ways of keeping
  // them (shapes), a bit for each bucket that holds names, and the names in a table hashed by the
  // same bytes.
  struct AnchorIndex {
    std::vector<std::uint64_t> shapeMasks;  // shape -> the bytes of the 8 it keeps
    unsigned bits = 0;                      // log2 of the buckets of keys
    std::size_t count = 0;                  // names indexed
    std::vector<std::uint64_t> filter;      // bit b: bucket b holds a name
    // Open addressing: each name in the first free slot from its home slot on, so that a
    // look-up reads one slot, or the few after it, where a group of each bucket took three
    // dependent reads (the bucket's rank, its start, its entries), each a cache miss by then.
    unsigned tableBits = 0;
    std::vector<AnchorKey> table;  // a free slot's needle is kFreeSlot
    // When every name has more than 4 bytes before its anchor: the ways of keeping up to 8 of
    // those before the 4 the shapes keep, and the bits of those so kept (a table as large as the
    // buckets). Empty otherwise.
    std::vector<std::uint64_t> farMasks;
    std::vector<std::uint64_t> farFilter;
    bool empty() const { return count == 0; }
    // The bucket of the folded bytes `word` around an anchor, as `shape` keeps them, when the
    // filter says some name may have them; else kNone. Most anchors stop here.
    std::size_t FilterBucket(std::uint64_t word, std::uint32_t shape) const;
  };
  static constexpr std::uint32_t kFreeSlot = UINT32_MAX;

  // Indexes the names' runs, for SearchByGrams.
  void BuildGrams() const;
  // The start of the first piece that mentions a name in a match starting in [from, to), found by
  // the hashed runs; kNone when there is none. `grid` has been asked about positions before
  // `from` only.
  std::size_t SearchByGrams(const unsigned char* data, std::size_t size, std::size_t from,
                            std::size_t to, catalog::PieceGrid& grid) const;
  // The same for matches starting at the positions set in `starts` (bit i: block + i).
  std::size_t SearchStarts(const unsigned char* data, std::size_t size, std::size_t block,
                           std::uint32_t starts, catalog::PieceGrid& grid) const;
  const unsigned char* Bytes(const Name& name) const { return nameBytes_.data() + name.start; }
  // True when `name`, ignoring case, is at `at` (which has name.length readable bytes).
  bool NameAt(const Name& name, const unsigned char* at) const;
  // The piece start when the match of needles_[needle] at `at` counts (`sameLine` as for
  // PieceGrid::PieceStart), else kNone.
  std::size_t Counts(const unsigned char* data, std::size_t size, std::size_t at,
                     std::uint32_t needle, std::size_t sameLine, catalog::PieceGrid& grid) const;
  // The vector kernels' search from the start of the data; `searched` tells how far it got
  // (matches starting before it are all known not to count) when it found none.
  std::size_t VectorSearch(const unsigned char* data, std::size_t size, catalog::PieceGrid& grid,
                           std::size_t& searched, bool sameBytes) const;
  // Picks the anchor class and indexes the names by their anchors; leaves anchors_ empty when
  // no class of at most two bytes is in every name.
  void ChooseAnchors();
  // Indexes the names by their prefixes, for the runs kernel.
  void IndexPrefixes();
  std::size_t AnchorLoop(const unsigned char* data, std::size_t size, catalog::PieceGrid& grid,
                         std::size_t& searched, bool sameBytes) const;
  // Looks up the candidates of stretch_ not yet looked up that lie in the data, in the order of
  // their positions, until one leads to a piece of the data, which it returns; else kNone.
  std::size_t LookUpStretch(const unsigned char* data, std::size_t size,
                            catalog::PieceGrid& grid) const;
  // Puts the pairs of the names n that have one (at pairAt[n]) into the buckets of pairTable_.
  void BucketPairs(const std::vector<std::uint8_t>& pairAt);
  // Indexes in `index` each name n whose anchor lies at at[n] (not kNone), by up to `side` bytes
  // before it (at most 4) and 4 from it.
  void IndexAround(AnchorIndex& index, const std::vector<std::uint8_t>& at, std::size_t side);
  // False only when no pair of pairs_ starts at `at` in the `end` bytes of `text` (see
  // PairTable).
  bool PairMayStart(const unsigned char* text, std::size_t end, std::size_t at) const;
  // True when `byte` is one of the anchor bytes.
  bool IsAnchor(unsigned char byte) const {
    return (byte | anchorBytes_.caseBit[0]) == anchorBytes_.want[0] ||
           (byte | anchorBytes_.caseBit[1]) == anchorBytes_.want[1];
  }
  // The piece of a match of a name of `index` that counts and has its anchor at `at`; else kNone.
  // `grid` has been asked about positions up to `at` only.
  std::size_t LookUpAround(const AnchorIndex& index, const unsigned char* data, std::size_t size,
                           std::size_t at, catalog::PieceGrid& grid) const;
  // Calls visit(entry) for the names indexed by the bytes around the anchor byte at `at` (of
  // `size` bytes at `data`, those outside them taken as zeros): each whose bytes around its anchor,
  // as its shape keeps them, are those, and whose anchor lies no further into it than `at`. Stops
  // at the first call that returns true, and returns whether one did.
  template <typename Visit>
  bool VisitCandidates(const AnchorIndex& index, const unsigned char* data, std::size_t size,
                       std::size_t at, Visit visit) const;
  template <unsigned kDoublings>
  std::size_t BlockLoop(const unsigned char* data, std::size_t size, catalog::PieceGrid& grid,
                        std::size_t& searched) const;

  NamesKernel kernel_ = NamesKernel::Plain;
  // Set when there is one name after all: the single-name vector search is the faster.
  std::optional<catalog::MentionSearch> one_;
  bool anyEmpty_ = false;                  // an empty name: every piece mentions it
  std::vector<std::uint32_t> emptyNames_;  // the indexes of the empty names among those given
  // What each name given is: in no piece, empty, or a needle (or one_); whether it is retired.
  enum class Kind : std::uint8_t { Never, Empty, Needle };
  std::vector<Kind> kinds_;
  std::vector<bool> retired_;
  std::size_t emptyLeft_ = 0;    // empty names not retired
  std::size_t needlesLeft_ = 0;  // needles (or one_) not retired
  std::size_t window_ = 0;
  std::size_t gram_ = 0;
  std::size_t stride_ = 1;
  // The names upper-cased one after the other, and kLongestPrefix zero bytes after the last, so
  // that the first 8 bytes from any name's start can be read.
  std::vector<unsigned char> nameBytes_;
  std::vector<Name> needles_;
  std::vector<std::uint32_t> nameOf_;    // needle -> its index among the names given
  std::vector<std::uint32_t> needleOf_;  // index among the names given -> its needle
  // The hashed runs' tables, built on their first use: the vector kernels with anchors search
  // by runs only where a stretch of the data is dense with anchors, which most catalogues never
  // are, and the tables take tens of bytes a name. Building them changes no answer.
  mutable bool gramsBuilt_ = false;
  mutable std::vector<Gram> grams_;                 // grouped by bucket
  mutable unsigned bucketBits_ = 0;                 // log2 of the buckets of grams_
  mutable std::vector<std::uint32_t> bucketStart_;  // bucket -> start of its group in grams_
  mutable unsigned filterBits_ = 0;                 // log2 of the bits of filter_
  mutable std::vector<std::uint64_t> filter_;       // hashed key -> some run has it

  // The vector kernels: a match starts where at least run_ bytes of the table stand in a row.
  ByteClass class_;
  std::size_t run_ = 1;  // min(window_, kLongestRun)
  // Runs of run_ are found by doubling runs of 1 `doublings_` times, then adding runRest_.
  unsigned doublings_ = 0;
  unsigned runRest_ = 0;
  std::size_t denseLimit_ = 0;    // more starts in a block: hash runs instead
  std::size_t prefixLength_ = 0;  // min(window_, 8); prefixes only without anchors
  std::uint64_t prefixMask_ = 0;  // keeps the first prefixLength_ bytes of a word
  unsigned prefixBits_ = 0;       // log2 of the buckets of prefixes_
  std::vector<Prefix> prefixes_;  // grouped by bucket
  BucketGroups prefixGroups_;     // bucket -> its group in prefixes_

  // The anchor kernel, used when anchors_ is not empty: every name holds a byte of the small
  // class anchorBytes_ of uncommon bytes (its first such byte is its anchor), so a match is looked
  // for only around such bytes, by the 8 bytes from 4 before them, of which each name keeps those
  // it has (its shape).
  AnchorBytes anchorBytes_;
  AnchorIndex anchors_;
  std::size_t farthestAnchor_ = 0;  // the largest anchor or pair offset of any name
  // The few names that hold no anchor byte, indexed by the bytes around a pair of their bytes next
  // to each other (as if its first were their anchor), and the table that finds those pairs.
  AnchorIndex pairs_;
  PairTable pairTable_;

  // The anchor kernel's last stretch of data: its sifted anchors and pairs, kept while its bytes
  // stay the same (see NextMentionOrBoundary), since a scan stops a few times a stretch and would
  // otherwise gather the rest of it again after each stop.
  struct Stretch {
    // Its first position, one past its last, and the end of the data it lies in; `from` is null
    // when nothing is kept.
    const unsigned char* from = nullptr;
    const unsigned char* stop = nullptr;
    const unsigned char* dataEnd = nullptr;
    // Past the last candidate looked up: a call whose data starts before it gathers afresh, since
    // the candidates it passed over were looked up from another start.
    const unsigned char* lookedUpTo = nullptr;
    // Offsets from `from`, in increasing order: anchors[0, anchorCount) and pairs[0, pairCount)
    // passed the sift; those before nextAnchor and nextPair have been looked up.
    std::vector<std::uint32_t> anchors;
    std::vector<std::uint32_t> pairs;
    std::size_t anchorCount = 0;
    std::size_t pairCount = 0;
    std::size_t nextAnchor = 0;
    std::size_t nextPair = 0;
  };
  mutable Stretch stretch_;
  // The last stretch's first sift let one anchor in 32 or more through.
  mutable bool manyPass_ = false;
};

}  // namespace batch
