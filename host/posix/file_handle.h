// The open file behind host::File on POSIX systems, shared by the file services and the mapped
// views.
#pragma once

namespace host {

struct File {
  int fd;
};

}  // namespace host
