#include "tools/catdesc/read_way.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "host/platform.h"

namespace catdesc {
namespace {

using Clock = std::chrono::steady_clock;

// Below this, the difference is lost in the start of the process.
constexpr std::uint64_t kSmallestToMap = std::uint64_t{64} << 20;
// Bytes brought in each way, and how often: enough to time page faults against the copy, little
// against the scan.
constexpr std::size_t kProbeBytes = std::size_t{1} << 20;
constexpr int kProbeRounds = 2;

struct FileCloser {
  void operator()(host::File* file) const { host::CloseFile(file); }
};

// Seconds to map `size` bytes from `offset` and touch every page, or a huge figure when mapping
// fails.
double TimeMapping(host::File* file, std::uint64_t offset, std::size_t size) {
  const auto begin = Clock::now();
  const unsigned char* data = nullptr;
  host::FileView* view = host::MapFileView(file, offset, size, data);
  if (view == nullptr) {
    return 1e9;
  }
  unsigned sum = 0;
  const std::size_t page = host::ViewGranularity();
  for (std::size_t at = 0; at < size; at += page) {
    sum += data[at];
  }
  host::UnmapFileView(view);
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return sum == UINT32_MAX ? seconds + 1e-9 : seconds;  // keeps the reads
}

double TimeReading(host::File* file, std::uint64_t offset, unsigned char* buffer,
                   std::size_t size) {
  const auto begin = Clock::now();
  for (std::size_t done = 0; done < size;) {
    constexpr std::size_t kBlock = catalog::CatalogReader::kBlockSize;
    const std::int64_t got = host::ReadFileAt(file, offset + done, buffer, kBlock);
    if (got <= 0) {
      return 1e9;
    }
    done += static_cast<std::size_t>(got);
  }
  return std::chrono::duration<double>(Clock::now() - begin).count();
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
  const bool whole = !host::FaultedView(view_);
  host::UnmapFileView(view_);
  view_ = nullptr;
  return whole;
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
  // The same bytes both ways, from the page cache: the first read brings them in.
  const std::unique_ptr<unsigned char[]> buffer(
      new unsigned char[catalog::CatalogReader::kBlockSize]);
  TimeReading(file.get(), 0, buffer.get(), kProbeBytes);
  double reading = 1e9;
  for (int round = 0; round < kProbeRounds; ++round) {
    reading = std::min(reading, TimeReading(file.get(), 0, buffer.get(), kProbeBytes));
  }
  // Where faults cost several times the copy, one try tells, and it costs the most there.
  double mapping = TimeMapping(file.get(), 0, kProbeBytes);
  for (int round = 1; round < kProbeRounds && mapping < 2 * reading; ++round) {
    mapping = std::min(mapping, TimeMapping(file.get(), 0, kProbeBytes));
  }
  return mapping < reading ? ReadWay::Map : ReadWay::Read;
}

}  // namespace catdesc
