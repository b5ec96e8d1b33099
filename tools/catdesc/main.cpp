// catdesc: describes many files from library catalogues, one pass over each, with no dialog.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/messages.h"
#include "batch/batch_scan.h"
#include "batch/reserve_to_write.h"
#include "catalog/catalog_reader.h"
#include "host/platform.h"
#include "tools/catdesc/descfile.h"
#include "tools/catdesc/describe.h"
#include "tools/catdesc/options.h"
#include "tools/catdesc/report.h"
#include "tools/catdesc/system.h"

namespace {

using catdesc::Format;
using catdesc::GuessMode;

constexpr int kExitAllDescribed = 0;
constexpr int kExitSomeNotDescribed = 1;
constexpr int kExitTrouble = 2;

// No file name is longer: a line of a names file that is, is no name.
constexpr std::size_t kLongestName = 4096;

constexpr int kBarWidth = 30;
constexpr int kShortBarWidth = 20;  // with several catalogues, to leave room for "i of n"
constexpr double kMebibyte = 1024.0 * 1024.0;

// One line on standard error. The names and paths in it are escaped: a name holding a line feed
// or a terminal's escape sequence cannot forge a line or reach the terminal.
void Complain(const std::string& message) {
  std::fprintf(stderr, "catdesc: %s\n", catdesc::Escaped(message).c_str());
}

// The system's words for why a file could not be opened or read.
std::string SystemReason(const host::FileError& error) {
  char reason[host::kErrorTextCapacity];
  host::DescribeFileError(error, reason);
  return reason;
}

// "1 name" or "2 names".
std::string Count(std::size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Adds a line of a names file: without the carriage return of a CR-LF file, cut at a zero byte
// (a name is a zero-terminated text for the scan), and only when something is left.
void AddName(std::string_view line, std::vector<std::string>& names) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  line = line.substr(0, line.find('\0'));
  if (!line.empty()) {
    names.emplace_back(line);
  }
}

// Takes the names of a names file's text, one a line, as the text comes. False with `error` for a
// line longer than any name (a file of one endless line is refused, not grown for ever).
class NameLines {
 public:
  NameLines(std::string path, std::vector<std::string>& names)
      : path_(std::move(path)), names_(names) {}

  // The next bytes of the text; a line may go on in the next call.
  bool Add(std::string_view bytes, std::string& error) {
    // A UTF-8 byte-order mark, which Windows editors put before the first line, is no part of a
    // name; it may come a byte at a time from a pipe.
    while (!markDone_ && !bytes.empty()) {
      if (bytes.front() == kMark[markMatched_]) {
        bytes.remove_prefix(1);
        markDone_ = ++markMatched_ == kMark.size();
      } else {
        partial_.append(kMark.substr(0, markMatched_));
        markDone_ = true;
      }
    }
    while (!bytes.empty()) {
      const std::size_t feed = bytes.find('\n');
      const std::string_view run = bytes.substr(0, feed);
      if (partial_.size() + run.size() > kLongestName) {
        error = "names file '" + path_ + "': line " + std::to_string(line_) + " is longer than " +
                std::to_string(kLongestName) + " bytes, longer than any file name";
        return false;
      }
      if (feed == std::string_view::npos) {
        partial_.append(run);
        return true;
      }
      // Most lines lie whole in the bytes given: no copy of their own on the way.
      if (partial_.empty()) {
        AddName(run, names_);
      } else {
        partial_.append(run);
        AddName(partial_, names_);
        partial_.clear();
      }
      ++line_;
      bytes.remove_prefix(feed + 1);
    }
    return true;
  }

  void End() {
    if (!markDone_) {
      partial_.append(kMark.substr(0, markMatched_));
    }
    AddName(partial_, names_);
  }

 private:
  static constexpr std::string_view kMark = "\xEF\xBB\xBF";

  std::string path_;
  std::vector<std::string>& names_;
  std::string partial_;  // the start of a line whose end has not come yet
  std::size_t line_ = 1;
  std::size_t markMatched_ = 0;  // how many of the mark's bytes began the text
  bool markDone_ = false;        // the text's first bytes are past the mark, or were none of it
};

// Appends the names of `path` (or standard input for "-"), one a line. False with `error` set
// when the file cannot be opened or read, or holds a line too long to be a name.
bool ReadNames(const std::string& path, std::vector<std::string>& names, std::string& error) {
  NameLines lines(path, names);
  if (path != "-") {
    std::string bytes;
    if (!catdesc::sys::ReadNamesFile(path, bytes, error)) {
      return false;
    }
    // A name a line of text at most: room for them all at once, not moved at each growth of the
    // list. Empty lines, of which a file may hold millions, take no room.
    std::size_t textLines = 0;
    bool text = false;
    for (const char c : bytes) {
      textLines += c == '\n' && text ? 1U : 0U;
      text = c == '\n' ? false : text || c != '\r';
    }
    batch::ReserveToWrite(names, names.size() + textLines + (text ? 1U : 0U));
    if (!lines.Add(bytes, error)) {
      return false;
    }
    lines.End();
    return true;
  }
  errno = 0;
  std::vector<char> block(std::size_t{64} << 10);
  for (std::size_t got = std::fread(block.data(), 1, block.size(), stdin); got > 0;
       got = std::fread(block.data(), 1, block.size(), stdin)) {
    if (!lines.Add(std::string_view(block.data(), got), error)) {
      return false;
    }
  }
  lines.End();
  if (std::ferror(stdin) != 0) {
    const int reason = errno;
    error = "cannot read names from '-': " + std::string(std::strerror(reason != 0 ? reason : EIO));
    return false;
  }
  return true;
}

// The question, the progress bar, and who answers.
class TerminalObserver final : public catdesc::DescribeObserver {
 public:
  TerminalObserver(GuessMode mode, bool progressBar, const std::vector<std::string>& names,
                   const catdesc::OutputStyle& style)
      : mode_(mode), progressBar_(progressBar), names_(names), style_(style) {}
  TerminalObserver(const TerminalObserver&) = delete;
  TerminalObserver& operator=(const TerminalObserver&) = delete;
  TerminalObserver(TerminalObserver&&) = delete;
  TerminalObserver& operator=(TerminalObserver&&) = delete;
  ~TerminalObserver() { ClearBar(); }

  bool ContinueSearching(std::size_t name, std::size_t /*catalogue*/, const char* guessedTitle,
                         std::uint64_t start) override {
    switch (mode_) {
      case GuessMode::Accept:
        return false;
      case GuessMode::Skip:
        return true;
      case GuessMode::Ask:
        break;
    }
    ClearBar();
    std::fprintf(stderr, "\ncatdesc: %s, mentioned in the line at byte %llu\n",
                 catdesc::Escaped(names_[name]).c_str(), static_cast<unsigned long long>(start));
    // The guessed title is the catalogue's text: shown decoded and without its control
    // characters, so that it cannot move the cursor or retitle the terminal (raw output asked for
    // leaves the stored bytes in the record, not on the terminal).
    catdesc::OutputStyle shown = style_;
    shown.raw = false;
    char text[host::kFormatCapacity];
    host::FormatText(text, assistant::kGuessQuestionFormat,
                     catdesc::Readable(guessedTitle, shown).c_str());
    return host::ShowMessage(nullptr, text, assistant::kGuessQuestionCaption,
                             host::kMbYesNo | host::kMbIconQuestion) == host::kIdYes;
  }

  void Progress(std::size_t catalogue, std::size_t catalogues, std::uint64_t done,
                std::uint64_t total) override {
    if (!progressBar_) {
      return;
    }
    const int percent = total == 0 ? 100 : static_cast<int>(std::min(done, total) * 100 / total);
    if (percent == drawnPercent_ && catalogue == drawnCatalogue_) {
      return;
    }
    drawnPercent_ = percent;
    drawnCatalogue_ = catalogue;
    const double doneMiB = static_cast<double>(done) / kMebibyte;
    const double totalMiB = static_cast<double>(total) / kMebibyte;
    if (catalogues > 1) {
      const int filled = percent * kShortBarWidth / 100;
      std::fprintf(stderr, "\rcatdesc: [%.*s%*s] %3d%% catalogue %zu of %zu, %.1f of %.1f MiB",
                   filled, "####################", kShortBarWidth - filled, "", percent,
                   catalogue + 1, catalogues, doneMiB, totalMiB);
    } else {
      const int filled = percent * kBarWidth / 100;
      std::fprintf(stderr, "\rcatdesc: [%.*s%*s] %3d%% %.1f of %.1f MiB", filled,
                   "##############################", kBarWidth - filled, "", percent, doneMiB,
                   totalMiB);
    }
    std::fflush(stderr);
    barShown_ = true;
  }

  void ClearBar() {
    if (barShown_) {
      std::fprintf(stderr, "\r%*s\r", 79, "");
      std::fflush(stderr);
      barShown_ = false;
      drawnPercent_ = -1;
    }
  }

 private:
  GuessMode mode_;
  bool progressBar_;
  const std::vector<std::string>& names_;
  catdesc::OutputStyle style_;
  int drawnPercent_ = -1;
  std::size_t drawnCatalogue_ = 0;
  bool barShown_ = false;
};

// The files of --dir: what each is reported as (its path below the folder) and searched for (its
// name), and the folder it lies in (below the folder given, with a trailing separator; empty for
// the folder itself).
struct FolderFile {
  std::string path;
  std::string name;
  std::string folder;
};

FolderFile SplitPath(const std::string& path) {
  const std::size_t separator = path.rfind(catdesc::sys::kSeparator);
  if (separator == std::string::npos) {
    return {path, path, ""};
  }
  return {path, path.substr(separator + 1), path.substr(0, separator + 1)};
}

// Everything one run reports: which names it left out of a description file and why.
struct LeftOut {
  std::size_t notDescribed = 0;
  std::size_t readError = 0;
  std::size_t guessed = 0;  // written, with a title that is a guess: the formats cannot say so
  std::vector<std::string> unfit;

  // Counts `name`, the `index`-th of `described`: only its status, not its texts.
  void Count(const std::string& name, const catdesc::DescribedNames& described, std::size_t index) {
    if (described.ReadError(index)) {
      ++readError;
    } else if (!described.IsDescribed(index)) {
      ++notDescribed;
    } else if (!catdesc::FitsDescriptionFile(name)) {
      unfit.push_back(name);
    } else if (described.Status(index) == batch::BatchStatus::Guessed) {
      ++guessed;
    }
  }

  void Report() const {
    if (notDescribed > 0) {
      Complain(::Count(notDescribed, "name") + " not described, left out");
    }
    if (readError > 0) {
      Complain(::Count(readError, "name") +
               " not settled (a catalogue could not be read), left out");
    }
    for (const std::string& name : unfit) {
      Complain("'" + name + "' cannot be named in a description file, left out");
    }
    if (guessed > 0) {
      Complain(::Count(guessed, "title") + " guessed from a mention, not taken from an entry");
    }
  }
};

// One folder's description file, open and locked, with what it holds.
struct Target {
  std::string name;  // as found in the folder (any case), or the standard one for a new file
  std::string path;  // for messages
  std::string old;
  bool existed = false;
  catdesc::DescriptionFile parsed;
};

// Opens the folder `below` (as listed), locks it, and reads and parses its description file.
// False after one line on standard error; `target` tells which file.
bool OpenTarget(const catdesc::Options& options, const catdesc::sys::Listing& listing,
                const std::string& below, catdesc::sys::DescriptionFolder& folder, Target& target) {
  const std::string shownFolder = catdesc::sys::JoinPath(options.folder, below);
  target.name =
      options.style.format == Format::Descript ? catdesc::kDescriptIon : catdesc::kFilesBbs;
  target.path = catdesc::sys::JoinPath(shownFolder, target.name);
  // Only a folder the listing walked: a file's path names no other.
  const auto listed = listing.folders.find(below);
  std::string error;
  if (listed == listing.folders.end()) {
    Complain("cannot open folder '" + shownFolder + "', nothing written to it: it was not listed");
    return false;
  }
  if (!folder.Open(options.folder, below, &listed->second, error)) {
    Complain("cannot open folder '" + shownFolder + "', nothing written to it: " + error);
    return false;
  }
  if (!folder.Lock(target.name, options.lockWait, error)) {
    Complain("cannot merge into '" + target.path + "', left as it is: " + error);
    return false;
  }
  const bool read = folder.Read(target.name, target.old, target.existed, error);
  target.path = catdesc::sys::JoinPath(shownFolder, target.name);
  if (!read) {
    Complain("cannot merge into '" + target.path + "', left as it is: " + error);
    return false;
  }
  if (!catdesc::ParseDescriptionFile(options.style.format, target.old, target.parsed, error)) {
    Complain("cannot merge into '" + target.path + "', left as it is: " + error);
    return false;
  }
  return true;
}

// Merges the descriptions into each folder's description file. False when one cannot be read,
// parsed or written; nothing is written unless every one of them could be read and parsed. Each
// folder is locked from the reading of its file to the renaming of the new one over it, so runs
// at the same time take turns and lose nothing of each other's.
bool WriteDescriptionFiles(const catdesc::Options& options, const std::vector<FolderFile>& files,
                           const catdesc::sys::Listing& listing,
                           const catdesc::DescribedNames& described) {
  std::map<std::string, std::vector<std::size_t>> byFolder;  // the files of each folder
  for (std::size_t i = 0; i < files.size(); ++i) {
    byFolder[files[i].folder].push_back(i);
  }
  // First every file is looked at, so that a file that cannot be merged stops all writing.
  for (const auto& [below, indexes] : byFolder) {
    catdesc::sys::DescriptionFolder folder;
    Target target;
    if (!OpenTarget(options, listing, below, folder, target)) {
      return false;
    }
  }
  bool good = true;
  for (const auto& [below, indexes] : byFolder) {
    catdesc::sys::DescriptionFolder folder;
    Target target;
    if (!OpenTarget(options, listing, below, folder, target)) {
      good = false;
      continue;
    }
    std::vector<catdesc::NewDescription> descriptions;
    catdesc::Described one;
    for (const std::size_t i : indexes) {
      if (described.IsDescribed(i) && catdesc::FitsDescriptionFile(files[i].name)) {
        described.Get(i, one);
        descriptions.push_back({files[i].name, catdesc::DescriptionLines(
                                                   options.style.format, files[i].name, one.result,
                                                   options.style, target.parsed.lineEnd)});
      }
    }
    catdesc::MergeCounts counts;
    const std::string merged =
        catdesc::MergeDescriptions(target.parsed, descriptions, options.replace, counts);
    if (merged == target.old && (target.existed || merged.empty())) {
      continue;  // nothing to add: the file stays as it is, not even rewritten
    }
    std::string error;
    if (!folder.Replace(merged, error)) {
      Complain("cannot write '" + target.path + "', left as it was: " + error);
      good = false;
      continue;
    }
    Complain(target.path + ": " + Count(counts.added, "description") + " added, " +
             std::to_string(counts.replaced) + " replaced, " + std::to_string(counts.kept) +
             " kept");
  }
  return good;
}

int Run(catdesc::Options options) {
  bool namesFromInput = false;
  for (const std::string& path : options.nameFiles) {
    std::string error;
    namesFromInput = namesFromInput || path == "-";
    if (!ReadNames(path, options.names, error)) {
      Complain(error);
      return kExitTrouble;
    }
  }
  // With --dir: the files' paths are the names reported, their names the names searched for.
  std::vector<FolderFile> files;
  catdesc::sys::Listing listing;
  std::vector<std::string> fileNames;  // with --dir, the names searched for
  if (!options.folder.empty()) {
    std::string error;
    if (!catdesc::sys::ListFolder(options.folder, options.recursive, listing, error)) {
      Complain(error);
      return kExitTrouble;
    }
    // What could not be looked at is said, and the exit status says a file was left out.
    for (const std::string& line : listing.leftOut) {
      Complain(line);
    }
    options.names.clear();
    for (const std::string& path : listing.files) {
      FolderFile file = SplitPath(path);
      if (!catdesc::IsDescriptionFileName(file.name)) {
        options.names.push_back(file.path);
        fileNames.push_back(file.name);
        files.push_back(std::move(file));
      }
    }
  } else if (options.names.empty()) {
    Complain("no names given");
    return kExitTrouble;
  }
  const bool terminal = catdesc::sys::IsTerminal(catdesc::sys::Stream::Input) &&
                        catdesc::sys::IsTerminal(catdesc::sys::Stream::Error);
  GuessMode mode = terminal && !namesFromInput ? GuessMode::Ask : GuessMode::Skip;
  if (options.guess) {
    mode = *options.guess;
  }
  if (mode == GuessMode::Ask && namesFromInput) {
    Complain("--guess=ask reads answers from standard input, which holds the names");
    return kExitTrouble;
  }

  // Each catalogue's pass reads the whole of it, through mapped views where that is faster here;
  // the parser copies what the pass holds, and reads blocks of its own for the rest.
  const bool guarded = catdesc::MappedViews::Guard();
  std::vector<std::unique_ptr<catdesc::OpenCatalogue>> catalogues;
  for (const std::string& path : options.catalogues) {
    auto catalogue = std::make_unique<catdesc::OpenCatalogue>();
    catalogue->path = path;
    catdesc::ReadWay way = options.read;
    if (way == catdesc::ReadWay::Auto) {
      way = catdesc::ChooseReadWay(path);
    }
    const bool mapped = way == catdesc::ReadWay::Map && guarded;
    host::FileError openError;
    if (!catalogue->pass.Open(path.c_str(), &openError, mapped ? &catalogue->views : nullptr) ||
        !catalogue->parse.Open(path.c_str(), &openError)) {
      Complain("cannot open catalogue '" + path + "': " + SystemReason(openError));
      return kExitTrouble;
    }
    // The pass and the parser must read one file: a catalogue replaced by a rename between
    // their opens would give entries of the new file at the old one's offsets.
    if (!catalogue->pass.SameFileAs(catalogue->parse)) {
      Complain("cannot open catalogue '" + path +
               "': another file took its name while it was opened; run again");
      return kExitTrouble;
    }
    catalogues.push_back(std::move(catalogue));
  }
  std::vector<catdesc::ReadFailure> failures;
  const catdesc::DescribedNames described = [&] {
    TerminalObserver observer(mode, catdesc::sys::IsTerminal(catdesc::sys::Stream::Error),
                              options.names, options.style);
    return catdesc::DescribeNames(observer, catalogues,
                                  options.folder.empty() ? options.names : fileNames, failures);
  }();
  for (const catdesc::ReadFailure& failure : failures) {
    Complain("cannot read catalogue '" + options.catalogues[failure.catalogue] + "': " +
             (failure.resized ? std::string("it changed size while it was read")
                              : SystemReason({static_cast<std::uint32_t>(failure.error)})));
  }
  bool all = true;
  for (std::size_t i = 0; i < described.size(); ++i) {
    all = all && described.IsDescribed(i);
  }
  int status = !failures.empty() || !listing.leftOut.empty() ? kExitTrouble
               : all                                         ? kExitAllDescribed
                                                             : kExitSomeNotDescribed;

  const catdesc::OutputStyle& style = options.style;
  const bool dosFormat = style.format == Format::Descript || style.format == Format::FilesBbs;
  catdesc::Described one;  // one name's record at a time, its buffers reused
  if (dosFormat) {
    LeftOut leftOut;
    for (std::size_t i = 0; i < described.size(); ++i) {
      leftOut.Count(files.empty() ? options.names[i] : files[i].name, described, i);
    }
    leftOut.Report();
  }
  if (options.write) {
    return WriteDescriptionFiles(options, files, listing, described) ? status : kExitTrouble;
  }
  std::string out = style.format == Format::Csv ? catdesc::CsvHeader() : "";
  std::vector<std::string> shownCatalogues;
  for (const std::string& path : options.catalogues) {
    shownCatalogues.push_back(catdesc::sys::ShownText(path));
  }
  // The records go out a chunk at a time, whole records in each: the output for a long list of
  // names held at once would be a large string, and each of its pages costs a fault when first
  // written.
  constexpr std::size_t kOutputChunk = std::size_t{64} << 10;
  const bool utf8 = dosFormat ? style.encodingGiven : !(style.format == Format::Text && style.raw);
  bool written = true;
  const auto send = [&out, &written, utf8](std::size_t atLeast) {
    if (written && out.size() >= atLeast) {
      written = catdesc::sys::WriteOutput(out, utf8);
      out.clear();
    }
  };
  for (std::size_t i = 0; i < described.size(); ++i) {
    if (!dosFormat) {
      described.Get(i, one);
      catdesc::AppendRecord(out, catdesc::sys::ShownText(options.names[i]), one, shownCatalogues,
                            style);
    } else if (described.IsDescribed(i) && catdesc::FitsDescriptionFile(options.names[i])) {
      described.Get(i, one);
      out += catdesc::DescriptionLines(style.format, options.names[i], one.result, style, "\r\n");
    }
    send(kOutputChunk);
  }
  send(0);
  if (!written || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    Complain(std::string("cannot write the output: ") + std::strerror(errno));
    return kExitTrouble;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  catdesc::Options options;
  std::string error;
  const catdesc::Parsed parsed = catdesc::ParseArguments(arguments, options, error);
  switch (parsed) {
    case catdesc::Parsed::Help:
    case catdesc::Parsed::Version: {
      const std::string text = parsed == catdesc::Parsed::Help
                                   ? std::string(catdesc::kHelpText)
                                   : "catdesc " + std::string(catdesc::kVersion) + "\n";
      // A full disk or a closed pipe is said, not taken for success.
      if (!catdesc::sys::WriteOutput(text, false) || std::fflush(stdout) != 0 ||
          std::ferror(stdout) != 0) {
        Complain(std::string("cannot write the output: ") + std::strerror(errno));
        return kExitTrouble;
      }
      return kExitAllDescribed;
    }
    case catdesc::Parsed::Error:
      Complain(error + " (see catdesc --help)");
      return kExitTrouble;
    case catdesc::Parsed::Run:
      break;
  }
  // Memory that cannot be had ends the run as any other trouble does, after every file of its own
  // has been cleaned up on the way out, and never as an abort.
  try {
    return Run(std::move(options));
  } catch (const std::bad_alloc&) {
    Complain("out of memory");
    return kExitTrouble;
  }
}
