#include "tools/catdesc/read_way.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "catalog/mention_search.h"
#include "host/platform.h"

namespace catdesc {
namespace {

using Clock = std::chrono::steady_clock;

// Below this, the difference is lost in the start of the process.
constexpr std::uint64_t kSmallestToMap = std::uint64_t{64} << 20;
// Bytes brought in each way a trial, and trials each way: enough to time page faults against the
// copy, little against the scan. Every trial takes a part of the catalogue that no trial has
// touched (2 * kProbeRounds parts from its start, well within kSmallestToMap): the scan meets its
// bytes straight from the page cache, and copying bytes the processor still holds in its caches
// costs a fraction of that, which made the copy look cheaper than it is wherever faults are cheap.
constexpr std::size_t kProbeBytes = std::size_t{1} << 20;
constexpr int kProbeRounds = 3;
static_assert(std::uint64_t{2} * kProbeRounds * kProbeBytes <= kSmallestToMap);
// Each trial searches what it brought in as the scan does, for a name that no text holds: a
// mapping then pays its loads from memory at the pace of the search's own loop, which asks for
// its bytes ahead (a plain loop over the lines took twice that, and the choice fell either way).
constexpr char kNoName[] = "\x01\x02";

struct FileCloser {
  void operator()(host::File* file) const { host::CloseFile(file); }
};

// Seconds to map `size` bytes from `offset` and search them, or a huge figure when mapping fails.
double TimeMapping(const catalog::MentionSearch& search, host::File* file, std::uint64_t offset,
                   std::size_t size) {
  const auto begin = Clock::now();
  const unsigned char* data = nullptr;
  host::FileView* view = host::MapFileView(file, offset, size, data);
  if (view == nullptr) {
    return 1e9;
  }
  const std::size_t found = search.NextMentionOrBoundary(data, size);
  host::UnmapFileView(view);
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return found == SIZE_MAX ? seconds + 1e-9 : seconds;  // keeps the search
}

// The same through read() blocks, or a huge figure when a read fails.
double TimeReading(const catalog::MentionSearch& search, host::File* file, std::uint64_t offset,
                   unsigned char* buffer, std::size_t size) {
  const auto begin = Clock::now();
  std::size_t found = 0;
  for (std::size_t done = 0; done < size;) {
    constexpr std::size_t kBlock = catalog::CatalogReader::kBlockSize;
    const std::int64_t got = host::ReadFileAt(file, offset + done, buffer, kBlock);
    if (got <= 0) {
      return 1e9;
    }
    found += search.NextMentionOrBoundary(buffer, static_cast<std::size_t>(got));
    done += static_cast<std::size_t>(got);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return found == SIZE_MAX ? seconds + 1e-9 : seconds;
}

}  // namespace

bool MappedViews::Guard() {
  return host::GuardFileViews();
}

std::size_t MappedViews::Granularity() const {
  return host::ViewGranularity();
}

const unsigned char* MappedViews::Map(host::File* file, std::uint64_t start, std::size_t length) {
  Unmap();
  const unsigned char* data = nullptr;
  view_ = host::MapFileView(file, start, length, data);
  return view_ != nullptr ? data : nullptr;
}

bool MappedViews::Unmap() {
  const bool whole = Whole();
  host::UnmapFileView(view_);
  view_ = nullptr;
  return whole;
}

bool MappedViews::Whole() const {
  return !host::FaultedView(view_);
}

ReadWay ChooseReadWay(const std::string& path) {
  const std::unique_ptr<host::File, FileCloser> file(host::OpenFileForReading(path.c_str()));
  if (!file) {
    return ReadWay::Read;
  }
  const std::int64_t size = host::FileSize(file.get());
  if (size < 0 || static_cast<std::uint64_t>(size) < kSmallestToMap || !MappedViews::Guard()) {
    return ReadWay::Read;
  }
  // The two ways take turns, so that a change of the machine's pace during the probe falls on both.
  // Aligned as the reader's block is: the copy's pace depends on it.
  using catalog::CatalogReader;
  const std::unique_ptr<unsigned char[]> buffer(
      new unsigned char[CatalogReader::kBlockSize + CatalogReader::kBlockAlignment - 1]);
  unsigned char* const block = CatalogReader::AlignBlock(buffer.get());
  const catalog::MentionSearch search(kNoName);
  double reading = 1e9;
  double mapping = 1e9;
  for (int round = 0; round < kProbeRounds; ++round) {
    const std::uint64_t part = std::uint64_t{2} * static_cast<std::uint64_t>(round) * kProbeBytes;
    reading = std::min(reading, TimeReading(search, file.get(), part, block, kProbeBytes));
    mapping = std::min(mapping, TimeMapping(search, file.get(), part + kProbeBytes, kProbeBytes));
  }
  return mapping < reading ? ReadWay::Map : ReadWay::Read;
}

}  // namespace catdesc
