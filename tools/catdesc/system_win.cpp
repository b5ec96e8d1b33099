// catdesc's system services on Windows, through the Win32 API's ANSI functions: paths and names
// are in the system's ANSI code page, as the module's own are.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef ReplaceFile  // the system's ReplaceFileA; ours is catdesc::sys::ReplaceFile

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <memory>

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

bool List(const std::string& folder, const std::string& prefix, bool recursive,
          std::vector<std::string>& files, std::string& error) {
  WIN32_FIND_DATAA found{};
  const HANDLE first = ::FindFirstFileA(JoinPath(folder, "*").c_str(), &found);
  if (first == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
      return true;  // an empty folder (a drive's root has no "." to find)
    }
    error = "cannot read folder '" + folder + "': " + LastErrorText();
    return false;
  }
  const FindHandle find(first);
  std::vector<std::string> below;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") {
      continue;
    }
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      files.push_back(prefix + name);
    } else if (recursive && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      below.push_back(name);
    }
  } while (::FindNextFileA(find.get(), &found));
  if (::GetLastError() != ERROR_NO_MORE_FILES) {
    error = "cannot read folder '" + folder + "': " + LastErrorText();
    return false;
  }
  for (const std::string& name : below) {
    if (!List(JoinPath(folder, name), prefix + name + kSeparator, recursive, files, error)) {
      return false;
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

bool ListFolder(const std::string& folder, bool recursive, std::vector<std::string>& files,
                std::string& error) {
  files.clear();
  if (!List(folder, "", recursive, files, error)) {
    return false;
  }
  std::sort(files.begin(), files.end());
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, bool& missing, std::string& error) {
  bytes.clear();
  missing = false;
  const Handle file =
      Owned(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD reason = ::GetLastError();
    missing = reason == ERROR_FILE_NOT_FOUND || reason == ERROR_PATH_NOT_FOUND;
    error = ErrorText(static_cast<int>(reason));
    return false;
  }
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      error = LastErrorText();
      return false;
    }
    if (got == 0) {
      return true;
    }
    bytes.append(buffer, got);
  }
}

bool ReplaceFile(const std::string& path, const std::string& temporary, std::string_view bytes,
                 std::string& error, const std::function<bool()>& beforeRename) {
  error.clear();
  {
    const Handle file = Owned(::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      error = LastErrorText();
      return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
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
  }
  if (!error.empty()) {
    ::DeleteFileA(temporary.c_str());
    return false;
  }
  if (beforeRename && !beforeRename()) {
    return false;
  }
  if (::MoveFileExA(temporary.c_str(), path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  if (::GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) {
    error = LastErrorText();
    ::DeleteFileA(temporary.c_str());
    return false;
  }
  // Windows 95 and 98 cannot replace a file in one step. The new file is complete on the disk
  // before the old one goes, so at worst it is left under its temporary name.
  if ((::DeleteFileA(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) &&
      ::MoveFileA(temporary.c_str(), path.c_str())) {
    return true;
  }
  error = LastErrorText();
  return false;
}

std::string ShownText(const std::string& systemText) {
  if (systemText.empty()) {
    return systemText;
  }
  const int size = static_cast<int>(systemText.size());
  const int wide = ::MultiByteToWideChar(CP_ACP, 0, systemText.data(), size, nullptr, 0);
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, systemText.data(), size, text.data(), wide);
  const int narrow =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(narrow), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, utf8.data(), narrow, nullptr, nullptr);
  return utf8;
}

bool WriteOutput(std::string_view bytes, bool utf8) {
  // The bytes as they are: the formats choose their own line ends.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  const HANDLE console = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (utf8 && !bytes.empty() && IsConsole(console)) {
    // A console shows its own code page: UTF-8 goes to it as UTF-16, or, where the system
    // cannot take that, in the console's code page.
    std::fflush(stdout);
    const int size = static_cast<int>(bytes.size());
    const int wide = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, text.data(), wide);
    DWORD wrote = 0;
    if (::WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr)) {
      return true;
    }
    const UINT page = ::GetConsoleOutputCP();
    const int narrow =
        ::WideCharToMultiByte(page, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string local(static_cast<std::size_t>(narrow), '\0');
    ::WideCharToMultiByte(page, 0, text.data(), wide, local.data(), narrow, nullptr, nullptr);
    return std::fwrite(local.data(), 1, local.size(), stdout) == local.size();
  }
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

}  // namespace catdesc::sys
