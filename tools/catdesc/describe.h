// Many names looked up in several catalogues, in the order given: each catalogue is read in one
// pass (the one-pass scan, so every result is the module's own), and a name described by an
// earlier catalogue is not looked for in the later ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batch/batch_scan.h"
#include "catalog/catalog_reader.h"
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

// Looks every name up in `catalogues`, in order, and returns one result per name. A catalogue
// whose reads fail leaves the names it had not settled with readError, and they are looked for in
// no later catalogue (an earlier catalogue wins, and this one's answer is unknown); each such
// catalogue is listed in `failures`.
std::vector<Described> DescribeNames(DescribeObserver& observer,
                                     const std::vector<std::unique_ptr<OpenCatalogue>>& catalogues,
                                     const std::vector<std::string>& names,
                                     std::vector<ReadFailure>& failures);

}  // namespace catdesc
