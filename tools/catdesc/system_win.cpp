// catdesc's system services on Windows, through the Win32 API's ANSI functions: paths and names
// are in the system's ANSI code page, as the module's own are. Only functions that Windows 95
// and NT 4 have: what only NT can do (folder handles, not following reparse points, file
// identities) is asked for on NT alone.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef ReplaceFile  // the system's ReplaceFileA; ours is catdesc::sys::ReplaceFile

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/catdesc/descfile.h"
#include "tools/catdesc/lock_wait.h"
#include "tools/catdesc/system.h"

namespace catdesc::sys {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct FindCloser {
  void operator()(HANDLE handle) const { ::FindClose(handle); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

Handle Owned(HANDLE handle) {
  return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

std::string LastErrorText() {
  return ErrorText(static_cast<int>(::GetLastError()));
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsNt() {
  return (::GetVersion() & 0x80000000U) == 0;
}

// `text` in code page `page` as UTF-16; empty when it cannot be converted.
std::wstring Widen(UINT page, std::string_view text) {
  const int size = static_cast<int>(text.size());
  const int wide = size > 0 ? ::MultiByteToWideChar(page, 0, text.data(), size, nullptr, 0) : 0;
  if (wide <= 0) {
    return {};
  }
  std::wstring out(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(page, 0, text.data(), size, out.data(), wide);
  return out;
}

// UTF-16 `text` in code page `page`, with the system's substitutes for what the page lacks; empty
// when it cannot be converted.
std::string Narrow(UINT page, std::wstring_view text) {
  const int size = static_cast<int>(text.size());
  const int narrow =
      size > 0 ? ::WideCharToMultiByte(page, 0, text.data(), size, nullptr, 0, nullptr, nullptr)
               : 0;
  if (narrow <= 0) {
    return {};
  }
  std::string out(static_cast<std::size_t>(narrow), '\0');
  ::WideCharToMultiByte(page, 0, text.data(), size, out.data(), narrow, nullptr, nullptr);
  return out;
}

// Flags that open a name itself rather than what a reparse point (a symbolic link, a junction)
// leads to; Windows 95, 98 and ME have no reparse points, nor the flag.
DWORD NoReparse() {
  return IsNt() ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
}

// A folder opened as itself (not through a reparse point), held without delete sharing so that
// it cannot be renamed or removed while held. Null where the system cannot (Windows 9x).
Handle OpenFolder(const std::string& path) {
  if (!IsNt()) {
    return nullptr;
  }
  return Owned(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

FolderIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Refuses what is not a plain file with one name: the reason, or empty.
std::string NotPlainFile(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info) {
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    return "it is a device or a pipe, not a regular file";
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return "it is a symbolic link or another reparse point, not a regular file";
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return "it is a folder, not a regular file";
  }
  if (info.nNumberOfLinks != 1) {
    return "it has " + std::to_string(info.nNumberOfLinks) + " names (hard links), not one";
  }
  return {};
}

// The most a description or names file may hold: it is read whole.
constexpr std::uint64_t kLargestFile =
    sizeof(void*) > 4 ? std::uint64_t{1} << 30 : std::uint64_t{256} << 20;

// Reads the open file whole: `size` bytes, no more and no fewer. False with `error` when it
// cannot be read or changed size while read.
bool ReadExactly(HANDLE file, std::uint64_t size, std::string& bytes, std::string& error) {
  bytes.clear();
  bytes.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      error = LastErrorText();
      return false;
    }
    if (got == 0) {
      break;
    }
    bytes.append(buffer, got);
    if (bytes.size() > size) {
      break;
    }
  }
  if (bytes.size() != size) {
    error = "it changed size while it was read";
    return false;
  }
  return true;
}

std::uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// One entry of a folder, its name in the ANSI code page as every other call here takes names.
struct FolderEntry {
  std::string name;
  DWORD attributes = 0;
  bool exact = true;       // false: the code page cannot write the name as the folder holds it
  bool forbidden = false;  // it holds a character that no Windows name holds
};

// True for what no Windows name holds: a path's separators, wildcards, a stream's colon, quotes,
// redirections and control characters. Such a name came from another file system's rules (Wine
// shows a Unix name's '\' as it is) or from a conversion.
bool ForbiddenInNames(unsigned character) {
  return character < 0x20 ||
         (character < 0x80 && std::strchr("\\/:*?\"<>|", static_cast<int>(character)) != nullptr);
}

// The ANSI form of a name the file system holds in UTF-16. The conversion writes a character the
// code page lacks as '?' or as a look-alike ("best fit": a fullwidth reverse solidus as '\', a
// fullwidth full stop as '.'), so the result counts as exact only when it converts back to the
// same characters: an inexact name would name another file, or a path. The characters are tested
// as the file system holds them: in a double-byte code page (Japanese, Chinese) the second byte
// of a character may be that of '|' or '\'.
FolderEntry AnsiEntry(const WIN32_FIND_DATAW& found) {
  FolderEntry entry;
  entry.attributes = found.dwFileAttributes;
  const std::wstring wide = found.cFileName;
  entry.forbidden =
      std::any_of(wide.begin(), wide.end(), [](wchar_t c) { return ForbiddenInNames(c); });
  entry.name = Narrow(CP_ACP, wide);
  entry.exact = !entry.name.empty() && Widen(CP_ACP, entry.name) == wide;
  return entry;
}

// The same for a name Windows 9x gives in the code page, a double-byte character's two bytes
// taken together.
FolderEntry AnsiEntry(const WIN32_FIND_DATAA& found) {
  FolderEntry entry{found.cFileName, found.dwFileAttributes, true, false};
  const std::string& name = entry.name;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (::IsDBCSLeadByte(byte) && i + 1 < name.size()) {
      ++i;
    } else if (ForbiddenInNames(byte)) {
      entry.forbidden = true;
    }
  }
  return entry;
}

// Calls `each(const FolderEntry&)` for every entry that `pattern` (a folder's path and a
// wildcard) finds, "." and ".." among them. NT is asked for the names as it holds them (UTF-16);
// Windows 9x has only the ANSI functions, and holds its names in the code page. False with the
// system's error code in `reason` when the folder cannot be read; ERROR_FILE_NOT_FOUND and
// ERROR_NO_MORE_FILES (Windows 9x) say that nothing was found.
template <typename Each>
bool ForEachEntry(const std::string& pattern, DWORD& reason, Each each) {
  const auto walk = [&](auto& found, HANDLE first, auto findNext) {
    if (first == INVALID_HANDLE_VALUE) {
      reason = ::GetLastError();
      return false;
    }
    const FindHandle find(first);
    do {
      each(AnsiEntry(found));
    } while (findNext(find.get(), &found));
    reason = ::GetLastError();  // before the handle's closing can change it
    return reason == ERROR_NO_MORE_FILES;
  };
  if (!IsNt()) {
    WIN32_FIND_DATAA found{};
    return walk(found, ::FindFirstFileA(pattern.c_str(), &found), ::FindNextFileA);
  }
  const std::wstring widePattern = Widen(CP_ACP, pattern);
  WIN32_FIND_DATAW found{};
  return walk(found, ::FindFirstFileW(widePattern.c_str(), &found), ::FindNextFileW);
}

// Why a name listed in a folder cannot be taken as it is, or empty. The paths here are made and
// taken apart byte by byte, so a double-byte character whose second byte is that of '\' or '/'
// would cut one.
std::string UnusableName(const FolderEntry& entry) {
  if (!entry.exact) {
    return "its name cannot be written in the system's code page";
  }
  if (entry.forbidden) {
    return "its name holds a character that Windows does not allow in names";
  }
  if (entry.name.find_first_of("\\/") != std::string::npos) {
    return "in the system's code page its name holds the byte of a path's separator";
  }
  return {};
}

// True when Windows takes a path through a folder named `name` to mean something else: a name
// ending in a full stop or a space loses it, and a device's name (with any extension) is the
// device.
bool PathsAlterFolderName(const std::string& name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') {
    return true;
  }
  std::string base = Upper(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') {
    base.pop_back();
  }
  static constexpr const char* kDevices[] = {"CON",    "PRN",    "AUX",    "NUL",
                                             "CLOCK$", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (base == device) {
      return true;
    }
  }
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

// Lists `folder` (`depth` folders below the one given) into `listing`, its files prefixed by
// `prefix`. False only when the folder cannot be read.
bool List(const std::string& folder, const std::string& prefix, bool recursive, std::size_t depth,
          Listing& listing, std::string& error) {
  std::vector<std::string> below;
  const auto leaveOut = [&](const std::string& name, const std::string& why) {
    listing.leftOut.push_back("cannot look at '" + JoinPath(folder, name) + "', left out: " + why);
  };
  DWORD reason = 0;
  const bool read = ForEachEntry(JoinPath(folder, "*"), reason, [&](const FolderEntry& entry) {
    const std::string& name = entry.name;
    const bool isFolder = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (name == "." || name == ".." ||
        (isFolder && (!recursive || (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0))) {
      return;
    }
    if (const std::string why = UnusableName(entry); !why.empty()) {
      leaveOut(name, why);
    } else if (JoinPath(folder, name).size() >= MAX_PATH) {
      // The ANSI functions take paths of fewer than MAX_PATH characters: a file deeper than
      // that is said to be left out, not passed over.
      leaveOut(name, "the path is too long");
    } else if (!isFolder) {
      listing.files.push_back(prefix + name);
    } else if (PathsAlterFolderName(name)) {
      leaveOut(name, "Windows cannot open a folder so named");
    } else {
      below.push_back(name);
    }
  });
  if (!read && reason != ERROR_FILE_NOT_FOUND && reason != ERROR_NO_MORE_FILES) {
    // (Nothing found is an empty folder: a drive's root has no "." to find; Windows 9x says
    // the latter.)
    error = "cannot read folder '" + folder + "': " + ErrorText(static_cast<int>(reason));
    return false;
  }
  for (const std::string& name : below) {
    const std::string path = JoinPath(folder, name);
    if (depth == kDeepestFolder) {
      listing.leftOut.push_back("folder '" + path + "' lies more than " +
                                std::to_string(kDeepestFolder) +
                                " folders deep, its files left out");
      continue;
    }
    const std::string subPrefix = prefix + name + kSeparator;
    FolderIdentity identity;
    if (const Handle held = OpenFolder(path)) {
      BY_HANDLE_FILE_INFORMATION info{};
      if (::GetFileInformationByHandle(held.get(), &info) &&
          (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        identity = IdentityOf(info);
      }
    }
    listing.folders[subPrefix] = identity;
    std::string subError;
    if (!List(path, subPrefix, recursive, depth + 1, listing, subError)) {
      listing.leftOut.push_back(subError + ", its files left out");
    }
  }
  return true;
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

}  // namespace

const char kSeparator = '\\';

bool IsTerminal(Stream stream) {
  switch (stream) {
    case Stream::Input:
      return IsConsole(::GetStdHandle(STD_INPUT_HANDLE));
    case Stream::Output:
      return IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE));
    case Stream::Error:
      break;
  }
  return IsConsole(::GetStdHandle(STD_ERROR_HANDLE));
}

std::string ErrorText(int error) {
  char text[512] = {};
  const DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                       sizeof text, nullptr);
  std::string out(text, length);
  // One line: the system's text ends with a full stop and a line end.
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out.empty() ? "error " + std::to_string(error) : out;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) {
    return name;
  }
  // "C:" names the drive's current folder: "C:NAME", not "C:\NAME".
  if (IsSeparator(folder.back()) || (folder.size() == 2 && folder[1] == ':')) {
    return folder + name;
  }
  return folder + kSeparator + name;
}

bool ListFolder(const std::string& folder, bool recursive, Listing& listing, std::string& error) {
  listing = {};
  FolderIdentity identity;
  if (const Handle held = OpenFolder(folder)) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(held.get(), &info)) {
      identity = IdentityOf(info);
    }
  }
  listing.folders[""] = identity;
  if (!List(folder, "", recursive, 0, listing, error)) {
    return false;
  }
  std::sort(listing.files.begin(), listing.files.end());
  return true;
}

bool ReadNamesFile(const std::string& path, std::string& bytes, std::string& error) {
  const Handle file =
      Owned(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | NoReparse(), nullptr));
  if (!file) {
    error = "cannot open names file '" + path + "': " + LastErrorText();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) == FILE_TYPE_DISK &&
      !::GetFileInformationByHandle(file.get(), &info)) {
    error = "cannot read names from '" + path + "': " + LastErrorText();
    return false;
  }
  std::string refusal = NotPlainFile(file.get(), info);
  if (refusal.empty() && SizeOf(info) > kLargestFile) {
    refusal = "it is too large (" + std::to_string(SizeOf(info)) + " bytes)";
  }
  if (!refusal.empty()) {
    error = "cannot read names from '" + path + "': " + refusal;
    return false;
  }
  if (!ReadExactly(file.get(), SizeOf(info), bytes, error)) {
    error = "cannot read names from '" + path + "': " + error;
    return false;
  }
  return true;
}

// --- description files -------------------------------------------------------------------------

// The lock file, open without sharing for as long as it is held.
struct LockFile {
  Handle handle;
  std::string removeWhenClosed;  // Windows 9x: the file this run made (NT removes it on closing)

  LockFile() = default;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  LockFile(LockFile&&) = delete;
  LockFile& operator=(LockFile&&) = delete;
  ~LockFile() {
    // Removed while still held where the system can (Windows 9x removes open files), so that no
    // other run can take it up between the closing and the removal; else once closed.
    const bool removed = !removeWhenClosed.empty() && ::DeleteFileA(removeWhenClosed.c_str());
    handle.reset();
    if (!removeWhenClosed.empty() && !removed) {
      ::DeleteFileA(removeWhenClosed.c_str());
    }
  }
};

struct DescriptionFolder::State {
  std::string path;  // the folder
  Handle folder;     // held, so that it cannot be renamed or replaced (NT)
  LockFile lock;     // NAME.catdesc-new.lock, open for this run alone
  std::string name;  // the description file's name in it
  bool existed = false;
  FolderIdentity old;  // the file read (NT)
  std::uint64_t oldSize = 0;
  FILETIME oldWritten{};
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  std::string temporary;
  unsigned namesTried = 0;  // makes each name tried differ from the last
};

DescriptionFolder::DescriptionFolder() : state_(std::make_unique<State>()) {}
DescriptionFolder::~DescriptionFolder() = default;

const std::string& DescriptionFolder::TemporaryName() const {
  return state_->temporary;
}

bool DescriptionFolder::Open(const std::string& root, const std::string& below,
                             const FolderIdentity* identity, std::string& error) {
  State& s = *state_;
  s.path = JoinPath(root, below);
  // No folder below the one given may be a reparse point (a junction or a link to a folder
  // elsewhere) now, whatever it was when listed.
  std::string path = root;
  std::size_t at = 0;
  while (at < below.size()) {
    std::size_t end = below.find_first_of("\\/", at);
    if (end == std::string::npos) {
      end = below.size();
    }
    const std::string part = below.substr(at, end - at);
    at = end + 1;
    if (part.empty()) {
      continue;
    }
    path = JoinPath(path, part);
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      error = LastErrorText();
      return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      error = "'" + part + "' is no longer a folder (a link or a file took its place)";
      return false;
    }
  }
  if (!IsNt()) {
    return true;  // Windows 9x: no reparse points, no folder handles
  }
  s.folder = OpenFolder(s.path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!s.folder || !::GetFileInformationByHandle(s.folder.get(), &info)) {
    error = LastErrorText();
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !below.empty()) {
    error = "it is no longer a folder (a link took its place)";
    return false;
  }
  if (identity != nullptr && identity->Known() && !(IdentityOf(info) == *identity)) {
    error = "it is not the folder listed (it was moved or replaced during the run)";
    return false;
  }
  return true;
}

bool DescriptionFolder::Lock(std::string_view name, int seconds, std::string& error) {
  State& s = *state_;
  const std::string path =
      JoinPath(s.path, std::string(name) + std::string(kNewFileSuffix) + ".lock");
  return WaitForLock(seconds, error, [&] {
    // A lock file this run makes is removed when the run ends: by the system on NT, whichever
    // way the run ends, and on Windows 9x when it is closed. One that is there already is left
    // as it is, only held open: another run's, which cannot be opened while that run holds it,
    // or a leftover, or one an uploader planted, perhaps as a link that Wine does not show as
    // one and whose removal would remove the file it leads to.
    for (int tries = 0; tries < 3; ++tries) {
      s.lock.handle = Owned(
          ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL |
                            (IsNt() ? FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT : 0),
                        nullptr));
      if (s.lock.handle) {
        if (!IsNt()) {
          s.lock.removeWhenClosed = path;
        }
        return LockTry::Taken;
      }
      if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        break;
      }
      s.lock.handle =
          Owned(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | NoReparse(), nullptr));
      if (s.lock.handle) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileType(s.lock.handle.get()) != FILE_TYPE_DISK ||
            (::GetFileInformationByHandle(s.lock.handle.get(), &info) &&
             (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
          s.lock.handle.reset();
          error = "cannot lock the folder: '" + path + "' is not a regular file";
          return LockTry::Failed;
        }
        return LockTry::Taken;
      }
      if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
        break;  // (not found: the other run's lock went between the two; try again)
      }
      if (tries == 2) {
        // There, yet never found when opened: a link that leads nowhere, as Wine shows one.
        error = "cannot lock the folder: '" + path + "' is there but cannot be opened";
        return LockTry::Failed;
      }
    }
    const DWORD reason = ::GetLastError();
    // Another run's lock is open without sharing; access denied means another run only while a
    // lock file is there (or is being deleted, which denies even a look at it), and otherwise a
    // folder this user may not write into, which no waiting changes.
    const DWORD lockAttributes = ::GetFileAttributesA(path.c_str());
    const bool lockThere = lockAttributes != INVALID_FILE_ATTRIBUTES
                               ? (lockAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0
                               : ::GetLastError() == ERROR_ACCESS_DENIED;
    if (reason == ERROR_SHARING_VIOLATION || reason == ERROR_LOCK_VIOLATION ||
        (reason == ERROR_ACCESS_DENIED && lockThere)) {
      return LockTry::Busy;
    }
    error = "cannot lock the folder: " + ErrorText(static_cast<int>(reason));
    return LockTry::Failed;
  });
}

bool DescriptionFolder::Read(std::string& name, std::string& bytes, bool& existed,
                             std::string& error) {
  State& s = *state_;
  bytes.clear();
  existed = false;
  s.existed = false;
  // An existing description file keeps its name, whatever its case; several of the name in
  // different cases (a folder that tells case apart, a share from another system) are refused.
  const std::string wanted = Upper(name);
  std::vector<FolderEntry> found;
  DWORD reason = 0;
  if (!ForEachEntry(JoinPath(s.path, "*"), reason,
                    [&](const FolderEntry& entry) {
                      if (entry.exact && Upper(entry.name) == wanted) {
                        found.push_back(entry);
                      }
                    }) &&
      reason != ERROR_FILE_NOT_FOUND && reason != ERROR_NO_MORE_FILES) {
    error = "cannot read the folder: " + ErrorText(static_cast<int>(reason));
    return false;
  }
  if (found.size() > 1) {
    std::vector<std::string> names;
    for (const FolderEntry& entry : found) {
      names.push_back(entry.name);
    }
    error = InSeveralCases(std::move(names));
    return false;
  }
  s.name = name;
  if (found.empty()) {
    return true;
  }
  name = found.front().name;
  s.name = name;
  if ((found.front().attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = "it is a symbolic link or another reparse point, not a regular file";
    return false;
  }
  if ((found.front().attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = "it is a folder, not a regular file";
    return false;
  }
  // Nobody may write to it while it is read.
  const Handle file =
      Owned(::CreateFileA(JoinPath(s.path, name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | NoReparse(), nullptr));
  if (!file) {
    error = LastErrorText();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) == FILE_TYPE_DISK &&
      !::GetFileInformationByHandle(file.get(), &info)) {
    error = LastErrorText();
    return false;
  }
  error = NotPlainFile(file.get(), info);
  if (!error.empty()) {
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    error = "it is read-only";
    return false;
  }
  if (SizeOf(info) > kLargestFile) {
    error = "it is too large (" + std::to_string(SizeOf(info)) + " bytes)";
    return false;
  }
  if (!ReadExactly(file.get(), SizeOf(info), bytes, error)) {
    return false;
  }
  existed = true;
  s.existed = true;
  s.old = IdentityOf(info);
  s.oldSize = SizeOf(info);
  s.oldWritten = info.ftLastWriteTime;
  s.attributes = info.dwFileAttributes;
  return true;
}

bool DescriptionFolder::Replace(std::string_view bytes, std::string& error,
                                const std::function<bool()>& beforeRename) {
  State& s = *state_;
  error.clear();
  const std::string unfinished = s.name + std::string(kNewFileSuffix);
  // Leftovers of interrupted runs: plain files under catdesc's names for unfinished files (not
  // the lock, not reparse points, not a name the code page would write as another's).
  {
    std::vector<std::string> leftovers;
    DWORD reason = 0;
    ForEachEntry(JoinPath(s.path, unfinished + ".*"), reason, [&](const FolderEntry& entry) {
      const std::string upper = Upper(entry.name);
      if (entry.exact &&
          (entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                               FILE_ATTRIBUTE_READONLY)) == 0 &&
          upper.starts_with(Upper(unfinished) + ".") && !upper.ends_with(".LOCK") &&
          !upper.ends_with(".OLD")) {
        leftovers.push_back(entry.name);
      }
    });
    for (const std::string& leftover : leftovers) {
      ::DeleteFileA(JoinPath(s.path, leftover).c_str());
    }
  }
  // A fresh name, created here and now: never a file someone else made or left.
  Handle file;
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08lx",
                  static_cast<unsigned long>(now.LowPart ^ (::GetCurrentProcessId() << 16) ^
                                             ::GetTickCount() ^ (++s.namesTried * 2654435761U)));
    s.temporary = unfinished + suffix;
    file = Owned(::CreateFileA(JoinPath(s.path, s.temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL | NoReparse(), nullptr));
    if (!file && ::GetLastError() != ERROR_FILE_EXISTS &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      error = LastErrorText();
      return false;
    }
  }
  if (!file) {
    error = "cannot find a new name for the new file";
    return false;
  }
  const std::string temporary = JoinPath(s.path, s.temporary);
  const std::string target = JoinPath(s.path, s.name);
  std::size_t done = 0;
  while (error.empty() && done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1U << 20));
    DWORD wrote = 0;
    if (!::WriteFile(file.get(), bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
      error = LastErrorText();
      break;
    }
    done += wrote;
  }
  if (error.empty() && !::FlushFileBuffers(file.get())) {
    error = LastErrorText();
  }
  file.reset();
  // The old file's attributes (hidden, system, archive) go to the new one.
  const DWORD keep =
      s.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  if (error.empty() && s.existed && keep != 0 && !::SetFileAttributesA(temporary.c_str(), keep)) {
    error = "cannot give the new file the old one's attributes: " + LastErrorText();
  }
  if (!error.empty()) {
    ::DeleteFileA(temporary.c_str());
    return false;
  }
  if (beforeRename && !beforeRename()) {
    return false;
  }
  // The file read must still be the one there (or none, if there was none), as it was read: a
  // file put in its place since is somebody else's, and lines another program wrote into it
  // would be lost; neither is silently replaced.
  if (!IsNt()) {
    // Windows 9x: by name, from the folder's entry (a FAT time is good to 2 seconds; an added
    // line shows in the size).
    WIN32_FIND_DATAA found{};
    const HANDLE first = ::FindFirstFileA(target.c_str(), &found);
    const bool there = first != INVALID_HANDLE_VALUE;
    if (there) {
      ::FindClose(first);
    }
    const std::uint64_t size =
        (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    if (there != s.existed ||
        (there &&
         (size != s.oldSize || ::CompareFileTime(&found.ftLastWriteTime, &s.oldWritten) != 0))) {
      ::DeleteFileA(temporary.c_str());
      error = "it changed during the run (another program wrote to it, or put a file in its place)";
      return false;
    }
  } else {
    const Handle now = Owned(::CreateFileA(
        target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    const bool there = static_cast<bool>(now);
    const bool same = there ? s.existed && ::GetFileInformationByHandle(now.get(), &info) &&
                                  IdentityOf(info) == s.old
                            : !s.existed && ::GetLastError() == ERROR_FILE_NOT_FOUND;
    if (!same || (there && (SizeOf(info) != s.oldSize ||
                            ::CompareFileTime(&info.ftLastWriteTime, &s.oldWritten) != 0))) {
      ::DeleteFileA(temporary.c_str());
      error = same ? "it changed during the run (another program wrote to it)"
                   : "it changed during the run (another program put a file in its place)";
      return false;
    }
  }
  // A file that was not there is not replaced if one appeared since: MoveFile does not replace.
  const BOOL moved = s.existed ? ::MoveFileExA(temporary.c_str(), target.c_str(),
                                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                               : ::MoveFileA(temporary.c_str(), target.c_str());
  if (moved) {
    return true;
  }
  if (::GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) {
    error = LastErrorText();
    ::DeleteFileA(temporary.c_str());
    return false;
  }
  // Windows 95, 98 and Me cannot replace a file in one step. The old file is renamed aside first
  // and only removed once the new one has its name; if the new one cannot take it, the old one
  // goes back. The aside name (the temporary one and ".old") is never removed as a leftover.
  const std::string aside = temporary + ".old";
  if (!::MoveFileA(target.c_str(), aside.c_str())) {
    error = LastErrorText();
    ::DeleteFileA(temporary.c_str());
    return false;
  }
  if (::MoveFileA(temporary.c_str(), target.c_str())) {
    ::DeleteFileA(aside.c_str());
    return true;
  }
  error = LastErrorText();
  if (::MoveFileA(aside.c_str(), target.c_str())) {
    ::DeleteFileA(temporary.c_str());
    return false;
  }
  error += "; nor could the old file be put back: it is now '" + aside + "', the new one '" +
           temporary + "'";
  return false;
}

std::string ShownText(const std::string& systemText) {
  return Narrow(CP_UTF8, Widen(CP_ACP, systemText));
}

bool WriteOutput(std::string_view bytes, bool utf8) {
  // The bytes as they are: the formats choose their own line ends.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  const HANDLE console = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (utf8 && !bytes.empty() && IsConsole(console)) {
    // A console shows its own code page: UTF-8 goes to it as UTF-16, or, where the system
    // cannot take that, in the console's code page.
    std::fflush(stdout);
    const std::wstring text = Widen(CP_UTF8, bytes);
    DWORD wrote = 0;
    if (::WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr)) {
      return true;
    }
    const std::string local = Narrow(::GetConsoleOutputCP(), text);
    return std::fwrite(local.data(), 1, local.size(), stdout) == local.size();
  }
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

}  // namespace catdesc::sys
