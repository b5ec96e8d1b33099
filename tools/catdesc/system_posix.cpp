#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/catdesc/system.h"

namespace catdesc::sys {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }
  // Closes now, reporting whether the close succeeded (a late write error shows here).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool List(const std::string& folder, const std::string& prefix, bool recursive,
          std::vector<std::string>& files, std::string& error) {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    error = "cannot read folder '" + folder + "': " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> below;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    const std::string path = JoinPath(folder, name);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      files.push_back(prefix + name);
    } else if (recursive && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      below.push_back(name);
    }
    errno = 0;
  }
  if (errno != 0) {
    error = "cannot read folder '" + folder + "': " + std::strerror(errno);
    return false;
  }
  for (const std::string& name : below) {
    if (!List(JoinPath(folder, name), prefix + name + kSeparator, recursive, files, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace

const char kSeparator = '/';

bool IsTerminal(Stream stream) {
  switch (stream) {
    case Stream::Input:
      return ::isatty(STDIN_FILENO) == 1;
    case Stream::Output:
      return ::isatty(STDOUT_FILENO) == 1;
    case Stream::Error:
      break;
  }
  return ::isatty(STDERR_FILENO) == 1;
}

std::string ErrorText(int error) {
  return std::strerror(error);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) {
    return name;
  }
  return folder.back() == kSeparator ? folder + name : folder + kSeparator + name;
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    missing = errno == ENOENT;
    error = std::strerror(errno);
    return false;
  }
  const Descriptor owned(fd);
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) {
      return true;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = std::strerror(errno);
      return false;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

bool ReplaceFile(const std::string& path, const std::string& temporary, std::string_view bytes,
                 std::string& error, const std::function<bool()>& beforeRename) {
  error.clear();
  Descriptor fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (fd.get() < 0) {
    error = std::strerror(errno);
    return false;
  }
  // The new file gets the old one's permissions, as an edit in place would keep them.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) {
    ::fchmod(fd.get(), old.st_mode & 07777);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = std::strerror(errno);
      ::unlink(temporary.c_str());
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(fd.get()) != 0 || !fd.Close()) {
    error = std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  if (beforeRename && !beforeRename()) {
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    error = std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself is made lasting by syncing the folder; a failure here loses nothing.
  const std::size_t slash = path.rfind(kSeparator);
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) {
    ::fsync(dir.get());
  }
  return true;
}

std::string ShownText(const std::string& systemText) {
  return systemText;
}

bool WriteOutput(std::string_view bytes, bool /*utf8*/) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

}  // namespace catdesc::sys
