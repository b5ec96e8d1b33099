// The open file behind host::File on Windows, shared by the file services and the mapped views.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace host {

struct File {
  HANDLE handle;
};

}  // namespace host
