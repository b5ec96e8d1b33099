// The system's words for why a file could not be opened. Kept apart from system.cpp because only
// the command-line tools print them: the module shows its own fixed messages and links none of it.
#include <cstdio>
#include <cstring>

#include "host/platform.h"

namespace host {

void DescribeFileError(const FileError& error, char (&out)[kErrorTextCapacity]) {
  const char* text =
      error.code == 0 ? "not a regular file" : std::strerror(static_cast<int>(error.code));
  std::snprintf(out, sizeof out, "%s", text);
}

}  // namespace host
