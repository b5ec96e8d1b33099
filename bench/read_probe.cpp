// read_probe: how fast the scan's block search runs over a catalogue fed by read() in blocks of
// several sizes, by mapped views of 64 MiB (as catdesc maps), and by a mapping of the whole file.
// The benchmark uses it to weigh the ways of reading; the module itself only ever reads (see
// README, "Fast scan").
//
// usage: read_probe FILE NAME [RUNS] [NAMES-FILE]
//        read_probe --choice FILE     (prints the way catdesc --read=auto takes for FILE)
//        read_probe --lists FILE NAME RUNS NAMES-FILE...
//        read_probe --two-cores FILE NAME RUNS NAMES-FILE...
// --lists times the block search for each list of names (every kernel this processor has) against
// the search for NAME alone, in rounds that run each once, and prints the milliseconds per GiB and
// the median of the rounds' ratios to NAME alone.
// --two-cores weighs a second thread for the same block search: one thread reads the blocks into a
// ring and the other searches them, against one thread doing both, for NAME alone and each list
// (wall times; ratios to NAME alone on one thread in the same round).
// With NAMES-FILE (a name a line, first word), also the search for all those names at once, with
// every kernel this processor has, against the same search set up for NAME alone, all fed by
// 256 KiB read() blocks.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "batch/many_names_search.h"
#include "catalog/mention_search.h"
#include "tools/catdesc/read_way.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time, and the process's CPU time (user and system): on a shared machine the CPU time is the
// steadier figure, the wall time also holding the waits for a core.
struct Times {
  double wall = 0;
  double cpu = 0;
};

struct Start {
  Clock::time_point wall = Clock::now();
  double cpu = CpuSeconds();

  static double CpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }
  Times Since() const {
    return {std::chrono::duration<double>(Clock::now() - wall).count(), CpuSeconds() - cpu};
  }
};

// Passes over the whole of [data, data + size) the way the scan does: search, and where the search
// stops at a mention or a block's last piece, step over one piece as ReadLine would. As the scan
// does, it vouches after a stop that the bytes are the same, so that the many-names search takes
// up what it gathered (the single-name search has no such argument).
template <typename Search>
std::uint64_t Sweep(const Search& search, const unsigned char* data, std::size_t size) {
  std::uint64_t stops = 0;
  std::size_t at = 0;
  while (at < size) {
    if constexpr (std::is_same_v<Search, batch::ManyNamesSearch>) {
      at += search.NextMentionOrBoundary(data + at, size - at, stops != 0);
    } else {
      at += search.NextMentionOrBoundary(data + at, size - at);
    }
    if (at < size) {
      ++stops;
      const std::size_t piece = std::min<std::size_t>(catalog::kMaxPieceLength, size - at);
      const void* feed = std::memchr(data + at, '\n', piece);
      at = feed != nullptr
               ? static_cast<std::size_t>(static_cast<const unsigned char*>(feed) - data) + 1
               : at + piece;
    }
  }
  return stops;
}

template <typename Search>
Times ReadBlocks(int fd, const Search& search, std::size_t blockSize) {
  const std::unique_ptr<unsigned char[]> block(new unsigned char[blockSize]);
  const Start begin;
  std::uint64_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, block.get(), blockSize, static_cast<off_t>(offset));
    if (got <= 0) {
      break;
    }
    Sweep(search, block.get(), static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  return begin.Since();
}

// Views of `window` bytes, brought in at once, one after the other.
Times MappedViews(int fd, std::size_t size, const catalog::MentionSearch& search,
                  std::size_t window) {
  const Start begin;
  for (std::size_t at = 0; at < size; at += window) {
    const std::size_t length = std::min(window, size - at);
    void* map =
        ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, static_cast<off_t>(at));
    if (map == MAP_FAILED) {
      return {-1, -1};
    }
    Sweep(search, static_cast<const unsigned char*>(map), length);
    ::munmap(map, length);
  }
  return begin.Since();
}

Times Mapped(int fd, std::size_t size, const catalog::MentionSearch& search) {
  const Start begin;
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    return {-1, -1};
  }
  ::madvise(map, size, MADV_SEQUENTIAL);
  constexpr std::size_t kStride = std::size_t{1} << 20;
  const auto* bytes = static_cast<const unsigned char*>(map);
  for (std::size_t at = 0; at < size; at += kStride) {
    Sweep(search, bytes + at, std::min(kStride, size - at));
  }
  ::munmap(map, size);
  return begin.Since();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The rounds asked for: a whole number from 1 to 1,000; 1 for anything else.
int Runs(const char* text) {
  char* end = nullptr;
  const long runs = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && runs >= 1 && runs <= 1000 ? static_cast<int>(runs) : 1;
}

std::vector<std::string> ReadNames(const char* path) {
  std::vector<std::string> names;
  if (std::FILE* list = std::fopen(path, "r")) {
    char word[256];
    while (std::fscanf(list, "%255s%*[^\n]", word) == 1) {
      names.emplace_back(word);
    }
    std::fclose(list);
  }
  return names;
}

// "names.txt (1000)": the file's name without its folder, and how many names it gave.
std::string ListLabel(const char* path, std::size_t names) {
  const char* base = std::strrchr(path, '/');
  return std::string(base != nullptr ? base + 1 : path) + " (" + std::to_string(names) + ")";
}

// The median over the rounds of each round's ratio of `times` to `against`.
double MedianRatio(const std::vector<double>& times, const std::vector<double>& against) {
  std::vector<double> ratios;
  for (std::size_t round = 0; round < times.size(); ++round) {
    ratios.push_back(times[round] / against[round]);
  }
  return Median(ratios);
}

// The read blocks of the scan's pass.
constexpr std::size_t kScanBlock = std::size_t{256} << 10;

// A search timed over rounds: its times, and for --two-cores its times with the reading on a
// second thread.
struct Candidate {
  std::string label;
  std::unique_ptr<batch::ManyNamesSearch> search;
  std::vector<double> times;
  std::vector<double> twoCores;
};

Candidate Alone(const char* name) {
  return {"NAME alone",
          std::make_unique<batch::ManyNamesSearch>(std::vector<std::string>{name}),
          {},
          {}};
}

// Calls time(candidate) for every candidate once a round, `runs` rounds, in an order that turns by
// one each round.
template <typename Time>
void InRounds(std::vector<Candidate>& candidates, int runs, Time time) {
  const std::size_t n = candidates.size();
  for (int round = 0; round < runs; ++round) {
    for (std::size_t k = 0; k < n; ++k) {
      time(candidates[(static_cast<std::size_t>(round) + k) % n]);
    }
  }
}

// The block search of each list and kernel against NAME alone, over `runs` rounds, each round
// running every search once, in an order that turns by one each round.
int Lists(int fd, std::size_t size, const char* name, int runs, int count, char** paths) {
  std::vector<Candidate> candidates;
  candidates.push_back(Alone(name));
  for (int i = 0; i < count; ++i) {
    const std::vector<std::string> names = ReadNames(paths[i]);
    for (const auto& [kernel, label] : {std::pair{batch::NamesKernel::Ssse3, "ssse3"},
                                        std::pair{batch::NamesKernel::Avx2, "avx2"},
                                        std::pair{batch::NamesKernel::Avx512, "avx512"},
                                        std::pair{batch::NamesKernel::Avx512Vbmi, "avx512vbmi"}}) {
      if (!batch::NamesKernelAvailable(kernel)) {
        continue;
      }
      candidates.push_back({ListLabel(paths[i], names.size()) + ", " + label,
                            std::make_unique<batch::ManyNamesSearch>(names, kernel),
                            {},
                            {}});
    }
  }
  InRounds(candidates, runs,
           [fd](Candidate& c) { c.times.push_back(ReadBlocks(fd, *c.search, kScanBlock).cpu); });
  const double gib = static_cast<double>(size) / static_cast<double>(std::size_t{1} << 30);
  std::printf("%-44s %10s %10s\n", "block search (256 KiB read() blocks)", "ms/GiB", "ratio");
  for (const Candidate& c : candidates) {
    std::printf("%-44s %10.1f %10.2f\n", c.label.c_str(), Median(c.times) * 1000 / gib,
                MedianRatio(c.times, candidates.front().times));
  }
  return 0;
}

// The block search on this thread, fed by a second thread that reads the blocks into a ring: the
// best a second core could do for the search, the reading and the searching overlapping wholly.
// Each side waits for the other by spinning, which costs no handover latency. The blocks written
// on one core are searched on the other, and cross between their caches.
template <typename Search>
Times ReadOnAnotherCore(int fd, const Search& search, std::size_t blockSize) {
  // 16 blocks of 256 KiB: the fastest of rings of 2, 4, 16 and 64 on the 2-core machine the probe
  // was written on.
  constexpr std::size_t kRing = 16;
  const std::unique_ptr<unsigned char[]> ring(new unsigned char[kRing * blockSize]);
  std::array<ssize_t, kRing> got{};
  std::atomic<std::size_t> filled{0};    // blocks read so far
  std::atomic<std::size_t> searched{0};  // blocks searched so far
  const Start begin;
  std::thread reader([&] {
    std::uint64_t offset = 0;
    for (std::size_t block = 0;; ++block) {
      while (block - searched.load(std::memory_order_acquire) >= kRing) {
      }
      const ssize_t length = ::pread(fd, ring.get() + block % kRing * blockSize, blockSize,
                                     static_cast<off_t>(offset));
      got[block % kRing] = length;
      filled.store(block + 1, std::memory_order_release);
      if (length <= 0) {
        return;
      }
      offset += static_cast<std::uint64_t>(length);
    }
  });
  for (std::size_t block = 0;; ++block) {
    while (filled.load(std::memory_order_acquire) <= block) {
    }
    const ssize_t length = got[block % kRing];
    if (length <= 0) {
      break;
    }
    Sweep(search, ring.get() + block % kRing * blockSize, static_cast<std::size_t>(length));
    searched.store(block + 1, std::memory_order_release);
  }
  reader.join();
  return begin.Since();
}

// NAME alone and each list (the kernel Auto picks), each read and searched on one thread and with
// the reading on another, over `runs` rounds that run every one once.
int TwoCores(int fd, std::size_t size, const char* name, int runs, int count, char** paths) {
  std::vector<Candidate> candidates;
  candidates.push_back(Alone(name));
  for (int i = 0; i < count; ++i) {
    const std::vector<std::string> names = ReadNames(paths[i]);
    candidates.push_back({ListLabel(paths[i], names.size()),
                          std::make_unique<batch::ManyNamesSearch>(names),
                          {},
                          {}});
  }
  InRounds(candidates, runs, [fd](Candidate& c) {
    c.times.push_back(ReadBlocks(fd, *c.search, kScanBlock).wall);
    c.twoCores.push_back(ReadOnAnotherCore(fd, *c.search, kScanBlock).wall);
  });
  const double gib = static_cast<double>(size) / static_cast<double>(std::size_t{1} << 30);
  std::printf("%-32s %12s %12s %12s %12s\n", "block search, wall", "1 core ms/GiB", "ratio",
              "2 cores", "ratio");
  for (const Candidate& c : candidates) {
    std::printf("%-32s %12.1f %12.2f %12.1f %12.2f\n", c.label.c_str(),
                Median(c.times) * 1000 / gib, MedianRatio(c.times, candidates.front().times),
                Median(c.twoCores) * 1000 / gib, MedianRatio(c.twoCores, candidates.front().times));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--choice") {
    const bool map = catdesc::ChooseReadWay(argv[2]) == catdesc::ReadWay::Map;
    std::puts(map ? "mapped views" : "read()");
    return 0;
  }
  if (argc >= 6 && (std::string(argv[1]) == "--lists" || std::string(argv[1]) == "--two-cores")) {
    const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      std::perror(argv[2]);
      return 1;
    }
    const auto probe = std::string(argv[1]) == "--lists" ? Lists : TwoCores;
    const int status = probe(fd, static_cast<std::size_t>(info.st_size), argv[3], Runs(argv[4]),
                             argc - 5, argv + 5);
    ::close(fd);
    return status;
  }
  if (argc < 3) {
    std::fputs("usage: read_probe FILE NAME [RUNS] [NAMES-FILE]\n", stderr);
    return 64;
  }
  const int runs = argc > 3 ? Runs(argv[3]) : 5;
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const catalog::MentionSearch search(argv[2]);
  const auto size = static_cast<std::size_t>(info.st_size);
  std::printf("%-28s %10s %10s %10s\n", "way of reading", "wall s", "CPU s", "GB/s CPU");
  // Times `pass` `runs` times and prints the medians.
  const auto report = [&](const char* what, const auto& pass) {
    std::vector<double> walls;
    std::vector<double> cpus;
    walls.reserve(static_cast<std::size_t>(runs));
    cpus.reserve(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
      const Times t = pass();
      walls.push_back(t.wall);
      cpus.push_back(t.cpu);
    }
    const double cpu = Median(cpus);
    std::printf("%-28s %10.3f %10.3f %10.2f\n", what, Median(walls), cpu,
                static_cast<double>(size) / cpu / 1e9);
  };
  for (const std::size_t kib : {64u, 128u, 256u, 512u, 1024u, 4096u}) {
    char label[32];
    std::snprintf(label, sizeof label, "read() %zu KiB blocks", kib);
    report(label, [&] { return ReadBlocks(fd, search, std::size_t{kib} << 10); });
  }
  for (const auto& [kernel, label] : {std::pair{catalog::SearchKernel::Plain, "plain"},
                                      std::pair{catalog::SearchKernel::Sse2, "sse2"},
                                      std::pair{catalog::SearchKernel::Avx2, "avx2"},
                                      std::pair{catalog::SearchKernel::Avx512, "avx512"}}) {
    if (!catalog::KernelAvailable(kernel)) {
      continue;
    }
    const catalog::MentionSearch one(argv[2], kernel);
    char text[64];
    std::snprintf(text, sizeof text, "256 KiB blocks, %s", label);
    report(text, [&] { return ReadBlocks(fd, one, kScanBlock); });
  }
  report("mapped 64 MiB views",
         [&] { return MappedViews(fd, size, search, std::size_t{64} << 20); });
  report("mmap whole file", [&] { return Mapped(fd, size, search); });
  if (argc > 4) {
    const std::vector<std::string> names = ReadNames(argv[4]);
    const batch::ManyNamesSearch one(std::vector<std::string>{argv[2]});
    report("names at once: NAME only", [&] { return ReadBlocks(fd, one, kScanBlock); });
    for (const auto& [kernel, label] : {std::pair{batch::NamesKernel::Plain, "plain"},
                                        std::pair{batch::NamesKernel::Ssse3, "ssse3"},
                                        std::pair{batch::NamesKernel::Avx2, "avx2"},
                                        std::pair{batch::NamesKernel::Avx512, "avx512"},
                                        std::pair{batch::NamesKernel::Avx512Vbmi, "avx512vbmi"}}) {
      if (!batch::NamesKernelAvailable(kernel)) {
        continue;
      }
      const batch::ManyNamesSearch all(names, kernel);
      char text[64];
      std::snprintf(text, sizeof text, "NAMES-FILE, %s", label);
      report(text, [&] { return ReadBlocks(fd, all, kScanBlock); });
    }
    std::printf("(%zu names in the list)\n", names.size());
  }
  ::close(fd);
  return 0;
}
