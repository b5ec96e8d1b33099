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

// The line `line` (line end included) as one of the file's parts. False for a quoted name that
// does not end.
bool NameOf(std::string_view line, std::string& name) {
  std::string_view text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  name.clear();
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

}  // namespace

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
  const char lineBreak = file.lineEnd == "\r" ? '\r' : '\n';
  std::size_t lineNumber = 0;
  bool inEntry = false;  // FILES.BBS: the lines so far continue a file's description
  while (!bytes.empty()) {
    ++lineNumber;
    const std::size_t feed = bytes.find(lineBreak);
    const std::size_t length = feed == std::string_view::npos ? bytes.size() : feed + 1;
    const std::string_view line = bytes.substr(0, length);
    bytes.remove_prefix(length);
    std::string name;
    if (!NameOf(line, name)) {
      error =
          "line " + std::to_string(lineNumber) + ": a name in double quotes has no closing quote";
      return false;
    }
    const bool continuation = format == Format::FilesBbs && inEntry && IsBlank(line.front());
    if (continuation) {
      file.parts.back().bytes += line;
      continue;
    }
    inEntry = !name.empty();
    file.parts.push_back({name, std::string(line)});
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
  std::string out = file.head;
  for (const DescriptionFile::Part& part : file.parts) {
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
