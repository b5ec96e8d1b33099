// What catdesc needs from the system beyond reading catalogues: terminals, folders, whole files,
// replacing a file safely, and the system's words for an error. One implementation per platform
// (system_posix.cpp, system_win.cpp).
#pragma once

#include <functional>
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

// The regular files in `folder`, as paths relative to it (with kSeparator), in byte order of
// those paths; with `recursive`, those of every folder below it too (symbolic links to folders
// are not followed). False, with the system's words in `error`, when the folder or one below it
// cannot be listed.
bool ListFolder(const std::string& folder, bool recursive, std::vector<std::string>& files,
                std::string& error);

// The whole of a file. False with `error` when it cannot be read; `missing` is set when it does
// not exist (which is no error for a description file not yet written).
bool ReadWholeFile(const std::string& path, std::string& bytes, bool& missing, std::string& error);

// Writes `bytes` into `temporary` (created or emptied), forces it to the disk, and only then
// renames it over `path`, so that `path` is always either the old file whole or the new one whole.
// `beforeRename` (when set) runs between the two and may stop it there, as a killed process would:
// false returned from it leaves `temporary` written and `path` untouched, and the call returns
// false with `error` empty.
bool ReplaceFile(const std::string& path, const std::string& temporary, std::string_view bytes,
                 std::string& error, const std::function<bool()>& beforeRename = {});

// A name or path as the system gave it (command line, folder listing), for the text, JSON and
// CSV formats: as it is where names are bytes (POSIX), in UTF-8 where the system gives them in a
// code page of its own (Windows: the ANSI code page).
std::string ShownText(const std::string& systemText);

// Writes to standard output. `utf8` output going to a console that takes another code page is
// shown right (Windows); anything else is written as it is. False when it cannot be written.
bool WriteOutput(std::string_view bytes, bool utf8);

}  // namespace catdesc::sys
