#include "batch/many_names_search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string_view>
#include <tuple>

#include "batch/reserve_to_write.h"
#include "catalog/invariant.h"
#include "catalog/prefetch.h"
#include "host/ascii_case.h"

// The vector kernels need GCC's or Clang's target attributes and x86 intrinsics.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define BATCH_X86_KERNELS 1  // NOLINT(cppcoreguidelines-macro-usage): chooses code to compile
#include <immintrin.h>
#else
#define BATCH_X86_KERNELS 0  // NOLINT(cppcoreguidelines-macro-usage)
#endif

namespace batch {
namespace {

using catalog::kMaxPieceLength;

constexpr unsigned kFilterBits = 20;  // at most 2^20 bits: 128 KiB
constexpr unsigned kMostBucketBits = 16;
// The anchors' bit tables stay within 128 KiB (2^20 bits), beside the catalogue's bytes in the
// nearest caches: for 20,000 names, 128 bits a name would be 512 KiB, whose misses cost more than
// the look-ups of the few more anchors a smaller table lets through.
constexpr unsigned kMostAnchorBits = 20;
constexpr std::size_t kLongestGram = 4;

// A set of byte values, a bit each.
using ByteSet = std::array<std::uint64_t, 4>;

bool Holds(const ByteSet& set, unsigned char c) {
  return (set[c / 64] >> (c % 64) & 1U) != 0;
}

// The vector kernels work on blocks of 32 bytes; a block's run starts need the next block's bits,
// so at most 33 bytes in a row are asked for.
constexpr std::size_t kBlock = 32;
constexpr std::size_t kLongestRun = kBlock;
constexpr std::size_t kLongestPrefix = 8;
// A name is indexed by up to 4 bytes before its anchor and 4 from it.
constexpr std::size_t kAnchorSide = 4;
// Names of more than 4 bytes before their anchor are also sifted by up to 8 of those (the 8 bytes
// from 12 before it), so that names alike around their anchors (F0012345.ZIP, F0022345.ZIP) and the
// entries of a series do not all pass the sift.
constexpr std::size_t kFarBack = 12;
// The second sift keys those bytes together with the 4 right before the anchor (every name it
// serves has them): the bytes before the anchor of a series' names differ from entry to entry
// taken together, while the first 4 of them (F001 in F0012345.ZIP) are shared by a thousand
// entries each and alone would let nearly every entry through. These are the 4 in the word of
// the 8 bytes from 4 before the anchor.
constexpr std::uint64_t kNearBeforeMask = 0xFFFFFFFF;
// The anchor kernels compare 64 bytes a step, and gather the anchor positions of a stretch of
// steps before looking them up; the AVX2 one stores kGatherSlack positions a step unasked. Long
// stretches keep the look-ups of many anchors under way at once: the loop over a stretch's
// anchors ends at a branch that goes the unexpected way.
constexpr std::size_t kVisitStep = 64;
constexpr std::size_t kVisitStretch = 16384;
// More anchor bytes than this in a stretch (1 in 16) cost more looked up one by one than the hashed
// runs cost.
constexpr std::size_t kDenseAnchors = kVisitStretch / 16;
constexpr std::size_t kGatherSlack = 2;
// The packed sift stores eight lanes whatever passed.
constexpr std::size_t kSiftSlack = std::max<std::size_t>(kGatherSlack, 8);
// Where the names without an anchor byte may start their pairs (see PairTable), in a stretch: no
// more than the anchors at most (more, and the hashed runs take over too); a step adds at most
// kVisitStep of them, and the AVX-512 loop takes two steps between its tests of the count.
constexpr std::size_t kPairRoom = kDenseAnchors + 2 * kVisitStep;
// At most this many names may lack the anchor bytes: each is looked up by a pair of its bytes and
// the two after it, in one of kPairBuckets buckets.
constexpr std::size_t kMostPairNames = 16;
constexpr unsigned kPairBuckets = 8;
// FindAll's vector kernels test this many steps of positions at a time.
constexpr std::size_t kFindSteps = 8;
// Blocks classified at a time, so that the vector loop runs on its own.
constexpr std::size_t kChunkBlocks = 64;

// Clears the case bit of the bytes that, below 0x80, lie in 'a'..'z' (ascii::Upper on every byte
// of a word at once).
template <typename Word>
Word FoldWord(Word word) {
  constexpr Word kOnes = static_cast<Word>(~Word{0}) / 0xFF;  // 0x01 in every byte
  constexpr Word kHigh = kOnes * 0x80;
  const Word low7 = word | kHigh;
  const Word fromA = low7 - kOnes * 0x61;  // high bit kept where the byte >= 'a'
  const Word pastZ = low7 - kOnes * 0x7B;  // high bit kept where the byte >= '{'
  const Word lower = fromA & ~pastZ & ~word & kHigh;
  return word ^ (lower >> 2);
}

// The folded bytes of a run of `length` (1 to 4) bytes.
std::uint32_t GramKey(const unsigned char* at, std::size_t length) {
  if (length == kLongestGram) {
    std::uint32_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return FoldWord(word);
  }
  std::uint32_t key = 0;
  for (std::size_t i = 0; i < length; ++i) {
    key = key << 8 | ascii::Upper(at[i]);
  }
  return key;
}

std::uint32_t GramHash(std::uint32_t key) {
  return (key * 0x9E3779B1U) >> (32 - kFilterBits);
}

// Which of 2^bits buckets (or filter bits) a hash falls in, bits <= kFilterBits.
std::uint32_t GramBucket(std::uint32_t hash, unsigned bits) {
  return hash >> (kFilterBits - bits);
}

// The bits of a hashed table with buckets for about one entry in `spread`, at least 64 of them.
unsigned BucketBits(std::size_t entries, std::size_t spread) {
  unsigned bits = 6;
  while ((std::size_t{1} << bits) < spread * entries) {
    ++bits;
  }
  return bits;
}

// The folded first bytes at `at` (8 readable), those past the prefix cleared by `mask`.
std::uint64_t PrefixKey(const unsigned char* at, std::uint64_t mask) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return FoldWord(word) & mask;
}

// The multiplier of the hashed prefixes and anchors (2^64 over the golden ratio).
constexpr std::uint64_t kWordHash = 0x9E3779B97F4A7C15ULL;

std::size_t PrefixBucket(std::uint64_t key, unsigned bits) {
  return static_cast<std::size_t>((key * kWordHash) >> (64 - bits));
}

// The bit tables of the filters: bit i of a table of 64-bit words.
void SetBit(std::vector<std::uint64_t>& bits, std::size_t i) {
  bits[i / 64] |= std::uint64_t{1} << (i % 64);
}

bool BitSet(const std::vector<std::uint64_t>& bits, std::size_t i) {
  return (bits[i / 64] >> (i % 64) & 1U) != 0;
}

// The hash of the bytes around an anchor, as `shape` keeps them: its top bits are the bucket (the
// filter's bit) and the home slot in the table.
std::uint64_t AnchorHash(std::uint64_t key, std::uint32_t shape) {
  return (key + shape) * kWordHash;
}

std::size_t TopBits(std::uint64_t hash, unsigned bits) {
  return static_cast<std::size_t>(hash >> (64 - bits));
}

// The bucket of the bytes around an anchor, as `shape` keeps them.
std::size_t AnchorBucket(std::uint64_t key, std::uint32_t shape, unsigned bits) {
  return TopBits(AnchorHash(key, shape), bits);
}

// The folded 8 bytes around position `at`, from 4 before it: those outside the data are zeros,
// which no name holds.
[[gnu::always_inline]] inline std::uint64_t AroundWord(const unsigned char* data, std::size_t size,
                                                       std::size_t at) {
  std::uint64_t word = 0;
  if (at >= 4 && at + 4 <= size) {
    std::memcpy(&word, data + at - 4, sizeof word);
  } else {
    unsigned char around[8] = {};
    for (std::size_t i = 0; i < 8; ++i) {
      if (at + i >= 4 && at + i - 4 < size) {
        around[i] = data[at + i - 4];
      }
    }
    std::memcpy(&word, around, sizeof word);
  }
  return FoldWord(word);
}

// Sets bit i of masks[k] when data[32k + i] may occur in a name, for `blocks` blocks.
using Classifier = void (*)(const ManyNamesSearch::ByteClass& table, const unsigned char* data,
                            std::size_t blocks, std::uint32_t* masks);

#if BATCH_X86_KERNELS
// Bit i set when at[i] (of 16) lies outside the class.
__attribute__((target("ssse3"))) std::uint32_t OutsideSsse3(__m128i low, __m128i high,
                                                            const unsigned char* at) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i lowBits = _mm_shuffle_epi8(low, _mm_and_si128(bytes, nibble));
  const __m128i highBits = _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble));
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(lowBits, highBits), _mm_setzero_si128())));
}

__attribute__((target("ssse3"))) void ClassifySsse3(const ManyNamesSearch::ByteClass& table,
                                                    const unsigned char* data, std::size_t blocks,
                                                    std::uint32_t* masks) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.low));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.high));
  for (std::size_t k = 0; k < blocks; ++k) {
    const unsigned char* at = data + k * kBlock;
    masks[k] = ~(OutsideSsse3(low, high, at) | OutsideSsse3(low, high, at + kBlock / 2) << 16);
  }
}

// Bit i set when byte i of `bytes` lies inside the class.
__attribute__((target("avx2"))) std::uint32_t InsideAvx2(__m256i low, __m256i high, __m256i bytes) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i lowBits = _mm256_shuffle_epi8(low, _mm256_and_si256(bytes, nibble));
  const __m256i highBits =
      _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
  return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_and_si256(lowBits, highBits), _mm256_setzero_si256())));
}

__attribute__((target("avx2"))) __m256i BroadcastAvx2(const unsigned char* sixteen) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

__attribute__((target("avx2"))) void ClassifyAvx2(const ManyNamesSearch::ByteClass& table,
                                                  const unsigned char* data, std::size_t blocks,
                                                  std::uint32_t* masks) {
  const __m256i low = BroadcastAvx2(table.low);
  const __m256i high = BroadcastAvx2(table.high);
  for (std::size_t k = 0; k < blocks; ++k) {
    masks[k] = InsideAvx2(low, high,
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + k * kBlock)));
  }
}

// Bits of the 16 bytes at `at` that are anchor bytes.
__attribute__((target("sse2"))) std::uint32_t AnchorBitsSse2(__m128i case0, __m128i want0,
                                                             __m128i case1, __m128i want1,
                                                             const unsigned char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(bytes, case0), want0),
                                     _mm_cmpeq_epi8(_mm_or_si128(bytes, case1), want1))));
}

// Writes to `found` the offsets from `from` of the anchor bytes in [from, stop) (stop - from a
// multiple of kVisitStep, at most kVisitStretch), in order; returns how many there are. The data
// holds `size` bytes (at least stop).
__attribute__((target("sse2"))) std::size_t GatherAnchorsSse2(
    const ManyNamesSearch::AnchorBytes& anchors, const unsigned char* data, std::size_t from,
    std::size_t stop, std::size_t size, std::uint32_t* found) {
  const __m128i case0 = _mm_set1_epi8(static_cast<char>(anchors.caseBit[0]));
  const __m128i want0 = _mm_set1_epi8(static_cast<char>(anchors.want[0]));
  const __m128i case1 = _mm_set1_epi8(static_cast<char>(anchors.caseBit[1]));
  const __m128i want1 = _mm_set1_epi8(static_cast<char>(anchors.want[1]));
  std::size_t count = 0;
  for (std::size_t d = from; d < stop; d += kVisitStep) {
    catalog::PrefetchAhead(data, d, size);
    const unsigned char* at = data + d;
    std::uint64_t bits = AnchorBitsSse2(case0, want0, case1, want1, at) |
                         AnchorBitsSse2(case0, want0, case1, want1, at + 16) << 16 |
                         std::uint64_t{AnchorBitsSse2(case0, want0, case1, want1, at + 32) |
                                       AnchorBitsSse2(case0, want0, case1, want1, at + 48) << 16}
                             << 32;
    for (; bits != 0; bits &= bits - 1) {
      found[count++] =
          static_cast<std::uint32_t>(d - from) + static_cast<std::uint32_t>(std::countr_zero(bits));
    }
  }
  return count;
}

// Bits of the 32 bytes that are anchor bytes, of one (the first compare) or two.
template <bool kTwo>
__attribute__((target("avx2"), always_inline)) inline std::uint32_t AnchorBitsAvx2(
    __m256i case0, __m256i want0, __m256i case1, __m256i want1, __m256i bytes) {
  __m256i equal = _mm256_cmpeq_epi8(_mm256_or_si256(bytes, case0), want0);
  if constexpr (kTwo) {
    equal = _mm256_or_si256(equal, _mm256_cmpeq_epi8(_mm256_or_si256(bytes, case1), want1));
  }
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(equal));
}

// The count of trailing zeros of `bits`, whatever where none is set: one instruction, where
// std::countr_zero, defined as 64 there, makes GCC branch on it, and the branch goes the
// unexpected way about as often as a step holds an anchor.
__attribute__((target("bmi"), always_inline)) inline std::uint32_t TrailingZeros(
    std::uint64_t bits) {
#if defined(__x86_64__)
  return static_cast<std::uint32_t>(_tzcnt_u64(bits));
#else
  return static_cast<std::uint32_t>(__builtin_ctzll(bits | std::uint64_t{1} << 63));
#endif
}

// Writes to found + count the positions of the bits set in `bits`, each plus `offset`, and returns
// the new count. The first kGatherSlack positions are stored whether they are there or not
// (`found` has room for that many more), since a branch on each step would go the unexpected way
// about as often as a step holds an anchor; few steps hold more.
__attribute__((target("popcnt,bmi"), always_inline)) inline std::size_t AppendPositions(
    std::uint64_t bits, std::uint32_t offset, std::uint32_t* found, std::size_t count) {
  // Written out: a loop here is not always unrolled, and then branches again.
  const auto ones = static_cast<std::size_t>(__builtin_popcountll(bits));
  static_assert(kGatherSlack == 2);
  std::uint32_t* const out = found + count;
  out[0] = offset + TrailingZeros(bits);
  bits &= bits - 1;
  out[1] = offset + TrailingZeros(bits);
  if (ones > kGatherSlack) {
    bits &= bits - 1;
    for (std::size_t i = kGatherSlack; i < ones; ++i) {
      out[i] = offset + TrailingZeros(bits);
      bits &= bits - 1;
    }
  }
  return count + ones;
}

// As GatherAnchorsSse2, most steps without a branch (see AppendPositions).
template <bool kTwo>
__attribute__((target("avx2,popcnt,bmi"))) std::size_t GatherAnchorsAvx2(
    const ManyNamesSearch::AnchorBytes& anchors, const unsigned char* data, std::size_t from,
    std::size_t stop, std::size_t size, std::uint32_t* found) {
  const __m256i case0 = _mm256_set1_epi8(static_cast<char>(anchors.caseBit[0]));
  const __m256i want0 = _mm256_set1_epi8(static_cast<char>(anchors.want[0]));
  const __m256i case1 = _mm256_set1_epi8(static_cast<char>(anchors.caseBit[1]));
  const __m256i want1 = _mm256_set1_epi8(static_cast<char>(anchors.want[1]));
  std::size_t count = 0;
  for (std::size_t d = from; d < stop; d += kVisitStep) {
    catalog::PrefetchAhead(data, d, size);
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + d));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + d + 32));
    const std::uint64_t bits =
        AnchorBitsAvx2<kTwo>(case0, want0, case1, want1, first) |
        std::uint64_t{AnchorBitsAvx2<kTwo>(case0, want0, case1, want1, second)} << 32;
    count = AppendPositions(bits, static_cast<std::uint32_t>(d - from), found, count);
  }
  return count;
}

// Bits of the 64 bytes that are anchor bytes, of one (the first compare) or two.
template <bool kTwo>
__attribute__((target("avx512f,avx512bw"), always_inline)) inline std::uint64_t AnchorBitsAvx512(
    __m512i case0, __m512i want0, __m512i case1, __m512i want1, __m512i bytes) {
  std::uint64_t bits = _mm512_cmpeq_epi8_mask(_mm512_or_si512(bytes, case0), want0);
  if constexpr (kTwo) {
    bits |= _mm512_cmpeq_epi8_mask(_mm512_or_si512(bytes, case1), want1);
  }
  return bits;
}

// As GatherAnchorsAvx2, with one compare a step and every load but the first and the last from
// an aligned address, so that none straddles two cache lines: the steps follow the aligned blocks
// of memory, and the bytes from `from` to the first block and from the last block to `stop` are
// loaded alone, the rest of their vector left unread.
template <bool kTwo>
__attribute__((target("avx512f,avx512bw,popcnt,bmi"))) std::size_t GatherAnchorsAvx512(
    const ManyNamesSearch::AnchorBytes& anchors, const unsigned char* data, std::size_t from,
    std::size_t stop, std::size_t size, std::uint32_t* found) {
  const __m512i case0 = _mm512_set1_epi8(static_cast<char>(anchors.caseBit[0]));
  const __m512i want0 = _mm512_set1_epi8(static_cast<char>(anchors.want[0]));
  const __m512i case1 = _mm512_set1_epi8(static_cast<char>(anchors.caseBit[1]));
  const __m512i want1 = _mm512_set1_epi8(static_cast<char>(anchors.want[1]));
  std::size_t count = 0;
  std::size_t d = from;
  if (const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(data + from) % kVisitStep;
      misaligned != 0) {
    const std::size_t head = kVisitStep - misaligned;  // stop - from is a whole number of steps
    const __m512i bytes = _mm512_maskz_loadu_epi8((std::uint64_t{1} << head) - 1, data + from);
    count =
        AppendPositions(AnchorBitsAvx512<kTwo>(case0, want0, case1, want1, bytes), 0, found, count);
    d += head;
  }
  for (; d + kVisitStep <= stop; d += kVisitStep) {
    catalog::PrefetchAhead(data, d, size);
    const __m512i bytes = _mm512_load_si512(data + d);
    count = AppendPositions(AnchorBitsAvx512<kTwo>(case0, want0, case1, want1, bytes),
                            static_cast<std::uint32_t>(d - from), found, count);
  }
  if (d < stop) {
    const __m512i bytes = _mm512_maskz_loadu_epi8((std::uint64_t{1} << (stop - d)) - 1, data + d);
    count = AppendPositions(AnchorBitsAvx512<kTwo>(case0, want0, case1, want1, bytes),
                            static_cast<std::uint32_t>(d - from), found, count);
  }
  return count;
}

// Bits of the 16 positions at `at` where the kPairSpan bytes from each may be one of the table's
// (the kPairSpan - 1 bytes after them are read too). tables[2k] and tables[2k + 1]: the low and
// high nibble tables of byte k.
__attribute__((target("ssse3"))) std::uint32_t PairBitsSsse3(const __m128i* tables,
                                                             const unsigned char* at) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  __m128i both = _mm_set1_epi8(-1);
// Unrolled, so that the tables stay in registers.
#pragma GCC unroll 4
  for (std::size_t k = 0; k < ManyNamesSearch::kPairSpan; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k));
    both = _mm_and_si128(
        both, _mm_and_si128(_mm_shuffle_epi8(tables[2 * k], _mm_and_si128(bytes, nibble)),
                            _mm_shuffle_epi8(tables[2 * k + 1],
                                             _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble))));
  }
  return ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(both, _mm_setzero_si128()))) &
         0xFFFFU;
}

// Writes to `found` the offsets from `from` of the positions in [from, stop) (stop - from a
// multiple of kVisitStep, the kPairSpan - 1 bytes from `stop` readable) where one of the table's
// pairs may start, in order; returns how many there are, or more than kDenseAnchors when they are
// that many (then not all are written). `found` has room for kPairRoom.
__attribute__((target("ssse3"))) std::size_t GatherPairsSsse3(
    const ManyNamesSearch::PairTable& table, const unsigned char* data, std::size_t from,
    std::size_t stop, std::uint32_t* found) {
  __m128i tables[2 * ManyNamesSearch::kPairSpan];
// Unrolled, so that the tables stay in registers.
#pragma GCC unroll 4
  for (std::size_t k = 0; k < ManyNamesSearch::kPairSpan; ++k) {
    tables[2 * k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.low[k]));
    tables[2 * k + 1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.high[k]));
  }
  std::size_t count = 0;
  for (std::size_t d = from; d < stop && count <= kDenseAnchors; d += kVisitStep) {
    const unsigned char* at = data + d;
    std::uint64_t bits =
        PairBitsSsse3(tables, at) | PairBitsSsse3(tables, at + 16) << 16 |
        std::uint64_t{PairBitsSsse3(tables, at + 32) | PairBitsSsse3(tables, at + 48) << 16} << 32;
    for (; bits != 0; bits &= bits - 1) {
      found[count++] =
          static_cast<std::uint32_t>(d - from) + static_cast<std::uint32_t>(std::countr_zero(bits));
    }
  }
  return count;
}

// As PairBitsSsse3, 32 positions.
__attribute__((target("avx2"), always_inline)) inline std::uint32_t PairBitsAvx2(
    const __m256i* tables, const unsigned char* at) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  __m256i both = _mm256_set1_epi8(-1);
// Unrolled, so that the tables stay in registers.
#pragma GCC unroll 4
  for (std::size_t k = 0; k < ManyNamesSearch::kPairSpan; ++k) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + k));
    both = _mm256_and_si256(
        both, _mm256_and_si256(
                  _mm256_shuffle_epi8(tables[2 * k], _mm256_and_si256(bytes, nibble)),
                  _mm256_shuffle_epi8(tables[2 * k + 1],
                                      _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble))));
  }
  return ~static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(both, _mm256_setzero_si256())));
}

// As GatherPairsSsse3.
__attribute__((target("avx2,popcnt,bmi"))) std::size_t GatherPairsAvx2(
    const ManyNamesSearch::PairTable& table, const unsigned char* data, std::size_t from,
    std::size_t stop, std::uint32_t* found) {
  __m256i tables[2 * ManyNamesSearch::kPairSpan];
// Unrolled, so that the tables stay in registers.
#pragma GCC unroll 4
  for (std::size_t k = 0; k < ManyNamesSearch::kPairSpan; ++k) {
    tables[2 * k] = BroadcastAvx2(table.low[k]);
    tables[2 * k + 1] = BroadcastAvx2(table.high[k]);
  }
  std::size_t count = 0;
  for (std::size_t d = from; d < stop && count <= kDenseAnchors; d += kVisitStep) {
    const std::uint64_t bits =
        PairBitsAvx2(tables, data + d) | std::uint64_t{PairBitsAvx2(tables, data + d + 32)} << 32;
    if (bits != 0) {
      count = AppendPositions(bits, static_cast<std::uint32_t>(d - from), found, count);
    }
  }
  return count;
}

// The pair test of the AVX-512 kernels: the positions of the 64 `bytes` where one of the table's
// pairs may start (bit i: byte i), the `next` 64 bytes (of which the first kPairSpan - 1 are read)
// following them. The bytes after each position are shifted in from the registers, where loads
// from the three next addresses would each straddle two cache lines. Without VBMI each byte is
// looked up by its two nibbles in 16-entry tables, as the narrower kernels do.
struct PairTestAvx512 {
  static_assert(ManyNamesSearch::kPairSpan == 4, "the tests shift in three bytes");
  __m512i low[ManyNamesSearch::kPairSpan];
  __m512i high[ManyNamesSearch::kPairSpan];

  // Each 16-entry nibble table in every lane.
  __attribute__((target("avx512f,avx512bw"),
                 always_inline)) explicit PairTestAvx512(const ManyNamesSearch::PairTable& table) {
// Unrolled, so that the tables stay in registers.
#pragma GCC unroll 4
    for (std::size_t k = 0; k < ManyNamesSearch::kPairSpan; ++k) {
      low[k] = _mm512_maskz_broadcast_i32x4(
          0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.low[k])));
      high[k] = _mm512_maskz_broadcast_i32x4(
          0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.high[k])));
    }
  }

  __attribute__((target("avx512f,avx512bw"))) std::uint64_t operator()(__m512i bytes,
                                                                       __m512i next) const {
    const __m512i ahead = _mm512_maskz_alignr_epi32(0xFFFF, next, bytes, 4);
    const __m512i both = _mm512_and_si512(
        _mm512_and_si512(Byte(0, bytes), Byte(1, _mm512_alignr_epi8(ahead, bytes, 1))),
        _mm512_and_si512(Byte(2, _mm512_alignr_epi8(ahead, bytes, 2)),
                         Byte(3, _mm512_alignr_epi8(ahead, bytes, 3))));
    return _mm512_test_epi8_mask(both, both);
  }
  // The buckets that let `bytes` through as byte k of a pair.
  __attribute__((target("avx512f,avx512bw"), always_inline)) __m512i Byte(std::size_t k,
                                                                          __m512i bytes) const {
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    return _mm512_and_si512(
        _mm512_shuffle_epi8(low[k], _mm512_and_si512(bytes, nibble)),
        _mm512_shuffle_epi8(high[k], _mm512_and_si512(_mm512_srli_epi16(bytes, 4), nibble)));
  }
};

// With VBMI: each byte looked up with one permute of a 64-entry table, by its low 6 bits: the
// 128-entry table folded in half, so that a byte passes where any byte that shares those bits
// does. More let through, never less: the letters' lower case shares them with punctuation and
// digits, upper case with control bytes, which text holds in few of the runs of four a name's
// pair asks for. The two-table permute of 128 entries takes three operations on Intel's cores,
// all but one on the port that the shifts and compares of the loop also need: the search with
// names without a dot took a quarter less time on them (on AMD's, the permutes are cheap either
// way).
struct PairTestAvx512Vbmi {
  static_assert(ManyNamesSearch::kPairSpan == 4, "the tests shift in three bytes");
  __m512i table[ManyNamesSearch::kPairSpan];

  __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) explicit PairTestAvx512Vbmi(
      const ManyNamesSearch::PairTable& pairs) {
// Unrolled, so that the tables stay in registers.
#pragma GCC unroll 4
    for (std::size_t k = 0; k < ManyNamesSearch::kPairSpan; ++k) {
      table[k] = _mm512_or_si512(_mm512_loadu_si512(pairs.seven[k]),
                                 _mm512_loadu_si512(pairs.seven[k] + 64));
    }
  }

  __attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::uint64_t operator()(
      __m512i bytes, __m512i next) const {
    const __m512i ahead = _mm512_maskz_alignr_epi32(0xFFFF, next, bytes, 4);
    const __m512i both = _mm512_and_si512(
        _mm512_and_si512(Byte(0, bytes), Byte(1, _mm512_alignr_epi8(ahead, bytes, 1))),
        _mm512_and_si512(Byte(2, _mm512_alignr_epi8(ahead, bytes, 2)),
                         Byte(3, _mm512_alignr_epi8(ahead, bytes, 3))));
    return _mm512_test_epi8_mask(both, both);
  }
  // The buckets that let `bytes` through as byte k of a pair. (The unmasked permute leaves GCC 12
  // warning of its undefined pass-through operand.)
  __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) __m512i Byte(
      std::size_t k, __m512i bytes) const {
    return _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, bytes, table[k]);
  }
};

// The 64 bytes of the aligned block at data + at, those from data + end on read as zeros.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i LoadBlockAvx512(
    const unsigned char* data, std::size_t at, std::size_t end) {
  if (at + kVisitStep <= end) {
    return _mm512_load_si512(data + at);
  }
  const std::size_t lanes = at < end ? end - at : 0;
  return _mm512_maskz_loadu_epi8((std::uint64_t{1} << lanes) - 1, data + at);
}

// One step of GatherBothAvx512: the anchors among the 64 `bytes` (followed by `next`), and the
// positions where a pair may start, of those set in `keep`, appended as AppendPositions appends
// them with `offset`.
template <bool kTwo, typename PairTest>
__attribute__((target("avx512f,avx512bw,popcnt,bmi"), always_inline)) inline void GatherStepAvx512(
    const __m512i (&anchors)[4], const PairTest& pairTest, __m512i bytes, __m512i next,
    std::uint32_t offset, std::uint64_t keep, std::uint32_t* found, std::size_t& count,
    std::uint32_t* pairsFound, std::size_t& pairs) {
  count = AppendPositions(
      AnchorBitsAvx512<kTwo>(anchors[0], anchors[1], anchors[2], anchors[3], bytes) & keep, offset,
      found, count);
  // Pairs are rare: a branch past the steps without one is foreseen.
  if (const std::uint64_t bits = pairTest(bytes, next) & keep; bits != 0) {
    pairs = AppendPositions(bits, offset, pairsFound, pairs);
  }
}

// As GatherAnchorsAvx512, and in the same loop, as GatherPairsSsse3 into `pairsFound`, whose
// count goes to `pairs`: one pass over the stretch instead of two, which took the block search
// with names without a dot about a tenth faster. Stops early once more than kDenseAnchors pairs
// are found, the anchors then unfinished: the caller leaves the stretch to the hashed runs. Not
// inlined on its own: the callers below flatten it and the test into themselves, since only they
// carry the target that the VBMI test needs.
template <bool kTwo, typename PairTest>
__attribute__((target("avx512f,avx512bw,popcnt,bmi"))) inline std::size_t GatherBothAvx512(
    const ManyNamesSearch::AnchorBytes& anchors, const PairTest& pairTest,
    const unsigned char* data, std::size_t from, std::size_t stop, std::size_t size,
    std::uint32_t* found, std::uint32_t* pairsFound, std::size_t& pairs) {
  // Kept apart from the data, in registers: the compiler cannot tell that the stores of positions
  // leave `anchors` alone, and would read it again at every step.
  const __m512i compare[4] = {_mm512_set1_epi8(static_cast<char>(anchors.caseBit[0])),
                              _mm512_set1_epi8(static_cast<char>(anchors.want[0])),
                              _mm512_set1_epi8(static_cast<char>(anchors.caseBit[1])),
                              _mm512_set1_epi8(static_cast<char>(anchors.want[1]))};
  // The bytes past a step that the pair test reads.
  constexpr std::size_t kAfter = ManyNamesSearch::kPairSpan - 1;
  std::size_t count = 0;
  std::size_t pairCount = 0;  // not `pairs`, which the stores of positions might change
  std::size_t d = from;
  // The steps follow the aligned blocks of memory, so that no load straddles two cache lines:
  // first the bytes up to the first block, from a load of their own (from + 64 <= stop).
  if (const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(data + from) % kVisitStep;
      misaligned != 0) {
    const std::size_t head = kVisitStep - misaligned;
    GatherStepAvx512<kTwo>(
        compare, pairTest, _mm512_loadu_si512(data + from),
        _mm512_maskz_loadu_epi8((std::uint64_t{1} << kAfter) - 1, data + from + kVisitStep), 0,
        (std::uint64_t{1} << head) - 1, found, count, pairsFound, pairCount);
    d += head;
  }
  // Then each block, the next one loaded alongside, no further than the kAfter bytes past `stop`
  // that the data holds: first every block whose next block is whole in the data, with no test of
  // the end, two at a time (a tenth fewer instructions a step: the loop's own and the moves from
  // one block to the next); then the last one or two, the last holding fewer than a step's
  // positions when `from` was not aligned.
  __m512i bytes = LoadBlockAvx512(data, d, stop + kAfter);
  for (; d + 3 * kVisitStep <= stop + kAfter && pairCount <= kDenseAnchors; d += 2 * kVisitStep) {
    catalog::PrefetchAhead(data, d, size);
    catalog::PrefetchAhead(data, d + kVisitStep, size);
    const __m512i second = _mm512_load_si512(data + d + kVisitStep);
    const __m512i third = _mm512_load_si512(data + d + 2 * kVisitStep);
    GatherStepAvx512<kTwo>(compare, pairTest, bytes, second, static_cast<std::uint32_t>(d - from),
                           ~std::uint64_t{0}, found, count, pairsFound, pairCount);
    GatherStepAvx512<kTwo>(compare, pairTest, second, third,
                           static_cast<std::uint32_t>(d + kVisitStep - from), ~std::uint64_t{0},
                           found, count, pairsFound, pairCount);
    bytes = third;
  }
  for (; d + 2 * kVisitStep <= stop + kAfter && pairCount <= kDenseAnchors; d += kVisitStep) {
    catalog::PrefetchAhead(data, d, size);
    const __m512i next = _mm512_load_si512(data + d + kVisitStep);
    GatherStepAvx512<kTwo>(compare, pairTest, bytes, next, static_cast<std::uint32_t>(d - from),
                           ~std::uint64_t{0}, found, count, pairsFound, pairCount);
    bytes = next;
  }
  for (; d < stop && pairCount <= kDenseAnchors; d += kVisitStep) {
    const __m512i next = LoadBlockAvx512(data, d + kVisitStep, stop + kAfter);
    GatherStepAvx512<kTwo>(
        compare, pairTest, bytes, next, static_cast<std::uint32_t>(d - from),
        stop - d >= kVisitStep ? ~std::uint64_t{0} : (std::uint64_t{1} << (stop - d)) - 1, found,
        count, pairsFound, pairCount);
    bytes = next;
  }
  pairs = pairCount;
  return count;
}

template <bool kTwo>
__attribute__((target("avx512f,avx512bw,popcnt,bmi"), flatten)) std::size_t GatherBothAvx512Nibbles(
    const ManyNamesSearch::AnchorBytes& anchors, const ManyNamesSearch::PairTable& table,
    const unsigned char* data, std::size_t from, std::size_t stop, std::size_t size,
    std::uint32_t* found, std::uint32_t* pairsFound, std::size_t& pairs) {
  const PairTestAvx512 test(table);
  return GatherBothAvx512<kTwo>(anchors, test, data, from, stop, size, found, pairsFound, pairs);
}

template <bool kTwo>
__attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt,bmi"), flatten)) std::size_t
GatherBothAvx512Vbmi(const ManyNamesSearch::AnchorBytes& anchors,
                     const ManyNamesSearch::PairTable& table, const unsigned char* data,
                     std::size_t from, std::size_t stop, std::size_t size, std::uint32_t* found,
                     std::uint32_t* pairsFound, std::size_t& pairs) {
  const PairTestAvx512Vbmi test(table);
  return GatherBothAvx512<kTwo>(anchors, test, data, from, stop, size, found, pairsFound, pairs);
}

// FindAll's positions to look up, for up to kFindSteps steps of 64 positions from `text`, which
// holds `end` bytes (those after it read as zeros, as PairMayStart reads them): bit i of
// anchorBits[s] when text[64s + i] is an anchor byte, of pairBits[s] when a pair may start there
// (none without `pairTest`). A piece is a few hundred bytes: the positions of each step are tested
// at once, where FindAll's own loop takes them one by one.
template <typename PairTest>
__attribute__((target("avx512f,avx512bw"))) inline void FindCandidatesAvx512(
    const ManyNamesSearch::AnchorBytes& anchors, const PairTest* pairTest,
    const unsigned char* text, std::size_t end, std::uint64_t* anchorBits,
    std::uint64_t* pairBits) {
  const __m512i case0 = _mm512_set1_epi8(static_cast<char>(anchors.caseBit[0]));
  const __m512i want0 = _mm512_set1_epi8(static_cast<char>(anchors.want[0]));
  const __m512i case1 = _mm512_set1_epi8(static_cast<char>(anchors.caseBit[1]));
  const __m512i want1 = _mm512_set1_epi8(static_cast<char>(anchors.want[1]));
  // The last steps' bytes, and zeros after them, when fewer than two steps are left.
  alignas(64) unsigned char padded[2 * kVisitStep];
  for (std::size_t step = 0; step < kFindSteps && step * kVisitStep < end; ++step) {
    const std::size_t left = end - step * kVisitStep;
    const unsigned char* at = text + step * kVisitStep;
    if (left < sizeof padded) {
      std::memcpy(padded, at, left);
      std::memset(padded + left, 0, sizeof padded - left);
      at = padded;
    }
    const __m512i bytes = _mm512_loadu_si512(at);
    const std::uint64_t inside =
        left >= kVisitStep ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
    anchorBits[step] = inside & AnchorBitsAvx512<true>(case0, want0, case1, want1, bytes);
    pairBits[step] =
        pairTest != nullptr ? inside & (*pairTest)(bytes, _mm512_loadu_si512(at + kVisitStep)) : 0;
  }
}

__attribute__((target("avx512f,avx512bw"), flatten)) void FindCandidatesAvx512Nibbles(
    const ManyNamesSearch::AnchorBytes& anchors, const ManyNamesSearch::PairTable* table,
    const unsigned char* text, std::size_t end, std::uint64_t* anchorBits,
    std::uint64_t* pairBits) {
  if (table == nullptr) {
    FindCandidatesAvx512<PairTestAvx512>(anchors, nullptr, text, end, anchorBits, pairBits);
    return;
  }
  const PairTestAvx512 test(*table);
  FindCandidatesAvx512(anchors, &test, text, end, anchorBits, pairBits);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"), flatten)) void FindCandidatesAvx512Vbmi(
    const ManyNamesSearch::AnchorBytes& anchors, const ManyNamesSearch::PairTable* table,
    const unsigned char* text, std::size_t end, std::uint64_t* anchorBits,
    std::uint64_t* pairBits) {
  if (table == nullptr) {
    FindCandidatesAvx512<PairTestAvx512Vbmi>(anchors, nullptr, text, end, anchorBits, pairBits);
    return;
  }
  const PairTestAvx512Vbmi test(*table);
  FindCandidatesAvx512(anchors, &test, text, end, anchorBits, pairBits);
}

// Keeps, of the `count` anchor positions `found` (offsets from data + reached), those that the
// filter lets through for some shape, in order, and those too near the data's start to have `back`
// bytes before them; returns how many it keeps. The filter keys the 8 bytes from `back` before
// each anchor (kAnchorSide: the bytes around it; kFarBack: the 8 before those). No branch on the
// filter's answer, which would go the unexpected way for every anchor that passes it.
std::size_t SiftAnchors(const unsigned char* data, std::size_t reached, std::uint32_t* found,
                        std::size_t count, const std::uint64_t* shapeMasks, std::size_t shapes,
                        const std::uint64_t* filterBits, unsigned bucketBits, std::size_t back,
                        std::uint64_t mixMask) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = reached + found[i];
    std::uint64_t pass = at < back ? 1 : 0;  // looked up as it is
    if (at >= back) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + at - back, sizeof word);
      word = FoldWord(word);
      std::uint64_t mix = 0;
      if (mixMask != 0) {
        std::memcpy(&mix, data + at - kAnchorSide, sizeof mix);
        mix = FoldWord(mix) & mixMask;
      }
      for (std::size_t shape = 0; shape < shapes; ++shape) {
        const std::size_t bucket = AnchorBucket((word & shapeMasks[shape]) ^ mix,
                                                static_cast<std::uint32_t>(shape), bucketBits);
        pass |= filterBits[bucket / 64] >> (bucket % 64);
      }
    }
    found[kept] = found[i];
    kept += pass & 1U;
  }
  return kept;
}

// Unoptimised builds get GCC's gathers as macros that hand their mask on as a plain char.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
// As SiftAnchors, eight at a time: the 8 bytes around each anchor
// are gathered into a vector, folded, kept, hashed and tested for every shape at once, the same
// way AnchorIndex::FilterBucket does one by one; the few anchors that pass are looked up as before.
// kPacked: those that pass are packed with a compress and stored eight lanes at a time (`found`
// has room for 8 past `count`), for names alike around their anchors, of which one anchor in ten
// passes and a loop over the lanes that passed would go the unexpected way every other batch.
template <bool kPacked>
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) std::size_t SiftAnchorsAvx512(
    const unsigned char* data, std::size_t reached, std::uint32_t* found, std::size_t count,
    const std::uint64_t* shapeMasks, std::size_t shapes, const std::uint64_t* filterBits,
    unsigned bucketBits, std::size_t back, std::uint64_t mixMask) {
  const __m256i backs = _mm256_set1_epi32(static_cast<int>(back));
  const __m256i nearBacks = _mm256_set1_epi32(static_cast<int>(kAnchorSide));
  const __m512i lowerA = _mm512_set1_epi8('a');
  const __m512i letters = _mm512_set1_epi8('z' - 'a');
  const __m512i caseBit = _mm512_set1_epi8(0x20);
  const __m512i multiplier = _mm512_set1_epi64(static_cast<long long>(kWordHash));
  const __m512i sixtyThree = _mm512_set1_epi64(63);
  const __m512i one = _mm512_set1_epi64(1);
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(64 - bucketBits));
  const unsigned char* const base = data + reached;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; i += 8) {
    const auto lanes = static_cast<__mmask8>(count - i >= 8 ? 0xFF : (1U << (count - i)) - 1);
    const __m256i at = _mm256_maskz_loadu_epi32(lanes, found + i);
    __mmask8 loadable = lanes;
    if (reached < back) {
      loadable &= _mm256_cmpge_epu32_mask(
          _mm256_add_epi32(at, _mm256_set1_epi32(static_cast<int>(reached))), backs);
    }
    // The 8 bytes from `back` before each anchor, folded as FoldWord folds them.
    __m512i words = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), loadable,
                                                _mm256_sub_epi32(at, backs), base, 1);
    const __mmask64 lower = _mm512_cmple_epu8_mask(_mm512_sub_epi8(words, lowerA), letters);
    words = _mm512_mask_sub_epi8(words, lower, words, caseBit);
    __m512i mix = _mm512_setzero_si512();
    if (mixMask != 0) {
      // The bytes before the anchor (back > kAnchorSide, so they are loadable where words are).
      mix = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), loadable,
                                        _mm256_sub_epi32(at, nearBacks), base, 1);
      const __mmask64 lowerMix = _mm512_cmple_epu8_mask(_mm512_sub_epi8(mix, lowerA), letters);
      mix = _mm512_and_si512(_mm512_mask_sub_epi8(mix, lowerMix, mix, caseBit),
                             _mm512_set1_epi64(static_cast<long long>(mixMask)));
    }
    __mmask8 pass = lanes & static_cast<__mmask8>(~loadable);  // looked up as they are
    for (std::size_t shape = 0; shape < shapes; ++shape) {
      // AnchorBucket's hash; the masked forms, since the plain ones leave lanes undefined for
      // GCC's warnings.
      const __m512i key = _mm512_add_epi64(
          _mm512_xor_si512(
              _mm512_and_si512(words, _mm512_set1_epi64(static_cast<long long>(shapeMasks[shape]))),
              mix),
          _mm512_set1_epi64(static_cast<long long>(shape)));
      const __m512i bucket =
          _mm512_maskz_srl_epi64(loadable, _mm512_mullo_epi64(key, multiplier), shift);
      const __m512i bits =
          _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), loadable,
                                      _mm512_maskz_srli_epi64(loadable, bucket, 6), filterBits, 8);
      pass |= _mm512_mask_test_epi64_mask(
          loadable, _mm512_maskz_srlv_epi64(loadable, bits, _mm512_and_si512(bucket, sixtyThree)),
          one);
    }
    if constexpr (kPacked) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(found + kept),
                          _mm256_maskz_compress_epi32(pass, at));
      kept += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(pass)));
    } else {
      for (unsigned p = pass; p != 0; p &= p - 1) {
        found[kept++] = found[i + static_cast<std::size_t>(std::countr_zero(p))];
      }
    }
  }
  return kept;
}
#pragma GCC diagnostic pop
#endif

}  // namespace

bool NamesKernelAvailable(NamesKernel kernel) {
  switch (kernel) {
    case NamesKernel::Auto:
    case NamesKernel::Plain:
      return true;
#if BATCH_X86_KERNELS
    case NamesKernel::Ssse3:
      return catalog::KernelAvailable(catalog::SearchKernel::Sse2) &&
             __builtin_cpu_supports("ssse3") != 0;
    case NamesKernel::Avx2:
      return catalog::KernelAvailable(catalog::SearchKernel::Avx2) &&
             __builtin_cpu_supports("popcnt") != 0 && __builtin_cpu_supports("bmi") != 0;
    case NamesKernel::Avx512:
      return NamesKernelAvailable(NamesKernel::Avx2) &&
             catalog::KernelAvailable(catalog::SearchKernel::Avx512) &&
             __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512vl") != 0;
    case NamesKernel::Avx512Vbmi:
      return NamesKernelAvailable(NamesKernel::Avx512) && __builtin_cpu_supports("avx512vbmi") != 0;
#else
    case NamesKernel::Ssse3:
    case NamesKernel::Avx2:
    case NamesKernel::Avx512:
    case NamesKernel::Avx512Vbmi:
      return false;
#endif
  }
  return false;
}

template <typename Entry, typename BucketOf>
void ManyNamesSearch::BucketGroups::Group(std::vector<Entry>& entries, unsigned bits,
                                          BucketOf bucketOf) {
  CATASSIST_ASSERT(bits >= 6 && bits <= 32 && entries.size() <= UINT32_MAX);
  // Each entry's bucket hashed once, above its index, which keeps the order within a bucket: a
  // sort of plain numbers, where a stable sort by buckets hashed at every comparison took a
  // tenth of the setup for 20,000 names.
  std::vector<std::uint64_t> order;
  ReserveToWrite(order, entries.size());
  order.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    order[i] = std::uint64_t{bucketOf(entries[i])} << 32 | i;
  }
  std::sort(order.begin(), order.end());
  filled_.assign((std::size_t{1} << bits) / 64, 0);
  starts_.clear();
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto bucket = static_cast<std::size_t>(order[i] >> 32);
    if (i == 0 || bucket != order[i - 1] >> 32) {
      SetBit(filled_, bucket);
      starts_.push_back(static_cast<std::uint32_t>(i));
    }
  }
  starts_.push_back(static_cast<std::uint32_t>(entries.size()));
  // The entry that goes to place i is entries[from(i)]: moved there in place, a cycle of places at
  // a time, each place marked done by pointing it at itself. A second array of the entries would be
  // as large as the first, every page of it touched for the first time.
  const auto from = [&order](std::size_t i) {
    return static_cast<std::size_t>(order[i] & UINT32_MAX);
  };
  for (std::size_t start = 0; start < entries.size(); ++start) {
    if (from(start) == start) {
      continue;
    }
    Entry first = std::move(entries[start]);
    std::size_t place = start;
    for (std::size_t next = from(place); next != start; next = from(place)) {
      entries[place] = std::move(entries[next]);
      order[place] = place;  // its bucket no longer needed
      place = next;
    }
    entries[place] = std::move(first);
    order[place] = place;
  }
  before_.resize(filled_.size());
  std::uint32_t count = 0;
  for (std::size_t word = 0; word < filled_.size(); ++word) {
    before_[word] = count;
    count += static_cast<std::uint32_t>(std::popcount(filled_[word]));
  }
}

std::size_t ManyNamesSearch::BucketGroups::Ordinal(std::size_t bucket) const {
  const std::uint64_t below = filled_[bucket / 64] & ((std::uint64_t{1} << (bucket % 64)) - 1);
  return before_[bucket / 64] + static_cast<std::size_t>(std::popcount(below));
}

ManyNamesSearch::ManyNamesSearch(const NameList& fileNames, NamesKernel kernel) {
  if (kernel == NamesKernel::Auto) {
    kernel = NamesKernelAvailable(NamesKernel::Avx512Vbmi) ? NamesKernel::Avx512Vbmi
             : NamesKernelAvailable(NamesKernel::Avx512)   ? NamesKernel::Avx512
             : NamesKernelAvailable(NamesKernel::Avx2)     ? NamesKernel::Avx2
             : NamesKernelAvailable(NamesKernel::Ssse3)    ? NamesKernel::Ssse3
                                                           : NamesKernel::Plain;
  }
  kernel_ = NamesKernelAvailable(kernel) ? kernel : NamesKernel::Plain;
  const std::size_t count = fileNames.size();
  ReserveToWrite(needles_, count);
  ReserveToWrite(nameOf_, count);
  ReserveToWrite(needleOf_, count);
  needleOf_.assign(count, UINT32_MAX);
  std::size_t bytes = 0;
  for (std::size_t index = 0; index < count; ++index) {
    const std::size_t size = fileNames[index].size();
    bytes += size <= kMaxPieceLength ? size : 0;
  }
  // Sized once and written in place: the names' bytes are most of what the setup writes.
  ReserveToWrite(nameBytes_, bytes + kLongestPrefix);
  nameBytes_.resize(bytes + kLongestPrefix);
  std::size_t written = 0;
  kinds_.assign(count, Kind::Never);
  retired_.assign(count, false);
  // The bytes the names hold, each once: the byte table is made of those.
  ByteSet held{};
  for (std::size_t index = 0; index < count; ++index) {
    const std::string_view name = fileNames[index];
    if (name.size() > kMaxPieceLength || name.find('\n') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
      continue;  // in no piece (a zero byte would end the host's name text before it)
    }
    if (name.empty()) {
      anyEmpty_ = true;
      emptyNames_.push_back(static_cast<std::uint32_t>(index));
      kinds_[index] = Kind::Empty;
      ++emptyLeft_;
      continue;
    }
    kinds_[index] = Kind::Needle;
    ++needlesLeft_;
    window_ = needles_.empty() ? name.size() : std::min(window_, name.size());
    needleOf_[index] = static_cast<std::uint32_t>(needles_.size());
    needles_.push_back(
        Name{static_cast<std::uint32_t>(written), static_cast<std::uint16_t>(name.size()), false});
    unsigned char* const to = nameBytes_.data() + written;
    for (std::size_t i = 0; i < name.size(); ++i) {
      to[i] = ascii::Upper(static_cast<unsigned char>(name[i]));
      held[to[i] / 64] |= std::uint64_t{1} << (to[i] % 64);
    }
    written += name.size();
    nameOf_.push_back(static_cast<std::uint32_t>(index));
  }
  // Zeros after the last name (resize made them), that the first 8 bytes from any start can be
  // read.
  nameBytes_.resize(written + kLongestPrefix);
  if (!anyEmpty_ && needles_.size() == 1) {
    const std::string only(Bytes(needles_.front()),
                           Bytes(needles_.front()) + needles_.front().length);
    needles_.clear();
    nameBytes_.clear();
    one_.emplace(only.c_str());
    return;
  }
  if (needles_.empty()) {
    return;
  }
  gram_ = std::min(window_, kLongestGram);
  stride_ = window_ - gram_ + 1;
  // The vector kernels' tables: every byte of a name, a letter in both cases, in the byte class;
  // the run length and the shifts that find runs of it by doubling; the names by their anchors,
  // or when they have none in common, by their prefixes.
  for (unsigned c = 0; c < 256; ++c) {
    if (Holds(held, static_cast<unsigned char>(c))) {
      class_.Add(static_cast<unsigned char>(c));
    }
  }
  run_ = std::min(window_, kLongestRun);
  // At most four doublings (runs of 16): the rest is then at most 16 too.
  while (doublings_ < 4 && (std::size_t{2} << doublings_) <= run_) {
    ++doublings_;
  }
  runRest_ = static_cast<unsigned>(run_ - (std::size_t{1} << doublings_));
  denseLimit_ = (kBlock + stride_ - 1) / stride_;
  // Buckets for about one name in 32, so that most positions find theirs empty in the filter; for
  // one in 128 by anchors, since every anchor is looked up and those that pass the filter cost
  // far more than those that do not.
  prefixBits_ = BucketBits(needles_.size(), 32);
  ChooseAnchors();
  if (anchors_.empty()) {
    IndexPrefixes();
  }
}

void ManyNamesSearch::IndexPrefixes() {
  prefixLength_ = std::min(window_, kLongestPrefix);
  unsigned char maskBytes[kLongestPrefix] = {};
  std::fill(maskBytes, maskBytes + prefixLength_, 0xFF);
  std::memcpy(&prefixMask_, maskBytes, sizeof prefixMask_);
  for (std::size_t n = 0; n < needles_.size(); ++n) {
    prefixes_.push_back(
        Prefix{PrefixKey(Bytes(needles_[n]), prefixMask_), static_cast<std::uint32_t>(n)});
  }
  const unsigned bits = prefixBits_;
  prefixGroups_.Group(prefixes_, bits,
                      [bits](const Prefix& prefix) { return PrefixBucket(prefix.key, bits); });
}

ManyNamesSearch::ByteClass::ByteClass() {
  for (unsigned nibble = 0; nibble < 16; ++nibble) {
    high[nibble] = static_cast<unsigned char>(1U << (nibble % 8));
  }
}

void ManyNamesSearch::ByteClass::Add(unsigned char folded) {
  for (const unsigned char member :
       {folded,
        ascii::IsUpper(folded) ? static_cast<unsigned char>(folded | ascii::kCaseBit) : folded}) {
    low[member % 16] |= high[member / 16];
  }
}

void ManyNamesSearch::PairTable::Add(std::size_t k, unsigned char byte, unsigned bucket) {
  const auto bit = static_cast<unsigned char>(1U << bucket);
  low[k][byte % 16] |= bit;
  high[k][byte / 16] |= bit;
  seven[k][byte % 128] |= bit;
}

namespace {

// How much an anchor byte costs: every one of them in the data is sifted, whichever names hold it.
// As ByteCommonness, but for digits, which a catalogue writes in every entry's size, count and
// date, more often than the dot of its file names.
std::uint64_t AnchorWeight(unsigned char folded) {
  constexpr int kDigitWeight = 200;
  return static_cast<std::uint64_t>(
      folded >= '0' && folded <= '9' ? kDigitWeight : catalog::ByteCommonness(folded));
}

// How common the two bytes at `pair` are together: their weights, and more for the pairs of letters
// that English text holds most often.
std::uint64_t PairWeight(const unsigned char* pair) {
  constexpr std::string_view kCommonPairs =
      "TH HE IN ER AN RE ON AT EN ND TI ES OR TE OF ED IS IT AL AR ST TO NT NG SE HA AS OU IO LE "
      "VE CO ME DE HI RI RO IC NE EA RA CE LI CH LL BE MA SI OM UR";
  constexpr std::uint64_t kCommonPairWeight = 200;
  std::uint64_t weight = AnchorWeight(pair[0]) + AnchorWeight(pair[1]);
  for (std::size_t at = 0; at + 1 < kCommonPairs.size(); at += 3) {
    if (kCommonPairs[at] == static_cast<char>(pair[0]) &&
        kCommonPairs[at + 1] == static_cast<char>(pair[1])) {
      weight += kCommonPairWeight;
    }
  }
  return weight;
}

// What leaving names to be looked up by four bytes of theirs costs, beside the anchors: a second
// pass over each stretch, about what a common anchor byte costs.
constexpr std::uint64_t kPairWeight = 120;

// The bytes that fold to `folded`: itself, and its lower case when a letter.
ByteSet Folds(unsigned char folded) {
  ByteSet set{};
  for (const unsigned char member :
       {folded,
        ascii::IsUpper(folded) ? static_cast<unsigned char>(folded | ascii::kCaseBit) : folded}) {
    set[member / 64] |= std::uint64_t{1} << (member % 64);
  }
  return set;
}

}  // namespace

// The anchor bytes are the one or two bytes whose occurrences in the data cost the least to sift
// (AnchorWeight, summed) such that every name holds one; or, cheaper still, one byte held by all
// names but a few (at most kMostPairNames, of two bytes or more), which are then looked up by the
// four bytes of theirs (fewer in a shorter name) likely the rarest together. A name's anchor is its
// first byte of the cheaper anchor byte when it holds it, else of the other. Then each name is
// indexed by the bytes around its anchor, as many of the four before and the four from it as the
// name has.
void ManyNamesSearch::ChooseAnchors() {
  const std::size_t names = needles_.size();
  // Each name's bytes, once: how many names hold each byte; for each byte of the first name, the
  // bytes that every name without it holds; and the names of one byte, which no pair covers.
  const auto bytesOf = [this](std::size_t n) {
    ByteSet set{};
    for (std::size_t i = 0; i < needles_[n].length; ++i) {
      const unsigned char c = Bytes(needles_[n])[i];
      set[c / 64] |= std::uint64_t{1} << (c % 64);
    }
    return set;
  };
  const ByteSet firstSet = bytesOf(0);
  std::size_t holding[256] = {};
  std::array<ByteSet, 256> sharedWithout;  // for each byte of the first name
  for (ByteSet& shared : sharedWithout) {
    shared.fill(~std::uint64_t{0});
  }
  std::vector<unsigned char> firstBytes;
  for (unsigned c = 0; c < 256; ++c) {
    if (Holds(firstSet, static_cast<unsigned char>(c))) {
      firstBytes.push_back(static_cast<unsigned char>(c));
    }
  }
  std::size_t shortNames = 0;
  std::size_t shortHolding[256] = {};
  for (std::size_t n = 0; n < names; ++n) {
    const ByteSet set = bytesOf(n);
    const bool isShort = needles_[n].length < 2;
    shortNames += isShort ? 1U : 0U;
    for (std::size_t w = 0; w < set.size(); ++w) {
      for (std::uint64_t bits = set[w]; bits != 0; bits &= bits - 1) {
        const std::size_t c = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        ++holding[c];
        shortHolding[c] += isShort ? 1U : 0U;
      }
    }
    for (const unsigned char a : firstBytes) {
      if (!Holds(set, a)) {
        for (std::size_t w = 0; w < set.size(); ++w) {
          sharedWithout[a][w] &= set[w];
        }
      }
    }
  }
  std::uint64_t bestWeight = UINT64_MAX;
  unsigned char chosenBytes[2] = {};
  bool pairsLeft = false;  // some names go without an anchor byte
  const auto consider = [&](std::uint64_t weight, unsigned char first, unsigned char second,
                            bool leaves) {
    if (weight < bestWeight) {
      bestWeight = weight;
      chosenBytes[0] = first;
      chosenBytes[1] = second;
      pairsLeft = leaves;
    }
  };
  // Every cover holds a byte of the first name: for each, the names without it must share another.
  for (unsigned a = 1; a < 256; ++a) {
    if (!Holds(firstSet, static_cast<unsigned char>(a))) {
      continue;
    }
    const auto byteA = static_cast<unsigned char>(a);
    if (holding[a] == names) {
      consider(AnchorWeight(byteA), byteA, byteA, false);
      continue;
    }
    const ByteSet& shared = sharedWithout[a];
    for (unsigned b = 1; b < 256; ++b) {
      const auto byteB = static_cast<unsigned char>(b);
      if (b != a && Holds(shared, byteB)) {
        // The cheaper byte first: a name holding both is anchored by it.
        const bool aFirst = AnchorWeight(byteA) <= AnchorWeight(byteB);
        consider(AnchorWeight(byteA) + AnchorWeight(byteB), aFirst ? byteA : byteB,
                 aFirst ? byteB : byteA, false);
      }
    }
  }
  for (unsigned a = 1; a < 256; ++a) {
    const auto byteA = static_cast<unsigned char>(a);
    if (holding[a] == 0 || holding[a] == names || names - holding[a] > kMostPairNames) {
      continue;
    }
    // Every name without it has a pair of bytes: no name of one byte lacks it.
    if (shortNames == shortHolding[a]) {
      consider(AnchorWeight(byteA) + kPairWeight, byteA, byteA, true);
    }
  }
  if (bestWeight == UINT64_MAX) {
    return;  // no small class covers the names: the runs kernel is the better
  }
  for (std::size_t slot = 0; slot < 2; ++slot) {
    const unsigned char caseBit = ascii::IsUpper(chosenBytes[slot]) ? ascii::kCaseBit : 0;
    anchorBytes_.caseBit[slot] = caseBit;
    anchorBytes_.want[slot] = static_cast<unsigned char>(chosenBytes[slot] | caseBit);
  }
  // Offsets in names of at most kMaxPieceLength bytes: a byte each, which keeps these passing
  // lists of 20,000 names to a few pages.
  std::vector<std::uint8_t> anchorAt(names, kNoOffset);
  std::vector<std::uint8_t> pairAt(names, kNoOffset);
  for (std::size_t n = 0; n < names; ++n) {
    const unsigned char* const bytes = Bytes(needles_[n]);
    const std::size_t length = needles_[n].length;
    for (const unsigned char c : chosenBytes) {
      const void* at = std::memchr(bytes, c, length);
      if (anchorAt[n] == kNoOffset && at != nullptr) {
        anchorAt[n] = static_cast<std::uint8_t>(static_cast<const unsigned char*>(at) - bytes);
      }
    }
    if (anchorAt[n] != kNoOffset) {
      continue;
    }
    CATASSIST_ASSERT(pairsLeft && length >= 2);
    // The bytes next to each other likely the least common together, with the name's next bytes
    // after them where it has four.
    std::size_t best = 0;
    const std::size_t last = length >= kAnchorSide ? length - kAnchorSide : length - 2;
    const auto weight = [&](std::size_t at) {
      std::uint64_t sum = 0;
      for (std::size_t k = at; k + 1 < std::min(length, at + kPairSpan); ++k) {
        sum += PairWeight(bytes + k);
      }
      return sum;
    };
    for (std::size_t i = 1; i <= last; ++i) {
      if (weight(i) < weight(best)) {
        best = i;
      }
    }
    pairAt[n] = static_cast<std::uint8_t>(best);
  }
  BucketPairs(pairAt);
  IndexAround(anchors_, anchorAt, kAnchorSide);
  // A pair is looked up by its bytes and those after it: the same few shapes for most names.
  IndexAround(pairs_, pairAt, 0);
}

// Each bucket of the pair table lets through every mix of its pairs' bytes, at each of their
// positions: the pairs that share buckets, when there are more than buckets, are those whose mixes
// add the fewest, merged two groups at a time.
void ManyNamesSearch::BucketPairs(const std::vector<std::uint8_t>& pairAt) {
  // A group's bytes at each position of the span; all of them past a name's end.
  using Group = std::array<ByteSet, kPairSpan>;
  std::vector<Group> groups;
  for (std::size_t n = 0; n < needles_.size(); ++n) {
    if (pairAt[n] == kNoOffset) {
      continue;
    }
    Group group;
    for (std::size_t k = 0; k < kPairSpan; ++k) {
      group[k].fill(0);
      if (pairAt[n] + k < needles_[n].length) {
        group[k] = Folds(Bytes(needles_[n])[pairAt[n] + k]);
      } else {
        group[k].fill(~std::uint64_t{0});
      }
    }
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
      groups.push_back(group);
    }
  }
  const auto mixes = [](const Group& group) {
    std::uint64_t product = 1;
    for (const ByteSet& set : group) {
      std::uint64_t members = 0;
      for (const std::uint64_t word : set) {
        members += static_cast<std::uint64_t>(std::popcount(word));
      }
      product *= members;
    }
    return product;
  };
  const auto merged = [](const Group& a, const Group& b) {
    Group both = a;
    for (std::size_t k = 0; k < kPairSpan; ++k) {
      for (std::size_t w = 0; w < both[k].size(); ++w) {
        both[k][w] |= b[k][w];
      }
    }
    return both;
  };
  while (groups.size() > kPairBuckets) {
    std::size_t bestA = 0;
    std::size_t bestB = 1;
    std::uint64_t bestAdded = UINT64_MAX;
    for (std::size_t a = 0; a < groups.size(); ++a) {
      for (std::size_t b = a + 1; b < groups.size(); ++b) {
        const std::uint64_t added =
            mixes(merged(groups[a], groups[b])) - mixes(groups[a]) - mixes(groups[b]);
        if (added < bestAdded) {
          bestAdded = added;
          bestA = a;
          bestB = b;
        }
      }
    }
    groups[bestA] = merged(groups[bestA], groups[bestB]);
    groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(bestB));
  }
  for (std::size_t bucket = 0; bucket < groups.size(); ++bucket) {
    for (std::size_t k = 0; k < kPairSpan; ++k) {
      for (unsigned c = 0; c < 256; ++c) {
        if (Holds(groups[bucket][k], static_cast<unsigned char>(c))) {
          pairTable_.Add(k, static_cast<unsigned char>(c), static_cast<unsigned>(bucket));
        }
      }
    }
  }
}

void ManyNamesSearch::IndexAround(AnchorIndex& index, const std::vector<std::uint8_t>& at,
                                  std::size_t side) {
  std::size_t count = 0;
  for (const std::uint8_t offset : at) {
    count += offset != kNoOffset ? 1U : 0U;
  }
  if (count == 0) {
    return;
  }
  // Buckets for about one name in 128: every anchor is sifted by them, and those that pass cost
  // far more than those that do not.
  index.bits = std::min(BucketBits(count, 128), kMostAnchorBits);
  index.count = count;
  index.filter.assign((std::size_t{1} << index.bits) / 64, 0);
  // Three slots for every two names at least: a look-up then reads one or two cache lines.
  index.tableBits = 1;
  while ((std::size_t{1} << index.tableBits) < count + count / 2) {
    ++index.tableBits;
  }
  const std::size_t slots = std::size_t{1} << index.tableBits;
  ReserveToWrite(index.table, slots);
  index.table.assign(slots, AnchorKey{0, kFreeSlot, 0, 0});
  for (std::size_t n = 0; n < needles_.size(); ++n) {
    if (at[n] == kNoOffset) {
      continue;
    }
    const Name& needle = needles_[n];
    const std::size_t offset = at[n];
    const std::size_t before = std::min(offset, side);
    const std::size_t after = std::min(needle.length - offset, kAnchorSide);
    unsigned char around[2 * kAnchorSide] = {};
    unsigned char keep[2 * kAnchorSide] = {};
    std::memcpy(around + kAnchorSide - before, Bytes(needle) + offset - before, before + after);
    std::fill(keep + kAnchorSide - before, keep + kAnchorSide + after, 0xFF);
    std::uint64_t key = 0;
    std::uint64_t mask = 0;
    std::memcpy(&key, around, sizeof key);
    std::memcpy(&mask, keep, sizeof mask);
    const auto shape =
        static_cast<std::size_t>(std::find(index.shapeMasks.begin(), index.shapeMasks.end(), mask) -
                                 index.shapeMasks.begin());
    if (shape == index.shapeMasks.size()) {
      index.shapeMasks.push_back(mask);
    }
    const std::uint64_t hash = AnchorHash(key, static_cast<std::uint32_t>(shape));
    SetBit(index.filter, TopBits(hash, index.bits));
    // In the order of the names: those of one key are visited in it.
    std::size_t slot = TopBits(hash, index.tableBits);
    while (index.table[slot].needle != kFreeSlot) {
      slot = (slot + 1) & (slots - 1);
    }
    index.table[slot] =
        AnchorKey{key, static_cast<std::uint32_t>(n), at[n], static_cast<std::uint16_t>(shape)};
    farthestAnchor_ = std::max<std::size_t>(farthestAnchor_, at[n]);
  }
  const unsigned bits = index.bits;
  // The second sift, when every name has bytes before the 4 kept around its anchor: up to 8 of
  // them, each count of them a shape of its own.
  // (A name not indexed here, at kNoOffset, is past every bound.)
  bool far = side == kAnchorSide;
  for (std::size_t n = 0; n < needles_.size(); ++n) {
    far = far && at[n] > kAnchorSide;
  }
  if (!far) {
    return;
  }
  constexpr std::size_t kFarBytes = kFarBack - kAnchorSide;
  index.farFilter.assign((std::size_t{1} << bits) / 64, 0);
  for (std::size_t n = 0; n < needles_.size(); ++n) {
    if (at[n] == kNoOffset) {
      continue;
    }
    const std::size_t kept = std::min(at[n] - kAnchorSide, kFarBytes);
    unsigned char before[kFarBytes] = {};
    unsigned char keep[kFarBytes] = {};
    std::memcpy(before + kFarBytes - kept, Bytes(needles_[n]) + at[n] - kAnchorSide - kept, kept);
    std::fill(keep + kFarBytes - kept, keep + kFarBytes, 0xFF);
    std::uint64_t key = 0;
    std::uint64_t mask = 0;
    std::uint64_t near = 0;
    std::memcpy(&key, before, sizeof key);
    std::memcpy(&mask, keep, sizeof mask);
    std::memcpy(&near, Bytes(needles_[n]) + at[n] - kAnchorSide, kAnchorSide);
    const auto shape = static_cast<std::size_t>(
        std::find(index.farMasks.begin(), index.farMasks.end(), mask) - index.farMasks.begin());
    if (shape == index.farMasks.size()) {
      index.farMasks.push_back(mask);
    }
    SetBit(index.farFilter,
           AnchorBucket(key ^ (near & kNearBeforeMask), static_cast<std::uint32_t>(shape), bits));
  }
}

bool ManyNamesSearch::NameAt(const Name& name, const unsigned char* at) const {
  const unsigned char* const bytes = Bytes(name);
  for (std::size_t i = 0; i < name.length; ++i) {
    if (ascii::Upper(at[i]) != bytes[i]) {
      return false;
    }
  }
  return true;
}

std::size_t ManyNamesSearch::Counts(const unsigned char* data, std::size_t size, std::size_t at,
                                    std::uint32_t needle, std::size_t sameLine,
                                    catalog::PieceGrid& grid) const {
  const Name& name = needles_[needle];
  if (name.retired || at + name.length > size || !NameAt(name, data + at)) {
    return kNone;
  }
  // The name holds no line feed, so the match lies within the line; it must not run over the
  // piece's end, and the piece's text must not end at a zero byte before it.
  const std::size_t pieceStart = grid.PieceStart(at, sameLine);
  if (at + name.length <= pieceStart + kMaxPieceLength &&
      std::memchr(data + pieceStart, '\0', at - pieceStart) == nullptr) {
    return pieceStart;
  }
  return kNone;
}

void ManyNamesSearch::BuildGrams() const {
  gramsBuilt_ = true;
  grams_.reserve(needles_.size() * stride_);
  for (std::size_t n = 0; n < needles_.size(); ++n) {
    for (std::size_t offset = 0; offset + gram_ <= window_; ++offset) {
      grams_.push_back(Gram{GramKey(Bytes(needles_[n]) + offset, gram_),
                            static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(offset)});
    }
  }
  // The filter is what most positions stop at; the buckets need only be about as many as the runs.
  bucketBits_ = std::min(BucketBits(grams_.size(), 1), kMostBucketBits);
  // Grouped by bucket in place, in the order made within a bucket: a second table to group them
  // into would cost a page fault for every 4 KiB of it.
  const unsigned gramBits = bucketBits_;
  const auto bucketOf = [gramBits](const Gram& gram) {
    return GramBucket(GramHash(gram.key), gramBits);
  };
  std::sort(grams_.begin(), grams_.end(), [&bucketOf](const Gram& a, const Gram& b) {
    return std::tuple(bucketOf(a), a.needle, a.offset) <
           std::tuple(bucketOf(b), b.needle, b.offset);
  });
  bucketStart_.assign((std::size_t{1} << gramBits) + 1, 0);
  for (const Gram& gram : grams_) {
    ++bucketStart_[bucketOf(gram) + 1];
  }
  std::partial_sum(bucketStart_.begin(), bucketStart_.end(), bucketStart_.begin());
  // About 32 bits a run: a larger filter would let through fewer positions, but cost a page fault
  // for every 4 KiB of it when the search is set up.
  filterBits_ = std::clamp(BucketBits(grams_.size(), 32), bucketBits_, kFilterBits);
  filter_.assign((std::size_t{1} << filterBits_) / 64, 0);
  for (const Gram& gram : grams_) {
    SetBit(filter_, GramBucket(GramHash(gram.key), filterBits_));
  }
}

std::size_t ManyNamesSearch::SearchByGrams(const unsigned char* data, std::size_t size,
                                           std::size_t from, std::size_t to,
                                           catalog::PieceGrid& grid) const {
  if (!gramsBuilt_ && from + gram_ <= size && from < to + stride_ - 1) {
    BuildGrams();
  }
  // A match starting at q is met at the first tested position p >= q, one of its own bytes: so
  // positions are tested piece by piece, and the first match that counts is in the first piece
  // that mentions a name. Its line is the line of p, and of every position between q and p.
  for (std::size_t p = from; p + gram_ <= size && p < to + stride_ - 1; p += stride_) {
    const std::uint32_t key = GramKey(data + p, gram_);
    const std::uint32_t hash = GramHash(key);
    if (!BitSet(filter_, GramBucket(hash, filterBits_))) {
      continue;
    }
    const std::uint32_t bucket = GramBucket(hash, bucketBits_);
    for (std::uint32_t i = bucketStart_[bucket]; i < bucketStart_[bucket + 1]; ++i) {
      const Gram& gram = grams_[i];
      CATASSIST_ASSERT(gram.offset + gram_ <= window_ && gram.needle < needles_.size());
      if (gram.key != key || p < from + gram.offset || p - gram.offset >= to) {
        continue;
      }
      const std::size_t piece =
          Counts(data, size, p - gram.offset, gram.needle, std::min(p, to - 1), grid);
      if (piece != kNone) {
        return piece;
      }
    }
  }
  return kNone;
}

std::size_t ManyNamesSearch::SearchStarts(const unsigned char* data, std::size_t size,
                                          std::size_t block, std::uint32_t starts,
                                          catalog::PieceGrid& grid) const {
  for (std::size_t looked = 0; starts != 0; starts &= starts - 1, ++looked) {
    const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(starts));
    if (looked == denseLimit_) {
      // Hashed runs cost less than the starts left; matches before `at` are settled.
      return SearchByGrams(data, size, at, block + kBlock, grid);
    }
    const std::uint64_t key = PrefixKey(data + at, prefixMask_);
    const std::size_t bucket = PrefixBucket(key, prefixBits_);
    if (!prefixGroups_.Holds(bucket)) {
      continue;
    }
    for (std::uint32_t i = prefixGroups_.First(bucket); i < prefixGroups_.End(bucket); ++i) {
      if (prefixes_[i].key != key) {
        continue;
      }
      const std::size_t piece = Counts(data, size, at, prefixes_[i].needle, at, grid);
      if (piece != kNone) {
        return piece;
      }
    }
  }
  return kNone;
}

// Every match starts where run_ bytes of the class stand in a row: in a catalogue mostly words and
// blanks, few positions do, and only those are looked up, by their first bytes. Where many do in a
// block, it is searched by hashed runs instead, which costs the same whatever the bytes.
std::size_t ManyNamesSearch::VectorSearch(const unsigned char* data, std::size_t size,
                                          catalog::PieceGrid& grid, std::size_t& searched,
                                          bool sameBytes) const {
  if (!anchors_.empty()) {
    return AnchorLoop(data, size, grid, searched, sameBytes);
  }
  switch (doublings_) {
    case 0:
      return BlockLoop<0>(data, size, grid, searched);
    case 1:
      return BlockLoop<1>(data, size, grid, searched);
    case 2:
      return BlockLoop<2>(data, size, grid, searched);
    case 3:
      return BlockLoop<3>(data, size, grid, searched);
    default:
      return BlockLoop<4>(data, size, grid, searched);
  }
}

template <unsigned kDoublings>
std::size_t ManyNamesSearch::BlockLoop(const unsigned char* data, std::size_t size,
                                       catalog::PieceGrid& grid, std::size_t& searched) const {
  searched = 0;
  Classifier classify = nullptr;
#if BATCH_X86_KERNELS
  classify = kernel_ == NamesKernel::Ssse3 ? ClassifySsse3 : ClassifyAvx2;
#endif
  // Block k needs the bits of block k + 1 and reads 8 bytes from each of its positions.
  constexpr std::size_t kReach = 2 * kBlock + kLongestPrefix;
  if (classify == nullptr || size < kReach) {
    return kNone;
  }
  const std::size_t blocks = (size - kReach) / kBlock + 1;
  const unsigned rest = runRest_;
  std::uint32_t masks[kChunkBlocks + 1];
  for (std::size_t first = 0; first < blocks; first += kChunkBlocks) {
    const std::size_t count = std::min(kChunkBlocks, blocks - first);
    classify(class_, data + first * kBlock, count + 1, masks);
    for (std::size_t k = 0; k < count; ++k) {
      // Bit i of `runs`: the bits i .. i + 2^d - 1 are all set, after d doublings; then the rest.
      std::uint64_t runs = masks[k] | std::uint64_t{masks[k + 1]} << kBlock;
      for (unsigned d = 0; d < kDoublings; ++d) {
        runs &= runs >> (1U << d);
      }
      runs &= runs >> rest;
      const auto starts = static_cast<std::uint32_t>(runs);
      if (starts == 0) {
        continue;
      }
      const std::size_t block = (first + k) * kBlock;
      const std::size_t piece = SearchStarts(data, size, block, starts, grid);
      if (piece != kNone) {
        return piece;
      }
    }
  }
  searched = blocks * kBlock;
  return kNone;
}

// Every match holds its name's anchor byte, and few bytes of a catalogue are anchor bytes: each is
// looked up by the bytes around it, once for each way names are indexed (usually one). Matches are
// met in the order of their anchors, not of their starts; but a match that counts lies inside its
// piece, so the first one met that counts is in the first piece that mentions a name.
std::size_t ManyNamesSearch::AnchorIndex::FilterBucket(std::uint64_t word,
                                                       std::uint32_t shape) const {
  const std::size_t bucket = AnchorBucket(word & shapeMasks[shape], shape, bits);
  return BitSet(filter, bucket) ? bucket : kNone;
}

std::size_t ManyNamesSearch::AnchorLoop(const unsigned char* data, std::size_t size,
                                        catalog::PieceGrid& grid, std::size_t& searched,
                                        bool sameBytes) const {
  searched = 0;
  std::size_t reached = 0;  // every anchor before it has been looked up
#if BATCH_X86_KERNELS
  Stretch& kept = stretch_;
  // The previous call stopped inside a stretch of these very bytes: what it gathered after the
  // stop is what a fresh gathering from here would find (the sift only passes more with the bytes
  // before the data in view, and the look-ups are made afresh).
  if (sameBytes && kept.from != nullptr && data >= kept.lookedUpTo && data < kept.stop &&
      data + size == kept.dataEnd) {
    const std::size_t piece = LookUpStretch(data, size, grid);
    if (piece != kNone) {
      return piece;
    }
    reached = static_cast<std::size_t>(kept.stop - data);
  }
  kept.from = nullptr;
  if (kept.anchors.empty()) {
    kept.anchors.resize(kVisitStretch + kSiftSlack);
    kept.pairs.resize(kPairRoom);
  }
  std::uint32_t* const found = kept.anchors.data();
  std::uint32_t* const pairsFound = kept.pairs.data();
  // Positions before `end`, a whole number of steps from `reached`, have the 4 bytes after them in
  // the data. Data shorter than a step (the end of a read block) is all looked at one byte at a
  // time.
  const std::size_t end = size < reached + kVisitStep + kAnchorSide
                              ? reached
                              : reached + (size - kAnchorSide - reached) / kVisitStep * kVisitStep;
  for (; reached < end; reached += kVisitStretch) {
    const std::size_t stop = std::min(end, reached + kVisitStretch);
    std::size_t count = 0;
    std::size_t pairs = 0;
    const bool two = anchorBytes_.want[0] != anchorBytes_.want[1];
    const bool wide = kernel_ == NamesKernel::Avx512 || kernel_ == NamesKernel::Avx512Vbmi;
    // stop <= size - kAnchorSide: the kPairSpan - 1 bytes after each position are in the data.
    if (kernel_ == NamesKernel::Ssse3) {
      count = GatherAnchorsSse2(anchorBytes_, data, reached, stop, size, found);
    } else if (wide && !pairs_.empty()) {
      const auto gather =
          kernel_ == NamesKernel::Avx512Vbmi
              ? (two ? GatherBothAvx512Vbmi<true> : GatherBothAvx512Vbmi<false>)
              : (two ? GatherBothAvx512Nibbles<true> : GatherBothAvx512Nibbles<false>);
      count = gather(anchorBytes_, pairTable_, data, reached, stop, size, found, pairsFound, pairs);
    } else if (wide) {
      count = (two ? GatherAnchorsAvx512<true>
                   : GatherAnchorsAvx512<false>)(anchorBytes_, data, reached, stop, size, found);
    } else if (two) {
      count = GatherAnchorsAvx2<true>(anchorBytes_, data, reached, stop, size, found);
    } else {
      count = GatherAnchorsAvx2<false>(anchorBytes_, data, reached, stop, size, found);
    }
    if (!wide && !pairs_.empty() && count <= kDenseAnchors) {
      pairs = (kernel_ == NamesKernel::Ssse3 ? GatherPairsSsse3 : GatherPairsAvx2)(
          pairTable_, data, reached, stop, pairsFound);
    }
    if (count + pairs > kDenseAnchors) {
      break;  // the hashed runs cost less from here
    }
    // Only the anchors and pairs that pass the filter are left.
    const auto sift = wide ? SiftAnchorsAvx512<false> : SiftAnchors;
    const auto firstSift = wide && manyPass_ ? SiftAnchorsAvx512<true> : sift;
    const std::size_t gathered = count;
    count = firstSift(data, reached, found, count, anchors_.shapeMasks.data(),
                      anchors_.shapeMasks.size(), anchors_.filter.data(), anchors_.bits,
                      kAnchorSide, 0);
    // Where one anchor in 32 or more passes (names alike around their anchors), the next stretch
    // packs those that pass.
    manyPass_ = count * 32 > gathered;
    if (!anchors_.farMasks.empty() && count > 0) {
      count = sift(data, reached, found, count, anchors_.farMasks.data(), anchors_.farMasks.size(),
                   anchors_.farFilter.data(), anchors_.bits, kFarBack, kNearBeforeMask);
    }
    if (pairs > 0) {
      pairs = sift(data, reached, pairsFound, pairs, pairs_.shapeMasks.data(),
                   pairs_.shapeMasks.size(), pairs_.filter.data(), pairs_.bits, kAnchorSide, 0);
    }
    kept.from = data + reached;
    kept.stop = data + stop;
    kept.dataEnd = data + size;
    kept.lookedUpTo = kept.from;
    kept.anchorCount = count;
    kept.pairCount = pairs;
    kept.nextAnchor = 0;
    kept.nextPair = 0;
    const std::size_t piece = LookUpStretch(data, size, grid);
    if (piece != kNone) {
      return piece;
    }
  }
  if (reached >= end) {
    // The last bytes, fewer than a step and the 4 after it, one by one: then every anchor and
    // pair in the data has been looked up, and with them every match.
    for (std::size_t at = end; at < size; ++at) {
      std::size_t piece = IsAnchor(data[at]) ? LookUpAround(anchors_, data, size, at, grid) : kNone;
      if (piece == kNone && !pairs_.empty() && PairMayStart(data, size, at)) {
        piece = LookUpAround(pairs_, data, size, at, grid);
      }
      if (piece != kNone) {
        return piece;
      }
    }
    searched = size;
    return kNone;
  }
  kept.from = nullptr;
#else
  static_cast<void>(sameBytes);
#endif
  // Every match starting before this has its anchor before `reached`, and none of them counts.
  searched = reached > farthestAnchor_ ? reached - farthestAnchor_ : 0;
  return kNone;
}

std::size_t ManyNamesSearch::LookUpStretch(const unsigned char* data, std::size_t size,
                                           catalog::PieceGrid& grid) const {
  Stretch& kept = stretch_;
  // Anchors and pairs in the order of their positions, so that the grid is asked in order; those
  // before the data were passed over with the pieces that held them.
  while (kept.nextAnchor < kept.anchorCount || kept.nextPair < kept.pairCount) {
    const bool anchor = kept.nextPair == kept.pairCount ||
                        (kept.nextAnchor < kept.anchorCount &&
                         kept.anchors[kept.nextAnchor] <= kept.pairs[kept.nextPair]);
    const unsigned char* const at =
        kept.from + (anchor ? kept.anchors[kept.nextAnchor++] : kept.pairs[kept.nextPair++]);
    if (at < data) {
      continue;
    }
    kept.lookedUpTo = at + 1;
    const std::size_t piece = LookUpAround(anchor ? anchors_ : pairs_, data, size,
                                           static_cast<std::size_t>(at - data), grid);
    if (piece != kNone) {
      return piece;
    }
  }
  return kNone;
}

template <typename Visit>
bool ManyNamesSearch::VisitCandidates(const AnchorIndex& index, const unsigned char* data,
                                      std::size_t size, std::size_t at, Visit visit) const {
  const std::uint64_t word = AroundWord(data, size, at);
  const std::size_t last = index.table.size() - 1;
  for (std::uint32_t shape = 0; shape < index.shapeMasks.size(); ++shape) {
    const std::uint64_t key = word & index.shapeMasks[shape];
    const std::uint64_t hash = AnchorHash(key, shape);
    if (!BitSet(index.filter, TopBits(hash, index.bits))) {
      continue;  // where most anchors stop
    }
    for (std::size_t slot = TopBits(hash, index.tableBits);; slot = (slot + 1) & last) {
      const AnchorKey& entry = index.table[slot];
      if (entry.needle == kFreeSlot) {
        break;
      }
      if (entry.key == key && entry.shape == shape && entry.offset <= at && visit(entry)) {
        return true;
      }
    }
  }
  return false;
}

std::size_t ManyNamesSearch::LookUpAround(const AnchorIndex& index, const unsigned char* data,
                                          std::size_t size, std::size_t at,
                                          catalog::PieceGrid& grid) const {
  std::size_t piece = kNone;
  VisitCandidates(index, data, size, at, [&](const AnchorKey& entry) {
    // The name holds no line feed: its start lies on the anchor's line.
    piece = Counts(data, size, at - entry.offset, entry.needle, at, grid);
    return piece != kNone;
  });
  return piece;
}

// The pair table's test at one position, as the nibble kernels make it (the VBMI one lets more
// through), bytes past `end` taken as zeros (which only a name too short for the table's span lets
// through there): far cheaper than hashing the bytes around every position of a piece.
bool ManyNamesSearch::PairMayStart(const unsigned char* text, std::size_t end,
                                   std::size_t at) const {
  unsigned both = ~0U;
  for (std::size_t k = 0; k < kPairSpan; ++k) {
    const unsigned char byte = at + k < end ? text[at + k] : 0;
    both &= pairTable_.seven[k][byte & 0x7FU];
  }
  return both != 0;
}

void ManyNamesSearch::FindAll(const unsigned char* text, std::size_t length,
                              std::vector<std::uint32_t>& ids) const {
  CATASSIST_ASSERT(FindsAll());
  const std::size_t first = ids.size();
  // An occurrence holds its name's anchor, and within the text the bytes around it that the
  // name's shape keeps.
  const auto* const zero = static_cast<const unsigned char*>(std::memchr(text, '\0', length));
  const std::size_t end = zero != nullptr ? static_cast<std::size_t>(zero - text) : length;
  const auto found = [&](const AnchorKey& entry, std::size_t at) {
    const Name& name = needles_[entry.needle];
    const std::size_t start = at - entry.offset;
    if (start + name.length <= end && NameAt(name, text + start)) {
      ids.push_back(nameOf_[entry.needle]);
    }
    return false;  // every name there
  };
  const auto lookUp = [&](const AnchorIndex& index, std::size_t at) {
    VisitCandidates(index, text, end, at, [&](const AnchorKey& entry) { return found(entry, at); });
  };
#if BATCH_X86_KERNELS
  if (kernel_ == NamesKernel::Avx512 || kernel_ == NamesKernel::Avx512Vbmi) {
    const auto candidates =
        kernel_ == NamesKernel::Avx512Vbmi ? FindCandidatesAvx512Vbmi : FindCandidatesAvx512Nibbles;
    const PairTable* const table = pairs_.empty() ? nullptr : &pairTable_;
    std::uint64_t anchorBits[kFindSteps];
    std::uint64_t pairBits[kFindSteps];
    for (std::size_t from = 0; from < end; from += kFindSteps * kVisitStep) {
      candidates(anchorBytes_, table, text + from, end - from, anchorBits, pairBits);
      const std::size_t steps = std::min(kFindSteps, (end - from + kVisitStep - 1) / kVisitStep);
      for (std::size_t step = 0; step < steps; ++step) {
        const std::size_t base = from + step * kVisitStep;
        for (std::uint64_t bits = anchorBits[step]; bits != 0; bits &= bits - 1) {
          lookUp(anchors_, base + static_cast<std::size_t>(std::countr_zero(bits)));
        }
        for (std::uint64_t bits = pairBits[step]; bits != 0; bits &= bits - 1) {
          lookUp(pairs_, base + static_cast<std::size_t>(std::countr_zero(bits)));
        }
      }
    }
  } else
#endif
  {
    for (std::size_t at = 0; at < end; ++at) {
      if (IsAnchor(text[at])) {
        lookUp(anchors_, at);
      }
      if (!pairs_.empty() && PairMayStart(text, end, at)) {
        lookUp(pairs_, at);
      }
    }
  }
  ids.insert(ids.end(), emptyNames_.begin(), emptyNames_.end());
  const auto added = ids.begin() + static_cast<std::ptrdiff_t>(first);
  std::sort(added, ids.end());
  ids.erase(std::unique(added, ids.end()), ids.end());
}

bool ManyNamesSearch::MayMention(const unsigned char* text, std::size_t length) const {
  if (anyEmpty_ || anchors_.empty() || !pairs_.empty()) {
    return true;  // no quick test: anchors are how it tells
  }
  for (std::size_t at = 0; at < length; ++at) {
    if (!IsAnchor(text[at])) {
      continue;
    }
    const std::uint64_t word = AroundWord(text, length, at);
    for (std::uint32_t shape = 0; shape < anchors_.shapeMasks.size(); ++shape) {
      if (anchors_.FilterBucket(word, shape) != kNone) {
        return true;
      }
    }
  }
  return false;
}

void ManyNamesSearch::Retire(std::size_t index) {
  if (index >= retired_.size() || retired_[index]) {
    return;
  }
  retired_[index] = true;
  if (kinds_[index] == Kind::Needle && !needles_.empty()) {
    needles_[needleOf_[index]].retired = true;
  }
  emptyLeft_ -= kinds_[index] == Kind::Empty ? 1U : 0U;
  needlesLeft_ -= kinds_[index] == Kind::Needle ? 1U : 0U;
}

std::size_t ManyNamesSearch::NextMentionOrBoundary(const unsigned char* data, std::size_t size,
                                                   bool sameBytes) const {
  if (size == 0 || emptyLeft_ > 0) {
    return 0;
  }
  if (needlesLeft_ > 0 && one_) {
    return one_->NextMentionOrBoundary(data, size);
  }
  std::size_t searched = 0;
  if (needlesLeft_ > 0 && kernel_ != NamesKernel::Plain) {
    catalog::PieceGrid grid(data);
    const std::size_t piece = VectorSearch(data, size, grid, searched, sameBytes);
    if (piece != kNone) {
      return piece;
    }
  }
  // A grid of its own: the vector search may have asked about lines past `searched`.
  catalog::PieceGrid grid(data);
  if (needlesLeft_ > 0) {
    const std::size_t piece = SearchByGrams(data, size, searched, size, grid);
    if (piece != kNone) {
      return piece;
    }
  }
  const std::size_t boundary = grid.LastPieceStart(size);
  CATASSIST_ASSERT(boundary <= size && size - boundary <= kMaxPieceLength);
  return boundary;
}

}  // namespace batch
