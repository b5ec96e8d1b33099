/*
 * Turns catdesc's argument list into an Options value and a Parsed verdict. ParseArguments makes
 * one pass that separates options from positional arguments, then decides which positional
 * arguments are catalogues and which are names, then rejects combinations of options that do not
 * go together. TakeValue and Is let every option that takes a value be written either as
 * "--opt=value" or as "--opt value". Options is filled in place as the pass goes, so on Error it
 * may hold some values already set.
 */
#include "tools/catdesc/options.h"

#include <string_view>

namespace catdesc {

// The choices and defaults listed here (formats, guess modes, encodings, read ways, the 10-second
// wait) are the ones ParseArguments accepts and Options starts with; a value added there needs its
// line here too.
const char kHelpText[] =
    "Usage: catdesc [OPTION]... CATALOG NAME...\n"
    "  or:  catdesc [OPTION]... --names FILE CATALOG [NAME]...\n"
    "  or:  catdesc [OPTION]... --catalog CATALOG [--catalog CATALOG]... NAME...\n"
    "  or:  catdesc [OPTION]... --dir FOLDER CATALOG...\n"
    "Describes files from library catalogues: for each NAME, the title, keywords and abstract\n"
    "of its entry, exactly as the catalogue assistant would find them, without any dialog.\n"
    "Each catalogue is read in one pass for all names. With several catalogues they are\n"
    "searched in the order given, and a name described by one is not looked for in the next.\n"
    "\n"
    "Options:\n"
    "  --names FILE       read more names from FILE, one a line ('-': standard input);\n"
    "                     empty lines are skipped, a carriage return before the line feed is\n"
    "                     dropped\n"
    "  --catalog FILE     search FILE too (after the catalogues given before it); with it,\n"
    "                     every other argument is a name\n"
    "  --dir FOLDER       the names are those of the files in FOLDER, in name order\n"
    "                     (DESCRIPT.ION and FILES.BBS left out); every other argument is a\n"
    "                     catalogue\n"
    "  --recursive        with --dir: the files of the folders below it too\n"
    "  --format=FORMAT    text (default), json, csv, descript (DESCRIPT.ION lines) or\n"
    "                     filesbbs (FILES.BBS lines)\n"
    "  --json             the same as --format=json\n"
    "  --write            with --dir and --format=descript or filesbbs: merge into the\n"
    "                     folder's DESCRIPT.ION or FILES.BBS instead of writing to standard\n"
    "                     output; descriptions already there are kept\n"
    "  --replace          with --write: replace the descriptions already there\n"
    "  --wait=SECONDS     with --write: how long to wait for another run that is writing a\n"
    "                     folder's description file (default 10); then the folder is left\n"
    "                     as it is\n"
    "  --guess=MODE       what to do when a line mentions a name but holds no entry and a title\n"
    "                     is guessed from it: ask (show the assistant's question and read y or\n"
    "                     n), accept (take the guessed title as the result) or skip (search on;\n"
    "                     the guess is reported as passed over); default: ask when standard\n"
    "                     input and standard error are terminals (and names do not come from\n"
    "                     standard input), skip otherwise\n"
    "  --raw              stored bytes instead of tidied texts: carriage returns and line\n"
    "                     feeds kept; in text output no byte is decoded either\n"
    "  --encoding=NAME    code page of the catalogue: cp437 (default), cp1252 or latin1;\n"
    "                     descript and filesbbs output is then written in UTF-8 (without it,\n"
    "                     in the catalogue's own code page)\n"
    "  --read=WAY         how the catalogue is read: read (blocks copied from the system),\n"
    "                     map (mapped views), or auto (default: whichever brings in and\n"
    "                     searches 1 MiB faster here; read for catalogues under 64 MiB)\n"
    "  --help             this text\n"
    "  --version          the version of catdesc\n"
    "  --                 everything after it is a name (or a catalogue)\n"
    "\n"
    "Names are matched as the assistant matches them: ignoring the case of a to z, anywhere in\n"
    "a line, a line longer than 198 characters read as several. Names that differ only in case\n"
    "are one search, reported under each name.\n"
    "\n"
    "Output:\n"
    "  Text output: a record a name, fields 'name:', 'status:' (found, guessed, not-found,\n"
    "  read-error), 'catalog:' (the catalogue that described the name, or could not be read),\n"
    "  and when described 'layout:' (spaced, compact, headed, guess), 'offset:' (byte offset of\n"
    "  the entry's first line), 'title:', 'keywords:', 'abstract:'; then 'unknown format:\n"
    "  OFFSET' for each mention in no known format and 'passed over: OFFSET TITLE' for each\n"
    "  guess searched past (with several catalogues after a line 'searched: CATALOG'); an empty\n"
    "  line ends the record. JSON output has the keys name, status, catalog, layout, offset,\n"
    "  title, keywords, abstract, unknown_formats and passed_over. CSV output (RFC 4180, CR-LF)\n"
    "  has a header row and the columns name, status, catalog, layout, offset, title, keywords\n"
    "  and abstract. descript and filesbbs leave out the names not described and count them on\n"
    "  standard error. A progress bar is shown on standard error when it is a terminal.\n"
    "\n"
    "Exit status:\n"
    "  0 every name described, 1 some name not described, 2 usage error, a file or folder that\n"
    "  cannot be read or was left out, a description file that cannot be parsed or is refused\n"
    "  (a link, not a regular file, read-only, held by another run), or output that cannot be\n"
    "  written.\n";

// CATDESC_VERSION has to be a string literal defined at build time, or this array cannot be
// initialised.
const char kVersion[] = CATDESC_VERSION;

namespace {

// Is has already matched `option` as a prefix. "--wait=5" yields "5" and leaves i alone; "--wait
// 5" takes the next argument and moves i past it, so the loop does not also read it as a
// positional argument. The next argument is taken even when it starts with '-', so "--names -"
// gives "-".
bool TakeValue(const std::vector<std::string>& arguments, std::size_t& i, std::string_view option,
               std::string& value, std::string& error) {
  const std::string& argument = arguments[i];
  // "--dir=" also passes this test and yields an empty value; callers that need a value check it
  // themselves.
  if (argument.size() > option.size() && argument[option.size()] == '=') {
    value = argument.substr(option.size() + 1);
    return true;
  }
  if (i + 1 >= arguments.size()) {
    error = std::string(option) + " needs a value";
    return false;
  }
  value = arguments[++i];
  return true;
}

// Only an exact match or the "option=" form counts, so "--waiting" is not taken for "--wait"; it
// falls through to the unknown-option error.
bool Is(const std::string& argument, std::string_view option) {
  return argument == option || (argument.size() > option.size() && argument.starts_with(option) &&
                                argument[option.size()] == '=');
}

}  // namespace

Parsed ParseArguments(const std::vector<std::string>& arguments, Options& options,
                      std::string& error) {
  std::vector<std::string> positional;
  std::vector<std::string> catalogues;  // --catalog
  // Set by "--"; after it every argument is positional, including ones that start with '-'.
  bool optionsEnded = false;
  // Needed because lockWait's default of 10 cannot tell "--wait=10" from no --wait at all, and
  // "--wait needs --write" depends on the difference.
  bool waitGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is shorter than two characters, so it is positional and can be a name or a
    // catalogue; any longer argument starting with '-' must be a known option.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      positional.push_back(argument);
      continue;
    }
    std::string value;
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      return Parsed::Help;
    } else if (argument == "--version") {
      return Parsed::Version;
    } else if (Is(argument, "--wait")) {
      if (!TakeValue(arguments, i, "--wait", value, error)) {
        return Parsed::Error;
      }
      // At most five digits and no sign keep std::stoi within int (99999 at most) and stop it from
      // throwing.
      if (value.empty() || value.size() > 5 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        error = "--wait takes a number of seconds, not '" + value + "'";
        return Parsed::Error;
      }
      options.lockWait = std::stoi(value);
      waitGiven = true;
    } else if (argument == "--json") {
      // --json and --format write the same field, so the last one given wins: "--json
      // --format=csv" gives CSV.
      options.style.format = Format::Json;
    } else if (Is(argument, "--format")) {
      if (!TakeValue(arguments, i, "--format", value, error)) {
        return Parsed::Error;
      }
      if (!FormatNamed(value, options.style.format)) {
        error = "--format takes text, json, csv, descript or filesbbs, not '" + value + "'";
        return Parsed::Error;
      }
    } else if (Is(argument, "--catalog")) {
      if (!TakeValue(arguments, i, "--catalog", value, error)) {
        return Parsed::Error;
      }
      catalogues.push_back(value);
    } else if (Is(argument, "--dir")) {
      if (!TakeValue(arguments, i, "--dir", value, error)) {
        return Parsed::Error;
      }
      // Checked before assigning, so a second --dir is refused even when its value is valid. An
      // empty value ("--dir=") is caught just after the assignment.
      if (!options.folder.empty()) {
        error = "--dir is given once";
        return Parsed::Error;
      }
      options.folder = value;
      if (options.folder.empty()) {
        error = "--dir needs a folder";
        return Parsed::Error;
      }
    } else if (argument == "--recursive") {
      options.recursive = true;
    } else if (argument == "--write") {
      options.write = true;
    } else if (argument == "--replace") {
      options.replace = true;
    } else if (argument == "--raw") {
      options.style.raw = true;
    } else if (Is(argument, "--names")) {
      if (!TakeValue(arguments, i, "--names", value, error)) {
        return Parsed::Error;
      }
      options.nameFiles.push_back(value);
    } else if (Is(argument, "--guess")) {
      if (!TakeValue(arguments, i, "--guess", value, error)) {
        return Parsed::Error;
      }
      if (value == "ask") {
        options.guess = GuessMode::Ask;
      } else if (value == "accept") {
        options.guess = GuessMode::Accept;
      } else if (value == "skip") {
        options.guess = GuessMode::Skip;
      } else {
        error = "--guess takes ask, accept or skip, not '" + value + "'";
        return Parsed::Error;
      }
    } else if (Is(argument, "--encoding")) {
      if (!TakeValue(arguments, i, "--encoding", value, error)) {
        return Parsed::Error;
      }
      const std::optional<Encoding> encoding = EncodingNamed(value);
      if (!encoding) {
        error = "--encoding takes cp437, cp1252 or latin1, not '" + value + "'";
        return Parsed::Error;
      }
      options.style.encoding = *encoding;
      options.style.encodingGiven = true;
    } else if (Is(argument, "--read")) {
      if (!TakeValue(arguments, i, "--read", value, error)) {
        return Parsed::Error;
      }
      if (value == "auto") {
        options.read = ReadWay::Auto;
      } else if (value == "map") {
        options.read = ReadWay::Map;
      } else if (value == "read") {
        options.read = ReadWay::Read;
      } else {
        error = "--read takes auto, map or read, not '" + value + "'";
        return Parsed::Error;
      }
    } else {
      error = "unknown option '" + argument + "'";
      return Parsed::Error;
    }
  }
  // Which arguments are catalogues: all of them with --dir, none with --catalog, else the first.
  const bool dosFormat =
      options.style.format == Format::Descript || options.style.format == Format::FilesBbs;
  // With --dir, the --catalog files come first and then every positional argument, all as
  // catalogues. names stays empty because the folder supplies the names.
  if (!options.folder.empty()) {
    options.catalogues = catalogues;
    options.catalogues.insert(options.catalogues.end(), positional.begin(), positional.end());
    if (!options.nameFiles.empty()) {
      error = "--dir and --names do not go together: the folder gives the names";
      return Parsed::Error;
    }
  } else {
    // Both --recursive and --write act on the folder, so without --dir they are refused here; when
    // both are given, the message names --recursive.
    if (options.recursive || options.write) {
      error = std::string(options.recursive ? "--recursive" : "--write") + " needs --dir";
      return Parsed::Error;
    }
    options.catalogues = catalogues;
    auto first = positional.begin();
    // The first positional argument becomes the catalogue only when no --catalog was given. For
    // example, "cat.txt a b" gives catalogue cat.txt and names a and b, while "--catalog x cat.txt
    // a" gives catalogue x and names cat.txt and a.
    if (catalogues.empty() && first != positional.end()) {
      options.catalogues.push_back(*first++);
    }
    options.names.assign(first, positional.end());
  }
  // Reached by "--dir F" with no catalogue, or by an empty argument list.
  if (options.catalogues.empty()) {
    error = "no catalogue given";
    return Parsed::Error;
  }
  // A --names file alone is enough, as in "--names list.txt cat.txt"; the names are read from the
  // file later, so one that turns out empty is not caught here.
  if (options.folder.empty() && options.names.empty() && options.nameFiles.empty()) {
    error = "no names given";
    return Parsed::Error;
  }
  // Without --dir, --write has already been refused above, so only the format is left to check.
  if (options.write && !dosFormat) {
    error = "--write needs --format=descript or --format=filesbbs";
    return Parsed::Error;
  }
  if (waitGiven && !options.write) {
    error = "--wait needs --write";
    return Parsed::Error;
  }
  if (options.replace && !options.write) {
    error = "--replace needs --write";
    return Parsed::Error;
  }
  // A description file describes a single folder, so a recursive run in descript or filesbbs
  // format must write into each folder's own file instead of one stream.
  if (options.recursive && dosFormat && !options.write) {
    error =
        "--recursive with a description-file format needs --write (a description file "
        "describes one folder)";
    return Parsed::Error;
  }
  // Raw output keeps line feeds and undecoded bytes, which a one-line DESCRIPT.ION or FILES.BBS
  // entry cannot hold.
  if (options.style.raw && dosFormat) {
    error = "--raw does not go with a description-file format";
    return Parsed::Error;
  }
  return Parsed::Run;
}

}  // namespace catdesc
