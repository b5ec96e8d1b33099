// Files, memory and text services of Windows, through the Win32 API only, and only functions that
// every 32-bit Windows has, from Windows 95 and NT 4.0 on: the module must load wherever the host
// runs. Catalogues of any size are read in the 32-bit build.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cstdarg>
#include <cstring>
#include <new>

#include "host/platform.h"
#include "host/win32/file_handle.h"

namespace host {

namespace {

File* Open(const char* path, FileError* error) {
  if (path == nullptr || path[0] == '\0') {
    error->code = ERROR_INVALID_NAME;
    return nullptr;
  }
  // Read access only, and OPEN_EXISTING so that nothing is ever created or truncated. Other
  // programs may go on reading and writing the file while we read it: a catalogue that a capture
  // program still has open for writing is still a catalogue to us, and we never block it.
  HANDLE handle = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error->code = ::GetLastError();
    return nullptr;
  }
  // Only files on a disk: devices such as NUL or CON and pipes are refused, and so are
  // directories, should a file system let them be opened this way. Some network servers cannot
  // answer GetFileInformationByHandle at all; their files are still files, so only an answer that
  // says directory refuses one.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK ||
      (::GetFileInformationByHandle(handle, &info) &&
       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    ::CloseHandle(handle);
    error->code = 0;  // a device, a pipe or a folder: no system error, but no file either
    return nullptr;
  }
  void* memory = Allocate(sizeof(File));
  if (memory == nullptr) {
    ::CloseHandle(handle);
    error->code = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  return new (memory) File{handle};
}

void Close(File* file) {
  if (file != nullptr) {
    ::CloseHandle(file->handle);
    file->~File();
    Release(file);
  }
}

std::int64_t ReadAt(File* file, std::uint64_t offset, void* buffer, std::size_t size) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
    return 0;
  }
  // The handle's own position is moved, then read from: Windows 95, 98 and Me fail every ReadFile
  // of a disk file that is given an OVERLAPPED structure, offset or not. The handle is this
  // File's alone, so nothing else moves its position between the two calls. The offset goes in
  // two 32-bit halves, so that the 32-bit build reaches past 4 GiB.
  LONG high = static_cast<LONG>(offset >> 32U);
  ::SetLastError(NO_ERROR);
  if (::SetFilePointer(file->handle, static_cast<LONG>(offset & 0xFFFFFFFFU), &high, FILE_BEGIN) ==
          INVALID_SET_FILE_POINTER &&
      ::GetLastError() != NO_ERROR) {
    return -1;
  }
  const DWORD wanted = size > 0x40000000U ? 0x40000000U : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(file->handle, buffer, wanted, &got, nullptr)) {
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return static_cast<std::int64_t>(got);
}

std::int64_t Size(File* file) {
  // GetFileSize with its high half: GetFileSizeEx is missing before Windows 2000. A low half of
  // all ones is a failure only when the system also says so.
  DWORD high = 0;
  ::SetLastError(NO_ERROR);
  const DWORD low = ::GetFileSize(file->handle, &high);
  if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) {
    return -1;
  }
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32U) | low);
}

// The process heap: HeapAlloc is on every Windows, and a failure is a null pointer.
void* AllocateBlock(std::size_t size) {
  return ::HeapAlloc(::GetProcessHeap(), 0, size);
}

void ReleaseBlock(void* block) {
  if (block != nullptr) {
    ::HeapFree(::GetProcessHeap(), 0, block);
  }
}

// Whether the system says it saves SSE registers (PF_XMMI64_INSTRUCTIONS_AVAILABLE), asked only
// if it can be asked: Windows 95 has no IsProcessorFeaturePresent, and neither it nor any system
// that predates SSE2 saves those registers, so there the answer is no.
bool SystemSavesSse() {
  using FeatureQuery = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) {
    return false;
  }
  const FARPROC found = ::GetProcAddress(kernel, "IsProcessorFeaturePresent");
  if (found == nullptr) {
    return false;
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the system's way of lookup
  const auto query = reinterpret_cast<FeatureQuery>(reinterpret_cast<void*>(found));
  constexpr DWORD kSse2Feature = 10;  // PF_XMMI64_INSTRUCTIONS_AVAILABLE
  return query(kSse2Feature) != FALSE;
}

}  // namespace

bool SameFile(File* a, File* b) {
  // Some network servers cannot answer; file systems without file indexes (FAT on Windows 9x)
  // answer alike for every file, which reads as the same file too.
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  if (!::GetFileInformationByHandle(a->handle, &first) ||
      !::GetFileInformationByHandle(b->handle, &second)) {
    return true;
  }
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

FileFunctions& FileFunctionsTable() {
  static FileFunctions table{&Open, &Close, &ReadAt, &Size};
  return table;
}

MemoryFunctions& MemoryFunctionsTable() {
  static MemoryFunctions table{&AllocateBlock, &ReleaseBlock};
  return table;
}

void PrepareToWrite(void* /*memory*/, std::size_t /*size*/) {
  // Windows has no call that makes pages present without touching them on every version this
  // runs on; they fault in as they are written.
}

void* AllocateStore(std::size_t size) {
  // Large pages on Windows need a privilege that a user's program does not hold.
  return Allocate(size);
}

void ReleaseStore(void* block, std::size_t /*size*/) {
  Release(block);
}

bool Sse2Usable() {
  return SystemSavesSse();
}

#if defined(__i386__) || defined(__x86_64__)
namespace {

// The processor's extended features (CPUID leaf 7, EBX) when it has AVX and the system has turned
// on XSAVE (OSXSAVE) and saves every register state of `state` (bits of XCR0); else none.
unsigned ExtendedFeaturesSaving(unsigned state) {
  if (!SystemSavesSse()) {
    return 0;
  }
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7 || __get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return 0;
  }
  constexpr unsigned kOsXsave = 1U << 27U;
  constexpr unsigned kAvx = 1U << 28U;
  if ((ecx & kOsXsave) == 0 || (ecx & kAvx) == 0) {
    return 0;
  }
  unsigned xcr0 = 0;
  unsigned xcr0High = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  if ((xcr0 & state) != state) {
    return 0;
  }
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return ebx;
}

}  // namespace
#endif

// AVX2 needs the processor's AVX2 and AVX, and a system that saves both the SSE and the AVX state
// (bits 1 and 2 of XCR0).
bool Avx2Usable() {
#if defined(__i386__) || defined(__x86_64__)
  constexpr unsigned kSseAndAvxState = 0x6;
  constexpr unsigned kAvx2 = 1U << 5U;
  return (ExtendedFeaturesSaving(kSseAndAvxState) & kAvx2) != 0;
#else
  return false;
#endif
}

// AVX-512 also needs a system that saves the mask registers and the upper halves and upper
// sixteen of the vector registers (bits 5 to 7 of XCR0).
bool Avx512Usable() {
#if defined(__i386__) || defined(__x86_64__)
  constexpr unsigned kSseAvxAndAvx512State = 0xE6;
  constexpr unsigned kAvx512F = 1U << 16U;
  constexpr unsigned kAvx512Bw = 1U << 30U;
  const unsigned features = ExtendedFeaturesSaving(kSseAvxAndAvx512State);
  return (features & kAvx512F) != 0 && (features & kAvx512Bw) != 0;
#else
  return false;
#endif
}

int LastSystemError() {
  return static_cast<int>(::GetLastError());
}

int CompareTextIgnoreCase(const char* a, const char* b) {
  return ::lstrcmpiA(a, b);
}

int FormatText(char (&out)[kFormatCapacity], const char* format, ...) {
  static_assert(kFormatCapacity == 1024, "wvsprintfA writes at most 1024 bytes");
  va_list args;
  va_start(args, format);
  ::wvsprintfA(out, format, args);
  va_end(args);
  // wvsprintfA stops at its 1024-byte limit; make sure of the terminator whatever it did there.
  out[kFormatCapacity - 1] = '\0';
  return static_cast<int>(std::strlen(out));
}

bool CurrentDirectory(char* out, std::size_t size) {
  if (size == 0) {
    return false;
  }
  const DWORD length = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  const DWORD stored = ::GetCurrentDirectoryA(length, out);
  // 0 is a failure; a value of `length` or more is the room that would have been needed.
  if (stored == 0 || stored >= length) {
    out[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace host
