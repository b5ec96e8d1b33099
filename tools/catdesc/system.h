// What catdesc needs from the system beyond reading catalogues: terminals, folders, the names
// file, description files written in folders that other people write into, and the system's words
// for an error. One implementation per platform (system_posix.cpp, system_win.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace catdesc::sys {

enum class Stream { Input, Output, Error };

bool IsTerminal(Stream stream);

// The system's text for an error number of LastSystemError's kind.
std::string ErrorText(int error);

// The separator this system puts between a folder and a name.
extern const char kSeparator;

// `folder` and `name` joined with one separator.
std::string JoinPath(const std::string& folder, const std::string& name);

// Which folder a folder is, as the system tells them apart (device and inode; volume and file
// index on Windows). All zero when the system cannot say (Windows 95, 98 and ME): then nothing is
// compared.
struct FolderIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool Known() const { return volume != 0 || index != 0; }
  bool operator==(const FolderIdentity&) const = default;
};

// How deep below the folder given --recursive goes: deeper than any file library's tree, and it
// keeps the walk's open folders and its stack small whatever an uploader builds. The files of a
// folder deeper than this are left out, and said to be.
inline constexpr std::size_t kDeepestFolder = 100;

struct Listing {
  // The regular files, as paths relative to the folder (with kSeparator), in byte order.
  std::vector<std::string> files;
  // The folder ("") and, with `recursive`, each folder below it ("sub/", "sub/deeper/", with
  // kSeparator), as they were when listed.
  std::map<std::string, FolderIdentity> folders;
  // One line for each entry that could not be looked at and each folder below that could not be
  // read: what was left out, and why.
  std::vector<std::string> leftOut;
};

// Lists `folder`; with `recursive`, the folders below it too, each opened relative to the one
// above it and never through a symbolic link (or, on Windows, a reparse point). False, with the
// system's words in `error`, only when `folder` itself cannot be read; what below it cannot be
// looked at goes to `listing.leftOut`, and the rest is listed.
bool ListFolder(const std::string& folder, bool recursive, Listing& listing, std::string& error);

// Reads a names file (not standard input) whole into `bytes`: only a regular file with one name
// (no symbolic link, FIFO or device, no other hard link) of at most 1 GiB. False with a one-line
// `error`.
bool ReadNamesFile(const std::string& path, std::string& bytes, std::string& error);

// One folder's description file, merged under a lock: the folder opened once and every file
// operation relative to it, so that a folder renamed or swapped for a link during the run is
// noticed instead of followed.
class DescriptionFolder {
 public:
  DescriptionFolder();
  DescriptionFolder(const DescriptionFolder&) = delete;
  DescriptionFolder& operator=(const DescriptionFolder&) = delete;
  DescriptionFolder(DescriptionFolder&&) = delete;
  DescriptionFolder& operator=(DescriptionFolder&&) = delete;
  ~DescriptionFolder();  // releases the lock and the folder

  // Opens `below` (empty, or folders ending with kSeparator) in `root`, without following a link
  // below `root`, and checks that it is still the folder `identity` (when given and Known()).
  bool Open(const std::string& root, const std::string& below, const FolderIdentity* identity,
            std::string& error);

  // Takes the folder's lock for the description file `name`, waiting at most `seconds` for
  // another run to let it go. False, with `error`, when it is still held then or cannot be taken.
  // (POSIX locks the folder itself; Windows, which cannot lock a folder, holds a file
  // NAME.catdesc-new.lock in it open for itself alone.)
  bool Lock(std::string_view name, int seconds, std::string& error);

  // Reads the folder's description file called `name` (in whatever case it has there; `name`
  // is set to the name found). It must be a regular file with no other hard link, writable by its
  // owner, and not change while it is read; else false with `error` saying what it is, and the
  // file must be left alone. A file that does not exist is no error: `existed` is false.
  bool Read(std::string& name, std::string& bytes, bool& existed, std::string& error);

  // Writes `bytes` into a new file of catdesc's own (a fresh name, created exclusively, never
  // through a link) with the owner, group and permissions of the file read, forces it to the
  // disk, and only then renames it over the file read, which must still be the same file. So the
  // description file is always either the old one whole or the new one whole. Leftovers of
  // interrupted runs that are catdesc's own (this user's regular files named NAME.catdesc-new...)
  // are removed first. `beforeRename` (when set) runs between writing and renaming and may stop
  // it there, as a killed process would: false from it leaves the new file written under its
  // temporary name and the old one untouched, and the call returns false with `error` empty.
  bool Replace(std::string_view bytes, std::string& error,
               const std::function<bool()>& beforeRename = {});

  // The name of the last new file Replace made (for tests).
  const std::string& TemporaryName() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A name or path as the system gave it (command line, folder listing), for the text, JSON and
// CSV formats: as it is where names are bytes (POSIX), in UTF-8 where the system gives them in a
// code page of its own (Windows: the ANSI code page).
std::string ShownText(const std::string& systemText);

// Writes to standard output. `utf8` output going to a console that takes another code page is
// shown right (Windows); anything else is written as it is. False when it cannot be written.
bool WriteOutput(std::string_view bytes, bool utf8);

}  // namespace catdesc::sys
