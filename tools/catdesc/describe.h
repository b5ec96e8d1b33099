// Many names looked up in several catalogues, in the order given: each catalogue is read in one
// pass (the one-pass scan, so every result is the module's own), and a name described by an
// earlier catalogue is not looked for in the later ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "batch/batch_scan.h"
#include "catalog/catalog_reader.h"
#include "host/platform.h"
#include "tools/catdesc/read_way.h"

namespace catdesc {

// Enough for an entry's lines in one read, most of the time.
constexpr std::size_t kParseBlockSize = std::size_t{16} << 10;

// One catalogue, open twice: once for the pass, once for the parser.
struct OpenCatalogue {
  std::string path;
  MappedViews views;  // the pass's views, when it maps; outlives the pass
  catalog::CatalogReader pass;
  // Seeks from entry to entry and reads a few lines at each: small blocks, not a large block
  // copied for every entry.
  catalog::CatalogReader parse{kParseBlockSize};
};

// What one catalogue searched for a name had to say besides a result.
struct CatalogueNotes {
  std::size_t catalogue = 0;                  // index in the catalogues given
  std::vector<std::uint64_t> unknownFormats;  // mentions in no known format
  std::vector<batch::PassedGuess> passedOver;
  bool operator==(const CatalogueNotes&) const = default;
};

struct Described {
  // Found or Guessed with the texts of the catalogue `catalogue`, or NotFound. NotFound with
  // readError set means the catalogue `catalogue` failed to read before it could settle the name:
  // nobody knows whether it holds it. The result's own note lists are empty: see `notes`.
  batch::BatchResult result;
  bool readError = false;
  std::size_t catalogue = 0;          // meaningful when described or readError
  std::vector<CatalogueNotes> notes;  // only catalogues that had any, in the order searched
};

// True when a catalogue gave the name a title (found, or a guess taken).
inline bool IsDescribed(const Described& described) {
  return described.result.status != batch::BatchStatus::NotFound;
}

// A catalogue whose reads failed part-way, with the system's error number; or one that changed
// size while it was read (`resized`, error 0), whose end may have come early.
struct ReadFailure {
  std::size_t catalogue = 0;
  int error = 0;
  bool resized = false;
};

class DescribeObserver {
 public:
  // A guessed title for `names[name]` from the mention at `start` of catalogue `catalogue`.
  // True means "search on".
  virtual bool ContinueSearching(std::size_t name, std::size_t catalogue, const char* guessedTitle,
                                 std::uint64_t start) = 0;
  // Catalogue `catalogue` (of `catalogues`) is being read; `done` of `total` bytes of all of them
  // are read (total 0 when unknown).
  virtual void Progress(std::size_t catalogue, std::size_t catalogues, std::uint64_t done,
                        std::uint64_t total) = 0;

 protected:
  DescribeObserver() = default;
  DescribeObserver(const DescribeObserver&) = default;
  DescribeObserver& operator=(const DescribeObserver&) = default;
  DescribeObserver(DescribeObserver&&) = default;
  DescribeObserver& operator=(DescribeObserver&&) = default;
  ~DescribeObserver() = default;
};

// What the catalogues said of each of many names, kept small: a record of a few words for each name
// described (or failed on), and the texts of those described one after the other in large chunks.
// A list of tens of thousands of names would otherwise hold three strings, two lists and their
// allocations for each.
class DescribedNames {
 public:
  // Room for the records of up to `count` names is set aside, not filled: a name has a record only
  // once a catalogue describes it or fails on it, and the pages of the others are never touched.
  explicit DescribedNames(std::size_t count) : slots_(count) { records_.reserve(count); }

  std::size_t size() const { return slots_.size(); }
  bool IsDescribed(std::size_t name) const { return Find(name).status != kNotFound; }
  bool ReadError(std::size_t name) const { return Find(name).readError; }
  batch::BatchStatus Status(std::size_t name) const {
    return static_cast<batch::BatchStatus>(Find(name).status);
  }
  // All that is known of `name`, in `into` (whose buffers are reused).
  void Get(std::size_t name, Described& into) const;
  Described operator[](std::size_t name) const {
    Described described;
    Get(name, described);
    return described;
  }

  // `result` (Found or Guessed; its note lists are not kept) describes `name`, from `catalogue`.
  void Describe(std::size_t name, std::size_t catalogue, const batch::BatchResult& result);
  // `catalogue` failed to read before it could settle `name`.
  void SetReadError(std::size_t name, std::size_t catalogue);
  void AddNotes(std::size_t name, CatalogueNotes&& notes);

 private:
  static constexpr std::uint8_t kNotFound = 0;
  struct Record {
    std::uint64_t entryStart = 0;
    std::uint32_t chunk = 0;  // where its texts lie: chunks_[chunk], from byte `at`
    std::uint32_t at = 0;     // title, keywords and abstract, one after the other
    // The parser's capacities (a few hundred bytes) keep each text's length within 16 bits.
    std::uint16_t titleLength = 0;
    std::uint16_t keywordsLength = 0;
    std::uint16_t abstractLength = 0;
    std::uint32_t catalogue = 0;      // meaningful when described or readError
    std::uint8_t status = kNotFound;  // a batch::BatchStatus
    // A catalog::Layout, meaningful when described (Guess otherwise, as a result not found has).
    std::uint8_t layout = static_cast<std::uint8_t>(catalog::Layout::Guess);
    bool readError = false;
  };
  // 32 bytes: a whole collection makes tens of thousands of them.
  static_assert(sizeof(Record) == 32);
  // Room for `length` bytes of texts, in the last chunk or a new one; sets where they lie.
  char* Room(std::size_t length, Record& record);
  // The record of `name`; a name without one is not found, with no read error.
  const Record& Find(std::size_t name) const {
    static constexpr Record kNone{};
    return slots_[name] == 0 ? kNone : records_[slots_[name] - 1];
  }
  // The record of `name`, made when it has none.
  Record& Make(std::size_t name);

  // A chunk of the system's store memory (host::AllocateStore): on Linux, one large page, so that
  // a whole collection's megabytes of texts cost a few faults, not one every 4 KiB.
  static constexpr std::size_t kChunkSize = host::kStoreBlockSize;
  struct Chunk {
    struct Release {
      std::size_t size = 0;
      void operator()(char* block) const { host::ReleaseStore(block, size); }
    };
    std::unique_ptr<char[], Release> bytes;
  };
  // name -> 1 + the index of its record in records_, or 0 when it has none. Most of a long list
  // of names that a catalogue does not hold then costs four bytes a name, not a whole record.
  // 32 bits, as the scan's own ids of names (batch::NameMatcher::Id).
  std::vector<std::uint32_t> slots_;
  std::vector<Record> records_;  // in the order made; never more than one a name
  std::vector<Chunk> chunks_;
  std::size_t lastUsed_ = 0;      // bytes used of the last chunk
  std::size_t lastSize_ = 0;      // its size
  std::size_t lastPrepared_ = 0;  // its bytes made present so far (see Room), >= lastUsed_
  // The names that have notes, in the order noted (catalogue by catalogue): few, as a rule.
  std::map<std::size_t, std::vector<CatalogueNotes>> notes_;
};

// Looks every name up in `catalogues`, in order, and returns one result per name. A catalogue
// whose reads fail leaves the names it had not settled with readError, and they are looked for in
// no later catalogue (an earlier catalogue wins, and this one's answer is unknown); each such
// catalogue is listed in `failures`.
DescribedNames DescribeNames(DescribeObserver& observer,
                             const std::vector<std::unique_ptr<OpenCatalogue>>& catalogues,
                             const std::vector<std::string>& names,
                             std::vector<ReadFailure>& failures);

}  // namespace catdesc
