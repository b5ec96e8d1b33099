#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "tools/catdesc/descfile.h"
#include "tools/catdesc/lock_wait.h"
#include "tools/catdesc/system.h"

namespace catdesc::sys {
namespace {

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() { Reset(-1); }
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }
  // Closes now, reporting whether the close succeeded (a late write error shows here).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// A listing of the folder open as `fd`: a DIR of its own (a duplicate descriptor, rewound), so
// that `fd` stays usable for the calls relative to it.
Dir Entries(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return nullptr;
  }
  Dir dir(::fdopendir(copy));
  if (!dir) {
    ::close(copy);
    return nullptr;
  }
  ::rewinddir(dir.get());
  return dir;
}

FolderIdentity IdentityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// What a file that is not a regular file is, for a message.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "a folder";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "a device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  if (S_ISLNK(mode)) {
    return "a symbolic link";
  }
  return "not a regular file";
}

// Refuses what is not a regular file with one name: the reason, or empty.
std::string NotPlainFile(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) {
    return "it is " + KindOf(info.st_mode) + ", not a regular file";
  }
  if (info.st_nlink != 1) {
    return "it has " + std::to_string(info.st_nlink) + " names (hard links), not one";
  }
  return {};
}

// Lists the folder open as `fd` (shown as `shown`, `depth` folders below the one given) into
// `listing`, its files prefixed by `prefix`. False only when the folder cannot be read.
bool List(int fd, const std::string& shown, const std::string& prefix, bool recursive,
          std::size_t depth, Listing& listing, std::string& error) {
  std::vector<std::string> below;
  {
    // Closed before the folders below are listed: one open folder a level, not two.
    const Dir dir = Entries(fd);
    if (!dir) {
      error = "cannot read folder '" + shown + "': " + std::strerror(errno);
      return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") {
        errno = 0;
        continue;
      }
      struct stat info {};
      // A link to a file names a file to describe; a link to a folder is not followed.
      if (::fstatat(fd, name.c_str(), &info, 0) == 0) {
        if (S_ISREG(info.st_mode)) {
          listing.files.push_back(prefix + name);
        } else if (recursive && S_ISDIR(info.st_mode) &&
                   ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISDIR(info.st_mode)) {
          below.push_back(name);
        }
      } else if (errno != ENOENT && errno != ELOOP) {
        // Gone since it was listed, or a link leading nowhere, is no file; anything else may be.
        listing.leftOut.push_back("cannot look at '" + JoinPath(shown, name) +
                                  "', left out: " + std::strerror(errno));
      }
      errno = 0;
    }
    if (errno != 0) {
      error = "cannot read folder '" + shown + "': " + std::strerror(errno);
      return false;
    }
  }
  for (const std::string& name : below) {
    const std::string path = JoinPath(shown, name);
    if (depth == kDeepestFolder) {
      listing.leftOut.push_back("folder '" + path + "' lies more than " +
                                std::to_string(kDeepestFolder) +
                                " folders deep, its files left out");
      continue;
    }
    Descriptor sub(
        ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (sub.get() < 0 || ::fstat(sub.get(), &info) != 0) {
      listing.leftOut.push_back("cannot read folder '" + path +
                                "', its files left out: " + std::strerror(errno));
      continue;
    }
    const std::string subPrefix = prefix + name + kSeparator;
    listing.folders[subPrefix] = IdentityOf(info);
    std::string subError;
    if (!List(sub.get(), path, subPrefix, recursive, depth + 1, listing, subError)) {
      listing.leftOut.push_back(subError + ", its files left out");
    }
  }
  return true;
}

// Reads the open file `fd` of `size` bytes whole. False with `error` when it cannot be read, or
// holds other than `size` bytes (it changed while it was read).
bool ReadExactly(int fd, std::uint64_t size, std::string& bytes, std::string& error) {
  bytes.clear();
  bytes.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) {
      break;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = std::strerror(errno);
      return false;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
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

// The most a description file may hold: it is read whole, and a planted sparse file must not
// take all the memory there is.
constexpr std::uint64_t kLargestDescriptionFile =
    sizeof(void*) > 4 ? std::uint64_t{1} << 30 : std::uint64_t{256} << 20;

// Renames `from` over `to` in the folder `dir`; when `to` was not there, only if it still is not
// (where the system can say so in the same step).
bool Rename(int dir, const std::string& from, const std::string& to, bool replacing) {
#if defined(RENAME_NOREPLACE)
  if (!replacing) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
      return false;
    }
  }
#else
  (void)replacing;
#endif
  return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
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

bool ListFolder(const std::string& folder, bool recursive, Listing& listing, std::string& error) {
  listing = {};
  const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
    error = "cannot read folder '" + folder + "': " + std::strerror(errno);
    return false;
  }
  listing.folders[""] = IdentityOf(info);
  if (!List(fd.get(), folder, "", recursive, 0, listing, error)) {
    return false;
  }
  std::sort(listing.files.begin(), listing.files.end());
  return true;
}

bool ReadNamesFile(const std::string& path, std::string& bytes, std::string& error) {
  const Descriptor fd(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    error = "cannot open names file '" + path +
            "': " + (errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
    return false;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    error = "cannot read names file '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::string refusal = NotPlainFile(info);
  if (refusal.empty() && static_cast<std::uint64_t>(info.st_size) > kLargestDescriptionFile) {
    refusal = "it is too large (" + std::to_string(info.st_size) + " bytes)";
  }
  if (!refusal.empty()) {
    error = "cannot read names from '" + path + "': " + refusal;
    return false;
  }
  if (!ReadExactly(fd.get(), static_cast<std::uint64_t>(info.st_size), bytes, error)) {
    error = "cannot read names file '" + path + "': " + error;
    return false;
  }
  return true;
}

// --- description files -------------------------------------------------------------------------

struct DescriptionFolder::State {
  Descriptor dir;
  std::string shown;      // the folder's path, for messages
  std::string name;       // the description file's name in it
  bool existed = false;   // it existed when read
  struct stat old {};     // what it was when read
  std::string temporary;  // the last new file made
};

DescriptionFolder::DescriptionFolder() : state_(std::make_unique<State>()) {}
DescriptionFolder::~DescriptionFolder() = default;

const std::string& DescriptionFolder::TemporaryName() const {
  return state_->temporary;
}

bool DescriptionFolder::Open(const std::string& root, const std::string& below,
                             const FolderIdentity* identity, std::string& error) {
  State& s = *state_;
  s.shown = JoinPath(root, below);
  s.dir.Reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (s.dir.get() < 0) {
    error = std::strerror(errno);
    return false;
  }
  std::size_t at = 0;
  while (at < below.size()) {
    std::size_t end = below.find(kSeparator, at);
    if (end == std::string::npos) {
      end = below.size();
    }
    const std::string part = below.substr(at, end - at);
    at = end + 1;
    if (part.empty()) {
      continue;
    }
    const int next = ::openat(s.dir.get(), part.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (next < 0) {
      error = errno == ELOOP || errno == ENOTDIR
                  ? "'" + part + "' is no longer a folder (a link or a file took its place)"
                  : std::strerror(errno);
      return false;
    }
    s.dir.Reset(next);
  }
  struct stat info {};
  if (::fstat(s.dir.get(), &info) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (identity != nullptr && identity->Known() && !(IdentityOf(info) == *identity)) {
    error = "it is not the folder listed (it was moved or replaced during the run)";
    return false;
  }
  return true;
}

bool DescriptionFolder::Lock(std::string_view /*name*/, int seconds, std::string& error) {
  // The lock is on the folder, not on the description file: the file is replaced by a rename, so
  // a lock on it would guard a file that is no longer there, and a folder without one yet needs
  // guarding as much.
  return WaitForLock(seconds, error, [&] {
    if (::flock(state_->dir.get(), LOCK_EX | LOCK_NB) == 0) {
      return LockTry::Taken;
    }
    if (errno == EWOULDBLOCK || errno == EINTR) {
      return LockTry::Busy;
    }
    error = "cannot lock the folder: " + std::string(std::strerror(errno));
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
  // different cases are refused.
  {
    const Dir dir = Entries(s.dir.get());
    if (!dir) {
      error = "cannot read the folder: " + std::string(std::strerror(errno));
      return false;
    }
    const std::string wanted = Upper(name);
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string entryName = entry->d_name;
      if (Upper(entryName) == wanted) {
        found.push_back(entryName);
      }
    }
    if (found.size() > 1) {
      error = InSeveralCases(std::move(found));
      return false;
    }
    if (!found.empty()) {
      name = found.front();
    }
  }
  s.name = name;
  Descriptor fd(::openat(s.dir.get(), name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      return true;
    }
    error = errno == ELOOP ? "it is a symbolic link, not a regular file" : std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    error = std::strerror(errno);
    return false;
  }
  error = NotPlainFile(info);
  if (!error.empty()) {
    return false;
  }
  if ((info.st_mode & S_IWUSR) == 0) {
    error = "it is read-only";
    return false;
  }
  if (static_cast<std::uint64_t>(info.st_size) > kLargestDescriptionFile) {
    error = "it is too large (" + std::to_string(info.st_size) + " bytes)";
    return false;
  }
  if (!ReadExactly(fd.get(), static_cast<std::uint64_t>(info.st_size), bytes, error)) {
    return false;
  }
  existed = true;
  s.existed = true;
  s.old = info;
  return true;
}

bool DescriptionFolder::Replace(std::string_view bytes, std::string& error,
                                const std::function<bool()>& beforeRename) {
  State& s = *state_;
  error.clear();
  const int dir = s.dir.get();
  const std::string prefix = Upper(s.name + std::string(kNewFileSuffix));
  // Leftovers of interrupted runs: only this user's own regular files with one name; anything
  // else under such a name is somebody else's and stays.
  if (const Dir entries = Entries(dir)) {
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(entries.get())) {
      const std::string entryName = entry->d_name;
      const std::string upper = Upper(entryName);
      if (upper.starts_with(prefix) &&
          (upper.size() == prefix.size() || upper[prefix.size()] == '.')) {
        leftovers.push_back(entryName);
      }
    }
    for (const std::string& leftover : leftovers) {
      struct stat info {};
      if (::fstatat(dir, leftover.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid()) {
        ::unlinkat(dir, leftover.c_str(), 0);
      }
    }
  }
  // A fresh name, created here and now: never a file someone else made or left.
  std::random_device random;
  Descriptor fd;
  for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
    s.temporary = s.name + std::string(kNewFileSuffix) + suffix;
    fd.Reset(::openat(dir, s.temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (fd.get() < 0 && errno != EEXIST) {
      error = std::strerror(errno);
      return false;
    }
  }
  if (fd.get() < 0) {
    error = "cannot find a new name for the new file";
    return false;
  }
  const auto fail = [&](const std::string& reason) {
    error = reason;
    ::unlinkat(dir, s.temporary.c_str(), 0);
    return false;
  };
  // The new file gets the old one's owner, group and permissions, as an edit in place would keep
  // them; a new description file gets what a file created here gets.
  if (s.existed) {
    struct stat mine {};
    if (::fstat(fd.get(), &mine) != 0) {
      return fail(std::strerror(errno));
    }
    if ((mine.st_uid != s.old.st_uid || mine.st_gid != s.old.st_gid) &&
        ::fchown(fd.get(), s.old.st_uid, s.old.st_gid) != 0) {
      return fail("cannot give the new file the old one's owner and group: " +
                  std::string(std::strerror(errno)));
    }
    if (::fchmod(fd.get(), s.old.st_mode & 07777) != 0) {
      return fail("cannot give the new file the old one's permissions: " +
                  std::string(std::strerror(errno)));
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd.get(), 0666 & ~mask) != 0) {
      return fail(std::strerror(errno));
    }
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(std::strerror(errno));
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(fd.get()) != 0 || !fd.Close()) {
    return fail(std::strerror(errno));
  }
  if (beforeRename && !beforeRename()) {
    return false;
  }
  // The file read must still be the one there (or none, if there was none), as it was read: a
  // file put in its place since is somebody else's, and lines another program wrote into it
  // would be lost; neither is silently replaced.
  struct stat now {};
  const bool there = ::fstatat(dir, s.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (there != s.existed || (there && (now.st_dev != s.old.st_dev || now.st_ino != s.old.st_ino))) {
    return fail("it changed during the run (another program put a file in its place)");
  }
  const auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  if (there && (now.st_size != s.old.st_size || !same(now.st_mtim, s.old.st_mtim) ||
                !same(now.st_ctim, s.old.st_ctim))) {
    return fail("it changed during the run (another program wrote to it)");
  }
  if (!Rename(dir, s.temporary, s.name, s.existed)) {
    return fail(errno == EEXIST ? "it changed during the run (another program created it)"
                                : std::strerror(errno));
  }
  // The rename itself is made lasting by syncing the folder; a failure here loses nothing.
  ::fsync(dir);
  return true;
}

std::string ShownText(const std::string& systemText) {
  return systemText;
}

bool WriteOutput(std::string_view bytes, bool /*utf8*/) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

}  // namespace catdesc::sys
