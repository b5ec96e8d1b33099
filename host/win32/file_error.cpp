// The system's words for why a file could not be opened. Kept apart from system.cpp because only
// the command-line tools print them: the module shows its own fixed messages, and the DLL imports
// nothing for this.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>

#include "host/platform.h"

namespace host {

void DescribeFileError(const FileError& error, char (&out)[kErrorTextCapacity]) {
  if (error.code == 0) {
    ::lstrcpynA(out, "not a regular file", static_cast<int>(kErrorTextCapacity));
    return;
  }
  const DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       error.code, 0, out, static_cast<DWORD>(kErrorTextCapacity), nullptr);
  if (length == 0) {
    ::wsprintfA(out, "system error %lu", static_cast<unsigned long>(error.code));
    return;
  }
  // The system's text ends with a full stop and a line end; keep the words only.
  std::size_t end = length < kErrorTextCapacity ? length : kErrorTextCapacity - 1;
  while (end > 0 && (out[end - 1] == '\r' || out[end - 1] == '\n' || out[end - 1] == '.' ||
                     out[end - 1] == ' ')) {
    --end;
  }
  out[end] = '\0';
}

}  // namespace host
