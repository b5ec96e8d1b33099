// Every service the catalogue code and the assistant need from the operating system and the
// window system, as plain functions. One implementation per platform sits behind this header
// and is chosen at build time (host/posix, host/win32); nothing above host/ includes a system
// header of its own.
//
// "Host" means three things in this project. The namespace `host` and the folder host/ are this
// layer: the module's door to the operating system and the window system it runs on. The host
// program is the download manager that loads the module and calls _StartAssist (played by
// tools/assist_host*.cpp). The host library is that program's tarvlib.dll, whose two functions
// the module imports (host/tarvlib.h; stood in for by stand_in/). In code, `host::` is always
// the first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// ---------------------------------------------------------------------------------------------
// Files: the catalogue is read-only, positioned by absolute 64-bit offsets.

struct File;  // opaque; one open, read-only catalogue file

// Why a file could not be opened.
struct FileError {
  // The system's error number (errno on POSIX, GetLastError() on Windows); 0 when the system
  // opened the path but it names no regular file (a device, a pipe).
  std::uint32_t code = 0;
};

// Capacity of DescribeFileError's text, terminating zero included.
inline constexpr std::size_t kErrorTextCapacity = 256;

// The reason in the system's words ("No such file or directory"), zero-terminated, cut to fit.
void DescribeFileError(const FileError& error, char (&out)[kErrorTextCapacity]);

// The platform's file functions, called through this table. It holds the platform's own functions
// unless a test has put one of its own in its place, to make reads fail as a failing disk or a
// dropped network share would, the way SQLite keeps its system calls replaceable for fault
// injection. Nothing but tests changes it. It is the one piece of mutable state behind this
// header: a constant-initialised function-local static of the platform file, so it costs the
// module no start-up code and no lock.
struct FileFunctions {
  File* (*open)(const char* path, FileError* error);  // `error` is never null
  void (*close)(File* file);
  std::int64_t (*readAt)(File* file, std::uint64_t offset, void* buffer, std::size_t size);
  std::int64_t (*size)(File* file);
};
FileFunctions& FileFunctionsTable();

// Opens an existing regular file for reading only; never creates, truncates or locks it against
// readers. Directories, devices, pipes and unreadable files fail. Returns nullptr on failure, with
// the reason in `*error` when given.
inline File* OpenFileForReading(const char* path, FileError* error = nullptr) {
  FileError unasked;
  return FileFunctionsTable().open(path, error != nullptr ? error : &unasked);
}

// Closes a file from OpenFileForReading; nullptr is ignored.
inline void CloseFile(File* file) {
  FileFunctionsTable().close(file);
}

// Reads up to `size` bytes starting at absolute `offset`. Returns the number of bytes stored
// (0 at or past the end of the file) or -1 on a read error. Short reads are allowed.
inline std::int64_t ReadFileAt(File* file, std::uint64_t offset, void* buffer, std::size_t size) {
  return FileFunctionsTable().readAt(file, offset, buffer, size);
}

// The file's current size in bytes, or -1 if the system cannot tell.
inline std::int64_t FileSize(File* file) {
  return FileFunctionsTable().size(file);
}

// False only when the system tells that `a` and `b` are two different files; true when they are
// one file, or when it cannot tell. For a caller that opened a path twice: another file may have
// taken the name between the two opens.
bool SameFile(File* a, File* b);

// The system's error number for the calling thread's last failed read (errno; GetLastError on
// Windows), for saying why. Read it right after the failure, before any other call.
int LastSystemError();

// ---------------------------------------------------------------------------------------------
// Memory. Every block the module keeps comes from here, so that a system with no memory to give
// shows up as nullptr, which the caller handles, and never as an exception.

// The platform's memory functions, in a table of their own that tests may fill as they fill the
// file functions' table, to refuse memory as a system with none to give would.
struct MemoryFunctions {
  void* (*allocate)(std::size_t size);
  void (*release)(void* block);
};
MemoryFunctions& MemoryFunctionsTable();

// Returns `size` bytes aligned for any fundamental type, or nullptr when they cannot be had.
inline void* Allocate(std::size_t size) {
  return MemoryFunctionsTable().allocate(size);
}

// Gives back a block from Allocate; nullptr is ignored.
inline void Release(void* block) {
  MemoryFunctionsTable().release(block);
}

// Memory about to be written for the first time, from any allocator: where the system can, the
// pages that hold it are made present in one call, which on some machines (virtual ones that map
// each page anew at its first touch) costs a fraction of faulting them in one by one. Only a
// hint: it changes no byte, and where the system cannot, nothing changes.
void PrepareToWrite(void* memory, std::size_t size);

// Memory for a store of megabytes that is filled front to back and kept to the end (catdesc's
// texts): `size` bytes, or nullptr when they cannot be had. Where the system gives large pages for
// the asking (Linux's transparent huge pages), the block lies on them, so that filling it costs a
// fault every 2 MiB rather than every 4 KiB; a large page is resident whole once touched, so a
// store should ask for blocks of kStoreBlockSize. Elsewhere it is a block like any other.
inline constexpr std::size_t kStoreBlockSize = std::size_t{2} << 20;
void* AllocateStore(std::size_t size);
// Gives back a block from AllocateStore, of the size it was asked with; nullptr is ignored.
void ReleaseStore(void* block, std::size_t size);

// ---------------------------------------------------------------------------------------------
// The processor's vector instructions, usable only where both the processor has them and the
// system saves their registers when it switches between programs.

bool Sse2Usable();
bool Avx2Usable();
// AVX-512 with its byte compares (the F and BW parts).
bool Avx512Usable();

// ---------------------------------------------------------------------------------------------
// Mapped views of a file, for a program that owns its process (catdesc), never for the module: a
// mapped file that another program truncates faults on the next access past its new end (SIGBUS;
// on Windows a view's read error raises an in-page exception), and only a handler for the whole
// process can catch that. These live in their own library, which the module does not link.

struct FileView;  // opaque; one read-only view of part of a file

// Offsets of views are multiples of this (the page size; 64 KiB on Windows).
std::size_t ViewGranularity();

// Maps `size` bytes of `file` (opened by the platform's own file functions, not a test's) from
// `offset` (a multiple of ViewGranularity()) read-only, asking the system to bring the pages in at
// once. Returns nullptr on failure; else `data` gets the view's first byte.
FileView* MapFileView(File* file, std::uint64_t offset, std::size_t size,
                      const unsigned char*& data);

// Unmaps a view from MapFileView; nullptr is ignored.
void UnmapFileView(FileView* view);

// From now on, for the whole process, a fault on a view's page turns the rest of that view into
// zeros instead of ending the process, and FaultedView tells of it. False when the system offers
// no such guard: views must then not be read where the file may shrink or fail.
bool GuardFileViews();

// True when a fault in `view` was turned into zeros since it was mapped.
bool FaultedView(const FileView* view);

// ---------------------------------------------------------------------------------------------
// Text services of the system.

// Compares two zero-terminated texts ignoring case, as the system does for file names
// (lstrcmpiA on Windows). Returns <0, 0 or >0.
int CompareTextIgnoreCase(const char* a, const char* b);

// Output capacity of FormatText, terminating zero included (wsprintfA's limit).
inline constexpr std::size_t kFormatCapacity = 1024;

// Formats with wsprintfA's rules: %s and %ld are the conversions this module uses; the output is
// cut to kFormatCapacity - 1 characters and always zero-terminated. Returns the length stored.
int FormatText(char (&out)[kFormatCapacity], const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Stores the process's current directory, zero-terminated, in `out` of `size` bytes. Returns
// false, leaving `out` as the empty text, when it does not fit or cannot be had.
bool CurrentDirectory(char* out, std::size_t size);

// ---------------------------------------------------------------------------------------------
// The window system: modal message boxes and the open-file dialog, owned by the host's window.

// The host's window, opaque to everything above host/ (an HWND on Windows).
using Window = void*;

// Message box styles and answers, with the window system's own values.
enum : unsigned {
  kMbOk = 0x00,
  kMbYesNo = 0x04,
  kMbIconHand = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconExclamation = 0x30,
};
enum : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

// Shows a modal message box owned by `owner` and returns the button that closed it.
int ShowMessage(Window owner, const char* text, const char* caption, unsigned style);

// Open-file dialog flags and the extended errors a caller may see.
enum : std::uint32_t {
  kOfnHideReadOnly = 0x00000004,
  kOfnCreatePrompt = 0x00002000,
  kOfnExplorer = 0x00080000,
};
enum : std::uint32_t { kCdErrMemAllocFailure = 0x0009, kFnErrBufferTooSmall = 0x3003 };

// Capacity of the dialog's file-name buffer, terminating zero included.
inline constexpr std::size_t kFileNameCapacity = 260;

// The dialog's data block: what the caller sets before the dialog runs and what the dialog leaves
// behind.
struct OpenFileData {
  std::uint32_t flags = 0;
  // Pairs of description and pattern, each zero-terminated, the list ended by an empty text.
  const char* filter = nullptr;
  std::uint32_t filterIndex = 1;  // 1-based: the filter selected at first
  const char* initialDirectory = nullptr;
  const char* defaultExtension = nullptr;  // without the dot
  const char* title = nullptr;
  char fileName[kFileNameCapacity] = {};  // in: starting name; out: the chosen full path
  std::uint32_t error = 0;                // out: extended error code, 0 when none
};

// Runs the dialog modally with `owner` as parent. Returns true when the user chose a file with OK;
// false on cancel or failure, `data.error` telling which.
bool RunOpenFileDialog(Window owner, OpenFileData& data);

}  // namespace host
