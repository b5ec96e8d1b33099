#include "tools/catdesc/describe.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "catalog/entry_parser.h"
#include "catalog/invariant.h"
#include "host/platform.h"

namespace catdesc {
namespace {

// One catalogue's pass, seen by the one-pass scan: its names are the ones still open, numbered
// from 0, and its progress is a share of all catalogues' bytes.
class CatalogueObserver final : public batch::BatchObserver {
 public:
  CatalogueObserver(DescribeObserver& observer, const std::vector<std::uint32_t>& globalName,
                    std::size_t catalogue, std::size_t catalogues, std::uint64_t before,
                    std::uint64_t total)
      : observer_(observer),
        globalName_(globalName),
        catalogue_(catalogue),
        catalogues_(catalogues),
        before_(before),
        total_(total) {}

  bool ContinueSearching(std::size_t name, const char* guessedTitle, std::uint64_t start) override {
    return observer_.ContinueSearching(globalName_[name], catalogue_, guessedTitle, start);
  }

  void Progress(std::uint64_t done, std::uint64_t /*total*/) override {
    observer_.Progress(catalogue_, catalogues_, before_ + done, total_);
  }

 private:
  DescribeObserver& observer_;
  const std::vector<std::uint32_t>& globalName_;
  std::size_t catalogue_;
  std::size_t catalogues_;
  std::uint64_t before_;
  std::uint64_t total_;
};

// One catalogue's results, into the names' records as they come: its notes, and the names it
// describes.
class CatalogueResults final : public batch::BatchResults {
 public:
  CatalogueResults(DescribedNames& described, const std::vector<std::uint32_t>& globalName,
                   std::size_t catalogue)
      : described_(described), globalName_(globalName), catalogue_(catalogue) {}

  void Put(std::size_t name, batch::BatchResult&& result) override {
    const std::size_t global = globalName_[name];
    if (!result.unknownFormats.empty() || !result.passedOver.empty()) {
      described_.AddNotes(
          global, {catalogue_, std::move(result.unknownFormats), std::move(result.passedOver)});
    }
    if (result.status != batch::BatchStatus::NotFound) {
      described_.Describe(global, catalogue_, result);
    }
  }

 private:
  DescribedNames& described_;
  const std::vector<std::uint32_t>& globalName_;
  std::size_t catalogue_;
};

}  // namespace

void DescribedNames::Get(std::size_t name, Described& into) const {
  const Record& record = Find(name);
  batch::BatchResult& result = into.result;
  result.status = static_cast<batch::BatchStatus>(record.status);
  result.layout = static_cast<catalog::Layout>(record.layout);
  result.entryStart = record.entryStart;
  result.unknownFormats.clear();
  result.passedOver.clear();
  if (record.status == kNotFound) {
    result.title.clear();
    result.keywords.clear();
    result.abstract.clear();
  } else {
    const char* texts = chunks_[record.chunk].bytes.get() + record.at;
    result.title.assign(texts, record.titleLength);
    texts += record.titleLength;
    result.keywords.assign(texts, record.keywordsLength);
    texts += record.keywordsLength;
    result.abstract.assign(texts, record.abstractLength);
  }
  into.readError = record.readError;
  into.catalogue = record.catalogue;
  const auto notes = notes_.find(name);
  if (notes == notes_.end()) {
    into.notes.clear();
  } else {
    into.notes = notes->second;
  }
}

char* DescribedNames::Room(std::size_t length, Record& record) {
  if (chunks_.empty() || lastSize_ - lastUsed_ < length) {
    // A text longer than a chunk (the parser's capacities make none) gets a chunk of its own size.
    lastSize_ = std::max(kChunkSize, length);
    Chunk chunk{{static_cast<char*>(host::AllocateStore(lastSize_)), Chunk::Release{lastSize_}}};
    if (chunk.bytes == nullptr) {
      throw std::bad_alloc();  // as any other memory that cannot be had
    }
    chunks_.push_back(std::move(chunk));
    lastUsed_ = 0;
    lastPrepared_ = 0;
  }
  if (lastUsed_ + length > lastPrepared_) {
    // Made present a window at a time, not the whole chunk at once, where the chunk lies on small
    // pages: the last chunk is mostly unused, and a whole collection's texts already hold most of
    // catdesc's memory. On a large page the first window brings the whole page.
    constexpr std::size_t kWindow = std::size_t{64} << 10;
    const std::size_t upTo =
        std::min(lastSize_, (lastUsed_ + length + kWindow - 1) / kWindow * kWindow);
    host::PrepareToWrite(chunks_.back().bytes.get() + lastPrepared_, upTo - lastPrepared_);
    lastPrepared_ = upTo;
  }
  record.chunk = static_cast<std::uint32_t>(chunks_.size() - 1);
  record.at = static_cast<std::uint32_t>(lastUsed_);
  char* room = chunks_.back().bytes.get() + lastUsed_;
  lastUsed_ += length;
  return room;
}

DescribedNames::Record& DescribedNames::Make(std::size_t name) {
  if (slots_[name] == 0) {
    records_.emplace_back();  // within the room reserved: a record a name at most
    slots_[name] = static_cast<std::uint32_t>(records_.size());
  }
  return records_[slots_[name] - 1];
}

void DescribedNames::Describe(std::size_t name, std::size_t catalogue,
                              const batch::BatchResult& result) {
  Record& record = Make(name);
  record.entryStart = result.entryStart;
  record.status = static_cast<std::uint8_t>(result.status);
  record.layout = static_cast<std::uint8_t>(result.layout);
  record.catalogue = static_cast<std::uint32_t>(catalogue);
  record.readError = false;
  static_assert(catalog::kAbstractCapacity <= UINT16_MAX && catalog::kTitleCapacity <= UINT16_MAX &&
                catalog::kKeywordsCapacity <= UINT16_MAX);
  // Every result's texts come from the parser's buffers, within their capacities.
  CATASSIST_ASSERT(result.title.size() < catalog::kTitleCapacity &&
                   result.keywords.size() < catalog::kKeywordsCapacity &&
                   result.abstract.size() < catalog::kAbstractCapacity);
  record.titleLength = static_cast<std::uint16_t>(result.title.size());
  record.keywordsLength = static_cast<std::uint16_t>(result.keywords.size());
  record.abstractLength = static_cast<std::uint16_t>(result.abstract.size());
  char* room = Room(result.title.size() + result.keywords.size() + result.abstract.size(), record);
  for (const std::string* text : {&result.title, &result.keywords, &result.abstract}) {
    room = std::copy(text->begin(), text->end(), room);
  }
}

void DescribedNames::SetReadError(std::size_t name, std::size_t catalogue) {
  Record& record = Make(name);
  record.readError = true;
  record.catalogue = static_cast<std::uint32_t>(catalogue);
}

void DescribedNames::AddNotes(std::size_t name, CatalogueNotes&& notes) {
  notes_[name].push_back(std::move(notes));
}

DescribedNames DescribeNames(DescribeObserver& observer,
                             const std::vector<std::unique_ptr<OpenCatalogue>>& catalogues,
                             const std::vector<std::string>& names,
                             std::vector<ReadFailure>& failures) {
  DescribedNames described(names.size());
  std::uint64_t total = 0;
  for (const auto& catalogue : catalogues) {
    total += catalogue->pass.Size();
  }
  std::uint64_t before = 0;
  std::vector<std::uint32_t> globalName;  // 32 bits, as the scan's own ids of names
  globalName.reserve(names.size());       // grown step by step, it would touch twice the memory
  std::vector<std::string> open;
  for (std::size_t k = 0; k < catalogues.size(); ++k) {
    OpenCatalogue& catalogue = *catalogues[k];
    // The names still open; at the first catalogue all of them, which need no copy.
    globalName.clear();
    open.clear();
    for (std::size_t name = 0; name < names.size(); ++name) {
      if (!described.IsDescribed(name) && !described.ReadError(name)) {
        globalName.push_back(static_cast<std::uint32_t>(name));
      }
    }
    if (globalName.empty()) {
      break;
    }
    const bool all = globalName.size() == names.size();
    if (!all) {
      for (const std::size_t name : globalName) {
        open.push_back(names[name]);
      }
    }
    {
      CatalogueObserver share(observer, globalName, k, catalogues.size(), before, total);
      CatalogueResults results(described, globalName, k);
      batch::ScanCatalogForNames(share, catalogue.pass, catalogue.parse, all ? names : open,
                                 results);
    }
    // A failed read looked like the end of the file to the scan, so every name it did not settle
    // may well be in the part that could not be read.
    // A mapped view that failed while the file kept its size is a read error too (a shrunk file
    // just ended).
    // A catalogue that changed size while it was read (truncated, or written to) is no answer
    // either: a shrunk file ends early, and what the scan saw is neither the old nor the new one.
    const bool viewFailed = catalogue.pass.ViewFailed();
    const std::int64_t sizeNow = catalogue.pass.CurrentSize();
    const bool resized =
        sizeNow >= 0 && static_cast<std::uint64_t>(sizeNow) != catalogue.pass.Size();
    const bool readFailed =
        catalogue.pass.ReadFailed() || catalogue.parse.ReadFailed() || viewFailed || resized;
    if (readFailed) {
      failures.push_back(
          {k,
           catalogue.pass.ReadFailed()    ? catalogue.pass.ReadError()
           : catalogue.parse.ReadFailed() ? catalogue.parse.ReadError()
           : viewFailed                   ? EIO
                                          : 0,
           !catalogue.pass.ReadFailed() && !catalogue.parse.ReadFailed() && !viewFailed});
      for (const std::size_t name : globalName) {
        if (!described.IsDescribed(name)) {
          described.SetReadError(name, k);
        }
      }
    }
    before += catalogue.pass.Size();
    observer.Progress(k, catalogues.size(), before, total);
  }
  return described;
}

}  // namespace catdesc
