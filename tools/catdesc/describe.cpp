#include "tools/catdesc/describe.h"

#include <cerrno>
#include <utility>

namespace catdesc {
namespace {

// One catalogue's pass, seen by the one-pass scan: its names are the ones still open, numbered
// from 0, and its progress is a share of all catalogues' bytes.
class CatalogueObserver final : public batch::BatchObserver {
 public:
  CatalogueObserver(DescribeObserver& observer, const std::vector<std::size_t>& globalName,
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
  const std::vector<std::size_t>& globalName_;
  std::size_t catalogue_;
  std::size_t catalogues_;
  std::uint64_t before_;
  std::uint64_t total_;
};

}  // namespace

std::vector<Described> DescribeNames(DescribeObserver& observer,
                                     const std::vector<std::unique_ptr<OpenCatalogue>>& catalogues,
                                     const std::vector<std::string>& names,
                                     std::vector<ReadFailure>& failures) {
  std::vector<Described> described(names.size());
  std::uint64_t total = 0;
  for (const auto& catalogue : catalogues) {
    total += catalogue->pass.Size();
  }
  std::uint64_t before = 0;
  for (std::size_t k = 0; k < catalogues.size(); ++k) {
    OpenCatalogue& catalogue = *catalogues[k];
    std::vector<std::size_t> globalName;
    std::vector<std::string> open;
    for (std::size_t name = 0; name < names.size(); ++name) {
      if (!IsDescribed(described[name]) && !described[name].readError) {
        globalName.push_back(name);
        open.push_back(names[name]);
      }
    }
    if (open.empty()) {
      break;
    }
    std::vector<batch::BatchResult> results;
    {
      CatalogueObserver share(observer, globalName, k, catalogues.size(), before, total);
      results = batch::ScanCatalogForNames(share, catalogue.pass, catalogue.parse, open);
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
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
      batch::BatchResult& result = results[i];
      Described& into = described[globalName[i]];
      if (!result.unknownFormats.empty() || !result.passedOver.empty()) {
        into.notes.push_back({k, std::move(result.unknownFormats), std::move(result.passedOver)});
        result.unknownFormats.clear();
        result.passedOver.clear();
      }
      if (result.status != batch::BatchStatus::NotFound) {
        into.result = std::move(result);
        into.catalogue = k;
      } else if (readFailed) {
        into.readError = true;
        into.catalogue = k;
      }
    }
    before += catalogue.pass.Size();
    observer.Progress(k, catalogues.size(), before, total);
  }
  return described;
}

}  // namespace catdesc
