// catdesc's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/catdesc/read_way.h"
#include "tools/catdesc/report.h"

namespace catdesc {

// Who answers the title-guess question: the user on the terminal, or a fixed answer.
enum class GuessMode { Ask, Accept, Skip };

struct Options {
  std::vector<std::string> catalogues;  // searched in this order
  std::vector<std::string> names;       // from the command line, in order
  std::vector<std::string> nameFiles;   // --names, in order; "-" is standard input
  std::string folder;                   // --dir: the names are the files in it
  bool recursive = false;               // --recursive: and in the folders below it
  bool write = false;                   // --write: merge into the folder's description file
  bool replace = false;                 // --replace: descriptions already there are replaced
  std::optional<GuessMode> guess;       // nullopt: chosen by whether we run on a terminal
  OutputStyle style;
  ReadWay read = ReadWay::Auto;  // --read
  int lockWait = 10;             // --wait: seconds to wait for another run's lock on a folder
};

enum class Parsed { Run, Help, Version, Error };

// Reads the arguments after the program's name. On Error, `error` holds a one-line reason.
Parsed ParseArguments(const std::vector<std::string>& arguments, Options& options,
                      std::string& error);

// What --help prints; the manual page is made from it at build time, so the two cannot drift.
extern const char kHelpText[];
// The project's one version, as in the DLL's version resource and the release package's name.
extern const char kVersion[];

}  // namespace catdesc
