// Files and text services of a POSIX system.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/ascii_case.h"
#include "host/platform.h"
#include "host/posix/file_handle.h"

namespace host {

namespace {

File* Open(const char* path, FileError* error) {
  // Why it failed: the system's error number, or 0 for a path that names no regular file.
  const auto fail = [error](int code) -> File* {
    error->code = static_cast<std::uint32_t>(code);
    return nullptr;
  };
  if (path == nullptr) {
    return fail(EINVAL);
  }
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer; it is refused below.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return fail(errno);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(code);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(info.st_mode) ? EISDIR : 0);  // a folder, a device or a pipe
  }
  void* memory = Allocate(sizeof(File));
  if (memory == nullptr) {
    ::close(fd);
    return fail(ENOMEM);
  }
  return new (memory) File{fd};
}

void Close(File* file) {
  if (file != nullptr) {
    ::close(file->fd);
    file->~File();
    Release(file);
  }
}

std::int64_t ReadAt(File* file, std::uint64_t offset, void* buffer, std::size_t size) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
    return 0;
  }
  for (;;) {
    const ssize_t got = ::pread(file->fd, buffer, size, static_cast<off_t>(offset));
    if (got >= 0) {
      return got;
    }
    if (errno != EINTR) {
      return -1;
    }
  }
}

std::int64_t Size(File* file) {
  struct stat info {};
  if (::fstat(file->fd, &info) != 0) {
    return -1;
  }
  return info.st_size;
}

void* AllocateBlock(std::size_t size) {
  return std::malloc(size);  // NOLINT(cppcoreguidelines-no-malloc): the one place blocks come from
}

void ReleaseBlock(void* block) {
  std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
}

std::size_t PageSize() {
  return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// `size` rounded up to whole pages, as the system maps, unmaps and advises them.
std::size_t RoundToPages(std::size_t size) {
  const std::size_t page = PageSize();
  return (size + page - 1) / page * page;
}

}  // namespace

bool SameFile(File* a, File* b) {
  struct stat first {};
  struct stat second {};
  if (::fstat(a->fd, &first) != 0 || ::fstat(b->fd, &second) != 0) {
    return true;
  }
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

FileFunctions& FileFunctionsTable() {
  static FileFunctions table{&Open, &Close, &ReadAt, &Size};
  return table;
}

MemoryFunctions& MemoryFunctionsTable() {
  static MemoryFunctions table{&AllocateBlock, &ReleaseBlock};
  return table;
}

void PrepareToWrite(void* memory, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  // Linux 5.14 and later; an older kernel refuses the advice, and the pages fault in as usual.
  // The pages that hold any of it: populating changes no byte, only when the page is made.
  const std::size_t lead = reinterpret_cast<std::uintptr_t>(memory) % PageSize();
  if (size != 0) {
    ::madvise(static_cast<char*>(memory) - lead, RoundToPages(lead + size), MADV_POPULATE_WRITE);
  }
#else
  (void)memory;
  (void)size;
#endif
}

void* AllocateStore(std::size_t size) {
  if (size == 0 || size > SIZE_MAX - 2 * kStoreBlockSize) {
    return nullptr;
  }
  // Mapped with room to spare and trimmed to a block aligned to the large pages: the system backs
  // only such a range with them.
  const std::size_t whole = size + kStoreBlockSize;
  void* const mapped =
      ::mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    return nullptr;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::size_t head = (kStoreBlockSize - start % kStoreBlockSize) % kStoreBlockSize;
  char* const block = static_cast<char*>(mapped) + head;
  const std::size_t kept = RoundToPages(size);
  if (head != 0) {
    ::munmap(mapped, head);
  }
  if (whole - head > kept) {
    ::munmap(block + kept, whole - head - kept);
  }
#ifdef MADV_HUGEPAGE
  // Only advice: where the system has no large pages to give, the block has small ones.
  ::madvise(block, kept, MADV_HUGEPAGE);
#endif
  return block;
}

void ReleaseStore(void* block, std::size_t size) {
  if (block != nullptr) {
    ::munmap(block, RoundToPages(size));
  }
}

// The compiler's run-time checks ask the processor and, for AVX2, whether the system saves the
// wider registers.
bool Sse2Usable() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("sse2") != 0;
#else
  return false;
#endif
}

bool Avx2Usable() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

bool Avx512Usable() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
#else
  return false;
#endif
}

int LastSystemError() {
  return errno;
}

int CompareTextIgnoreCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const unsigned char x = ascii::Upper(static_cast<unsigned char>(*a));
    const unsigned char y = ascii::Upper(static_cast<unsigned char>(*b));
    if (x != y || x == '\0') {
      return x < y ? -1 : (x > y ? 1 : 0);
    }
  }
}

int FormatText(char (&out)[kFormatCapacity], const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int wanted = std::vsnprintf(out, sizeof out, format, args);
  va_end(args);
  if (wanted < 0) {
    out[0] = '\0';
    return 0;
  }
  return wanted < static_cast<int>(sizeof out) ? wanted : static_cast<int>(sizeof out) - 1;
}

bool CurrentDirectory(char* out, std::size_t size) {
  if (size == 0) {
    return false;
  }
  if (::getcwd(out, size) == nullptr) {
    out[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace host
