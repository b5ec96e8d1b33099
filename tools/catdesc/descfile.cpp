#include "tools/catdesc/descfile.h"

#include <algorithm>
#include <map>

#include "host/ascii_case.h"

namespace catdesc {
namespace {

constexpr char kDosEndOfFile = '\x1A';

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The name of the file that `line` (line end included) describes, a part of the line; empty for
// a line describing none. False for a quoted name that does not end.
bool NameOf(std::string_view line, std::string_view& name) {
  std::string_view text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  name = {};
  if (text.empty() || IsBlank(text.front()) || text.front() == ';') {
    return true;  // not a file's line: empty, a continuation or text, or a comment
  }
  if (text.front() == '"') {
    const std::size_t close = text.find('"', 1);
    if (close == std::string_view::npos) {
      return false;
    }
    name = text.substr(1, close - 1);
    return true;
  }
  std::size_t end = 0;
  while (end < text.size() && !IsBlank(text[end])) {
    ++end;
  }
  name = text.substr(0, end);
  return true;
}

// One part of a description file: the lines of one file's description (its name set), or one
// other line (a comment, an empty line, text of the operator's own; name empty). Both are views
// of the file's text, line ends included.
struct Part {
  std::string_view name;
  std::string_view bytes;
};

// The parts of a description file's text, in order.
class Parts {
 public:
  explicit Parts(const DescriptionFile& file)
      : format_(file.format), rest_(file.text), lineBreak_(file.lineEnd == "\r" ? '\r' : '\n') {}

  // The next part; false at the end, or when a line cannot be taken apart (Broken).
  bool Next(Part& part) {
    if (rest_.empty()) {
      return false;
    }
    const std::string_view start = rest_;
    if (!NameOf(TakeLine(), part.name)) {
      broken_ = true;
      return false;
    }
    // In FILES.BBS the lines starting with blanks after a file's line continue its description.
    if (format_ == Format::FilesBbs && !part.name.empty()) {
      while (!rest_.empty() && IsBlank(rest_.front())) {
        TakeLine();
      }
    }
    part.bytes = start.substr(0, start.size() - rest_.size());
    return true;
  }
  bool Broken() const { return broken_; }
  std::size_t LineNumber() const { return lineNumber_; }  // of the last line taken

 private:
  std::string_view TakeLine() {
    ++lineNumber_;
    const std::size_t feed = rest_.find(lineBreak_);
    const std::size_t length = feed == std::string_view::npos ? rest_.size() : feed + 1;
    const std::string_view line = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return line;
  }

  Format format_;
  std::string_view rest_;  // the lines not yet taken
  char lineBreak_;
  std::size_t lineNumber_ = 0;
  bool broken_ = false;
};

}  // namespace

std::string InSeveralCases(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string reason =
      "the folder holds it " + std::to_string(names.size()) + " times in different case (";
  for (std::size_t i = 0; i < names.size(); ++i) {
    reason += (i > 0 ? ", " : "") + names[i];
  }
  return reason + "); keep one of them";
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    c = ascii::Upper(c);
  }
  return upper;
}

bool IsDescriptionFileName(std::string_view name) {
  const std::string upper = Upper(name);
  const std::string_view files[] = {kDescriptIon, kFilesBbs};
  return std::ranges::any_of(files, [&](std::string_view file) {
    const std::string unfinished = std::string(file) + Upper(kNewFileSuffix);
    return upper == file || upper == unfinished ||
           (upper.starts_with(unfinished) && upper[unfinished.size()] == '.');
  });
}

bool ParseDescriptionFile(Format format, std::string_view bytes, DescriptionFile& file,
                          std::string& error) {
  file = {};
  const std::size_t zero = bytes.find('\0');
  if (zero != std::string_view::npos) {
    error = "not a text file (a zero byte at offset " + std::to_string(zero) + ")";
    return false;
  }
  // A DOS end-of-file mark ends the text: whatever is added goes before it.
  const std::size_t mark = bytes.find(kDosEndOfFile);
  if (mark != std::string_view::npos) {
    file.tail = bytes.substr(mark);
    bytes = bytes.substr(0, mark);
  }
  // A byte-order mark is no part of the first name; it stays where it is.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (bytes.starts_with(kByteOrderMark)) {
    file.head = kByteOrderMark;
    bytes.remove_prefix(kByteOrderMark.size());
  }
  // The file's own line end, from its first line: CR-LF, LF, or CR alone (old Macintosh files).
  const std::size_t firstEnd = bytes.find_first_of("\r\n");
  if (firstEnd != std::string_view::npos) {
    file.lineEnd = bytes[firstEnd] == '\n'                                      ? "\n"
                   : firstEnd + 1 < bytes.size() && bytes[firstEnd + 1] == '\n' ? "\r\n"
                                                                                : "\r";
  }
  file.format = format;
  file.text = bytes;
  // Taken apart once here, so that a file that cannot be merged is refused before anything is
  // described; merging takes it apart again.
  Parts parts(file);
  Part part;
  while (parts.Next(part)) {
    // each part is only looked at
  }
  if (parts.Broken()) {
    error = "line " + std::to_string(parts.LineNumber()) +
            ": a name in double quotes has no closing quote";
    file = {};
    return false;
  }
  return true;
}

std::string MergeDescriptions(const DescriptionFile& file,
                              const std::vector<NewDescription>& descriptions, bool replace,
                              MergeCounts& counts) {
  counts = {};
  std::map<std::string, const NewDescription*> byName;
  for (const NewDescription& description : descriptions) {
    byName.try_emplace(Upper(description.name), &description);
  }
  std::size_t added = 0;
  for (const NewDescription& description : descriptions) {
    added += description.lines.size() + file.lineEnd.size();
  }
  std::string out;
  out.reserve(file.head.size() + file.text.size() + added + file.tail.size());
  out += file.head;
  Parts parts(file);
  for (Part part; parts.Next(part);) {
    const auto found = part.name.empty() ? byName.end() : byName.find(Upper(part.name));
    if (found == byName.end() || found->second == nullptr) {
      out += part.bytes;  // text, a file gone, or a second line for a file: as it was
      continue;
    }
    if (replace && part.bytes != found->second->lines) {
      out += found->second->lines;
      ++counts.replaced;
    } else {
      out += part.bytes;
      ++counts.kept;
    }
    found->second = nullptr;  // described now; a later line for it is left alone
  }
  for (const NewDescription& description : descriptions) {
    const auto at = byName.find(Upper(description.name));
    if (at->second != &description) {
      continue;  // described in the file already, or a name given twice
    }
    if (out.size() > file.head.size() && out.back() != file.lineEnd.back()) {
      out += file.lineEnd;  // the last line had no line end; the next one starts a line
    }
    out += description.lines;
    at->second = nullptr;
    ++counts.added;
  }
  return out + file.tail;
}

}  // namespace catdesc
