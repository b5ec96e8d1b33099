#include "catalog/mention_search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "catalog/invariant.h"
#include "catalog/prefetch.h"
#include "host/ascii_case.h"

// The vector kernels need GCC's or Clang's target attributes and x86 intrinsics.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define CATALOG_X86_KERNELS 1  // NOLINT(cppcoreguidelines-macro-usage): chooses code to compile
#include <immintrin.h>
#else
#define CATALOG_X86_KERNELS 0  // NOLINT(cppcoreguidelines-macro-usage)
#endif

namespace catalog {
namespace {

constexpr unsigned char kLineFeed = '\n';

std::size_t FindPlain(const Needle& needle, const unsigned char* data, std::size_t size,
                      std::size_t from) {
  const unsigned char rare = needle.bytes[needle.rareNear];
  for (std::size_t c = from; c + needle.length <= size; ++c) {
    if (ascii::Upper(data[c + needle.rareNear]) == rare && needle.MatchesAt(data + c)) {
      return c;
    }
  }
  return size;
}

#if CATALOG_X86_KERNELS
// The vector kernels compare two chosen bytes of the name at every position at once. A letter is
// compared with the case bit (0x20) set on both sides, which pairs exactly 'A' with 'a'; any other
// byte is compared as it is.
unsigned char CaseBit(unsigned char c) {
  return ascii::IsUpper(c) ? ascii::kCaseBit : 0x00;
}

__attribute__((target("sse2"))) std::size_t FindSse2(const Needle& needle,
                                                     const unsigned char* data, std::size_t size,
                                                     std::size_t from) {
  const unsigned char a = needle.bytes[needle.rareNear];
  const unsigned char b = needle.bytes[needle.rareFar];
  const __m128i caseA = _mm_set1_epi8(static_cast<char>(CaseBit(a)));
  const __m128i caseB = _mm_set1_epi8(static_cast<char>(CaseBit(b)));
  const __m128i wantA = _mm_set1_epi8(static_cast<char>(a | CaseBit(a)));
  const __m128i wantB = _mm_set1_epi8(static_cast<char>(b | CaseBit(b)));
  constexpr std::size_t kWidth = 16;
  std::size_t c = from;
  for (; c + needle.rareFar + kWidth <= size; c += kWidth) {
    const __m128i atA =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + c + needle.rareNear));
    const __m128i atB =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + c + needle.rareFar));
    const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(atA, caseA), wantA),
                                      _mm_cmpeq_epi8(_mm_or_si128(atB, caseB), wantB));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    while (mask != 0) {
      const std::size_t at = c + static_cast<std::size_t>(__builtin_ctz(mask));
      if (at + needle.length <= size && needle.MatchesAt(data + at)) {
        return at;
      }
      mask &= mask - 1;
    }
  }
  return FindPlain(needle, data, size, c);
}

// Where the two chosen bytes of the name stand in one aligned 64-byte step of the data: bit j of
// `near` is set when the byte at the step's start + j is the near byte, and likewise for `far`.
struct StepMasks {
  std::uint64_t near = 0;
  std::uint64_t far = 0;
};

struct WantedBytes {
  __m512i caseNear;
  __m512i wantNear;
  __m512i caseFar;
  __m512i wantFar;
};

__attribute__((target("avx512f,avx512bw"), always_inline)) inline StepMasks Compare(
    const WantedBytes& wanted, __m512i bytes) {
  return StepMasks{_mm512_cmpeq_epi8_mask(_mm512_or_si512(bytes, wanted.caseNear), wanted.wantNear),
                   _mm512_cmpeq_epi8_mask(_mm512_or_si512(bytes, wanted.caseFar), wanted.wantFar)};
}

// The candidates of the step `current`: bit j set when its byte j is the near byte and the byte
// `span` (< 64) after it, in this step or in `next`, is the far byte.
std::uint64_t PairedHits(const StepMasks& current, const StepMasks& next, std::size_t span) {
  return current.near & ((current.far >> span) | (next.far << 1 << (63 - span)));
}

// The first of the candidates in `hits` (bit j: the near byte at `step` + j, the far byte
// `rareFar - rareNear` bytes after it) that starts at or after `from` and where the whole name
// matches, or `size`.
std::size_t FirstMatch(const Needle& needle, const unsigned char* data, std::size_t size,
                       std::size_t from, std::size_t step, std::uint64_t hits) {
  for (; hits != 0; hits &= hits - 1) {
    const std::size_t near = step + static_cast<std::size_t>(__builtin_ctzll(hits));
    if (near < from + needle.rareNear) {
      continue;  // the name would start before `from`
    }
    const std::size_t at = near - needle.rareNear;
    if (at + needle.length <= size && needle.MatchesAt(data + at)) {
      return at;
    }
  }
  return size;
}

// The AVX kernels below clear the upper halves of the vector registers on every way out, so that
// the SSE code after them (the host's, in the module) pays no penalty for their dirty state: the
// compiler adds that itself when optimising for speed, but not in the module, built for size.

// 64 positions a step, with one load from an aligned address a step: the far byte's mask is
// shifted onto the near byte's positions, taking its last bits from the next step's. Two
// unaligned loads a step, one at each chosen byte, would each straddle two cache lines; with
// them the module's scan took a sixth longer than copying the file.
__attribute__((target("avx512f,avx512bw"))) std::size_t FindAvx512(const Needle& needle,
                                                                   const unsigned char* data,
                                                                   std::size_t size,
                                                                   std::size_t from) {
  constexpr std::size_t kWidth = 64;
  if (from >= size || size - from < needle.length) {
    return size;
  }
  const unsigned char a = needle.bytes[needle.rareNear];
  const unsigned char b = needle.bytes[needle.rareFar];
  const WantedBytes wanted{_mm512_set1_epi8(static_cast<char>(CaseBit(a))),
                           _mm512_set1_epi8(static_cast<char>(a | CaseBit(a))),
                           _mm512_set1_epi8(static_cast<char>(CaseBit(b))),
                           _mm512_set1_epi8(static_cast<char>(b | CaseBit(b)))};
  const std::size_t span = needle.rareFar - needle.rareNear;
  CATASSIST_ASSERT(span < kWidth);
  const auto lowBits = [](std::size_t count) {
    return count >= kWidth ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
  };
  // The first step starts at the aligned address at or before data + from. Its bytes before
  // `from` are not read: the bytes from `from` to the next aligned address are loaded, and their
  // masks moved up to their places in the step. The step's offset in `data` may lie before it (it
  // wraps below zero); only offsets of bytes at or after `from` are ever formed from it.
  const std::size_t skip = reinterpret_cast<std::uintptr_t>(data + from) % kWidth;
  std::size_t step = from - skip;
  StepMasks current = Compare(
      wanted, _mm512_maskz_loadu_epi8(lowBits(std::min(kWidth - skip, size - from)), data + from));
  current.near <<= skip;
  current.far <<= skip;
  // Whole steps, while the step after the current one lies wholly inside the data.
  for (; step + 2 * kWidth <= size; step += kWidth) {
    PrefetchAhead(data, step, size);
    const StepMasks next = Compare(wanted, _mm512_load_si512(data + (step + kWidth)));
    const std::uint64_t hits = PairedHits(current, next, span);
    if (hits != 0) {
      const std::size_t at = FirstMatch(needle, data, size, from, step, hits);
      if (at != size) {
        _mm256_zeroupper();
        return at;
      }
    }
    current = next;
  }
  // The last steps: the next one holds the data's last bytes, or lies past them.
  for (;; step += kWidth) {
    const std::size_t nextStep = step + kWidth;
    const StepMasks next =
        nextStep < size
            ? Compare(wanted, _mm512_maskz_loadu_epi8(lowBits(size - nextStep), data + nextStep))
            : StepMasks{};
    const std::uint64_t hits = PairedHits(current, next, span);
    const std::size_t at = FirstMatch(needle, data, size, from, step, hits);
    if (at != size || nextStep >= size) {
      _mm256_zeroupper();
      return at;
    }
    current = next;
  }
}

__attribute__((target("avx2"))) std::size_t FindAvx2(const Needle& needle,
                                                     const unsigned char* data, std::size_t size,
                                                     std::size_t from) {
  const unsigned char a = needle.bytes[needle.rareNear];
  const unsigned char b = needle.bytes[needle.rareFar];
  const __m256i caseA = _mm256_set1_epi8(static_cast<char>(CaseBit(a)));
  const __m256i caseB = _mm256_set1_epi8(static_cast<char>(CaseBit(b)));
  const __m256i wantA = _mm256_set1_epi8(static_cast<char>(a | CaseBit(a)));
  const __m256i wantB = _mm256_set1_epi8(static_cast<char>(b | CaseBit(b)));
  constexpr std::size_t kWidth = 32;
  std::size_t c = from;
  for (; c + needle.rareFar + kWidth <= size; c += kWidth) {
    PrefetchAhead(data, c, size);
    const __m256i atA =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + c + needle.rareNear));
    const __m256i atB =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + c + needle.rareFar));
    const __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(atA, caseA), wantA),
                                         _mm256_cmpeq_epi8(_mm256_or_si256(atB, caseB), wantB));
    auto mask = static_cast<unsigned>(_mm256_movemask_epi8(hit));
    while (mask != 0) {
      const std::size_t at = c + static_cast<std::size_t>(__builtin_ctz(mask));
      if (at + needle.length <= size && needle.MatchesAt(data + at)) {
        _mm256_zeroupper();
        return at;
      }
      mask &= mask - 1;
    }
  }
  _mm256_zeroupper();
  return FindSse2(needle, data, size, c);
}
#endif

}  // namespace

int ByteCommonness(unsigned char folded) {
  constexpr char kLetters[] = "ETAOINSHRDLCUMWFGYPBVKJXQZ";
  if (folded == ' ') {
    return 300;
  }
  if (ascii::IsUpper(folded)) {
    const char* at = std::strchr(kLetters, folded);
    return 280 - 7 * static_cast<int>(at - kLetters);
  }
  if (folded == '\r' || folded == '.' || folded == ',') {
    return 170;
  }
  if (folded >= '0' && folded <= '9') {
    return 150;
  }
  if (folded > ' ' && folded < 0x7F) {
    return 60;
  }
  return 10;
}

bool KernelAvailable(SearchKernel kernel) {
  switch (kernel) {
    case SearchKernel::Auto:
    case SearchKernel::Plain:
      return true;
#if CATALOG_X86_KERNELS
    case SearchKernel::Sse2:
      return host::Sse2Usable();
    case SearchKernel::Avx2:
      return host::Avx2Usable();
    case SearchKernel::Avx512:
      return host::Avx512Usable();
#else
    case SearchKernel::Sse2:
    case SearchKernel::Avx2:
    case SearchKernel::Avx512:
      return false;
#endif
  }
  return false;
}

Needle Needle::Folded(const char* name, std::size_t length) {
  CATASSIST_ASSERT(length <= kMaxPieceLength);
  Needle needle;
  needle.length = length;
  for (std::size_t i = 0; i < length; ++i) {
    needle.bytes[i] = ascii::Upper(static_cast<unsigned char>(name[i]));
  }
  return needle;
}

bool Needle::MatchesAt(const unsigned char* at) const {
  for (std::size_t i = 0; i < length; ++i) {
    if (ascii::Upper(at[i]) != bytes[i]) {
      return false;
    }
  }
  return true;
}

// Just after the last line feed before `to`, or the line start already known when there is none
// after searched_. Looks back a little byte by byte first, since lines are short; a long line is
// then searched backwards in windows that double, each searched forwards with memchr, so that the
// cost follows the length of the last line, not of all the lines before it.
std::size_t PieceGrid::LineStart(std::size_t to) {
  // Each byte is looked at once: positions come in increasing order.
  CATASSIST_ASSERT(to >= searched_ && lineStart_ <= searched_);
  const std::size_t from = searched_;
  searched_ = to;
  constexpr std::size_t kLookBack = 256;
  std::size_t end = to - from > kLookBack ? to - kLookBack : from;
  for (std::size_t i = to; i > end; --i) {
    if (data_[i - 1] == kLineFeed) {
      lineStart_ = i;
      return lineStart_;
    }
  }
  for (std::size_t width = kLookBack; end > from; width *= 2) {
    const std::size_t begin = end - from > width ? end - width : from;
    const unsigned char* at = data_ + begin;
    const unsigned char* const stop = data_ + end;
    const unsigned char* last = nullptr;
    while (at < stop) {
      const void* feed = std::memchr(at, kLineFeed, static_cast<std::size_t>(stop - at));
      if (feed == nullptr) {
        break;
      }
      last = static_cast<const unsigned char*>(feed);
      at = last + 1;
    }
    if (last != nullptr) {
      lineStart_ = static_cast<std::size_t>(last - data_) + 1;
      return lineStart_;
    }
    end = begin;
  }
  return lineStart_;
}

MentionSearch::MentionSearch(const char* fileName, SearchKernel kernel) {
  const std::size_t length = std::strlen(fileName);
  inNoPiece_ = length > kMaxPieceLength || std::strchr(fileName, kLineFeed) != nullptr;
  if (!inNoPiece_) {
    needle_ = Needle::Folded(fileName, length);
    // The rarest byte, then the rarest at another position less than kRarePairSpan away
    // (preferring another byte value).
    std::size_t rarest = 0;
    for (std::size_t i = 1; i < length; ++i) {
      if (ByteCommonness(needle_.bytes[i]) < ByteCommonness(needle_.bytes[rarest])) {
        rarest = i;
      }
    }
    std::size_t other = rarest;
    for (std::size_t i = 0; i < length; ++i) {
      if (i == rarest || (i > rarest ? i - rarest : rarest - i) >= kRarePairSpan) {
        continue;
      }
      const auto rank = [&](std::size_t at) {
        return ByteCommonness(needle_.bytes[at]) +
               (needle_.bytes[at] == needle_.bytes[rarest] ? 1000 : 0);
      };
      if (other == rarest || rank(i) < rank(other)) {
        other = i;
      }
    }
    needle_.rareNear = rarest < other ? rarest : other;
    needle_.rareFar = rarest < other ? other : rarest;
    // The vector kernels read the data at both positions: they must lie inside the name.
    CATASSIST_ASSERT(length == 0 ||
                     (needle_.rareNear <= needle_.rareFar && needle_.rareFar < length));
  }
  if (kernel == SearchKernel::Auto) {
    kernel = KernelAvailable(SearchKernel::Avx512) ? SearchKernel::Avx512
             : KernelAvailable(SearchKernel::Avx2) ? SearchKernel::Avx2
             : KernelAvailable(SearchKernel::Sse2) ? SearchKernel::Sse2
                                                   : SearchKernel::Plain;
  }
  kernel_ = KernelAvailable(kernel) ? kernel : SearchKernel::Plain;
}

std::size_t MentionSearch::FindCandidate(const unsigned char* data, std::size_t size,
                                         std::size_t from) const {
  switch (kernel_) {
#if CATALOG_X86_KERNELS
    case SearchKernel::Avx512:
      return FindAvx512(needle_, data, size, from);
    case SearchKernel::Avx2:
      return FindAvx2(needle_, data, size, from);
    case SearchKernel::Sse2:
      return FindSse2(needle_, data, size, from);
#endif
    default:
      return FindPlain(needle_, data, size, from);
  }
}

std::size_t MentionSearch::NextMentionOrBoundary(const unsigned char* data,
                                                 std::size_t size) const {
  if (size == 0 || (!inNoPiece_ && needle_.length == 0)) {
    return 0;  // the empty name is in every piece, even an empty one
  }
  PieceGrid grid(data);
  if (!inNoPiece_) {
    for (std::size_t from = 0;;) {
      const std::size_t at = FindCandidate(data, size, from);
      if (at == size) {
        break;
      }
      const std::size_t pieceStart = grid.PieceStart(at, at);
      CATASSIST_ASSERT(pieceStart <= at && at - pieceStart < kMaxPieceLength);
      // The name holds no line feed, so the match lies within the line; it must not run over the
      // piece's end, and the piece's text must not end at a zero byte before it.
      if (std::memchr(data + pieceStart, '\0', at - pieceStart) != nullptr) {
        // The rest of this piece is past the end of its text: go on from the next piece.
        const std::size_t pieceEnd = std::min(size, pieceStart + kMaxPieceLength);
        const void* feed = std::memchr(data + at, kLineFeed, pieceEnd - at);
        from = feed != nullptr
                   ? static_cast<std::size_t>(static_cast<const unsigned char*>(feed) - data) + 1
                   : pieceEnd;
        continue;
      }
      if (at + needle_.length <= pieceStart + kMaxPieceLength) {
        return pieceStart;
      }
      from = at + 1;
    }
  }
  const std::size_t boundary = grid.LastPieceStart(size);
  CATASSIST_ASSERT(boundary <= size && size - boundary <= kMaxPieceLength);
  return boundary;
}

}  // namespace catalog
