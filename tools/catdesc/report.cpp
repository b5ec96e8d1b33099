#include "tools/catdesc/report.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace catdesc {
namespace {

using batch::BatchResult;
using batch::BatchStatus;

// U+FFFD, shown in readable text for a control character that could upset a terminal.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// Eight bytes of text as one number, to test them all at once: a whole collection's texts are
// megabytes, nearly all of them printable characters, passed over eight at a time.
std::uint64_t EightBytes(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

constexpr std::uint64_t kEachByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// Whether any byte of `word` is below `limit` (at most 0x80). Exact for the question asked: a
// borrow can only start at a byte that is below the limit.
constexpr bool AnyBelow(std::uint64_t word, unsigned limit) {
  return ((word - kEachByte * limit) & ~word & kHighBits) != 0;
}

constexpr bool AnyEqual(std::uint64_t word, unsigned char byte) {
  return AnyBelow(word ^ (kEachByte * byte), 1);
}

// Whether every byte of `word` is a printable ASCII character (0x20 to 0x7E).
constexpr bool AllPrintable(std::uint64_t word) {
  return (word & kHighBits) == 0 && !AnyBelow(word, 0x20) && !AnyEqual(word, 0x7F);
}

// Where the first CR or LF of `text` is, or npos.
std::size_t FirstLineEnd(std::string_view text) {
  std::size_t at = 0;
  while (at + 8 <= text.size()) {
    const std::uint64_t word = EightBytes(text.data() + at);
    if (AnyEqual(word, '\r') || AnyEqual(word, '\n')) {
      break;
    }
    at += 8;
  }
  for (; at < text.size(); ++at) {
    if (IsLineEnd(text[at])) {
      return at;
    }
  }
  return std::string_view::npos;
}

// Hands `emit` a stored text as the output shows it tidied, a run at a time: tidied as a host's
// StripLF leaves the module's outputs (the text up to its first zero byte, line ends at its end
// dropped, and each CR-LF, CR or LF within it one space).
template <typename Emit>
void EmitTidied(const std::string& stored, Emit emit) {
  std::string_view text(stored.c_str());
  while (!text.empty() && IsLineEnd(text.back())) {
    text.remove_suffix(1);
  }
  for (std::size_t end = FirstLineEnd(text); end != std::string_view::npos;
       end = FirstLineEnd(text)) {
    emit(text.substr(0, end));
    emit(std::string_view(" "));
    text.remove_prefix(text.substr(end, 2) == "\r\n" ? end + 2 : end + 1);
  }
  emit(text);
}

// A stored text as the output shows it, before decoding: tidied (EmitTidied), unless raw output
// was asked for.
std::string Tidied(const std::string& stored, const OutputStyle& style) {
  if (style.raw) {
    return stored;
  }
  std::string tidy;
  EmitTidied(stored, [&tidy](std::string_view run) { tidy += run; });
  return tidy;
}

// How many of the first `size` bytes at `text` are printable ASCII characters (0x20 to 0x7E) in a
// row: most of a whole collection's megabytes of texts, passed over sixteen bytes at a time where
// the processor has SSE2 (every x86-64 one), eight at a time elsewhere.
std::size_t PrintableRun(const char* text, std::size_t size) {
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i belowSpace = _mm_set1_epi8(0x1F);
  const __m128i delete_ = _mm_set1_epi8(0x7F);
  for (; at + 16 <= size; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    // Compared as signed bytes: those of 0x80 and above are negative, below the space.
    const __m128i printable =
        _mm_and_si128(_mm_cmpgt_epi8(bytes, belowSpace), _mm_cmplt_epi8(bytes, delete_));
    const auto others = static_cast<unsigned>(~_mm_movemask_epi8(printable)) & 0xFFFFU;
    if (others != 0) {
      return at + static_cast<std::size_t>(std::countr_zero(others));
    }
  }
#endif
  while (at + 8 <= size && AllPrintable(EightBytes(text + at))) {
    at += 8;
  }
  while (at < size && static_cast<unsigned char>(text[at]) >= 0x20 &&
         static_cast<unsigned char>(text[at]) < 0x7F) {
    ++at;
  }
  return at;
}

// Appends the readable text: tidied as EmitTidied tidies it, then control characters other than
// the tab replaced, so that a catalogue cannot move the cursor or change colours, and the bytes of
// 0x80 and above decoded, those that decode to control characters (U+0080 to U+009F) replaced too.
// Raw output leaves the bytes alone. In one pass over the text, straight into the output: a list
// of many names makes tens of thousands of these, megabytes in all.
void AppendReadable(std::string& out, const std::string& stored, const OutputStyle& style) {
  if (style.raw) {
    out += stored;
    return;
  }
  const char* const text = stored.data();
  const std::size_t size = stored.size();
  std::size_t at = 0;
  while (at < size) {
    const std::size_t end = at + PrintableRun(text + at, size - at);
    out.append(text + at, end - at);
    if (end == size || text[end] == '\0') {
      return;  // the text ends at its first zero byte
    }
    const char c = text[end];
    at = end + 1;
    if (IsLineEnd(c)) {
      // Line ends at the end of the text are dropped; within it, each CR-LF, CR or LF is a space.
      std::size_t after = end;
      while (after < size && IsLineEnd(text[after])) {
        ++after;
      }
      if (after == size || text[after] == '\0') {
        return;
      }
      for (std::size_t lineEnd = end; lineEnd < after; ++lineEnd) {
        out += ' ';
        if (text[lineEnd] == '\r' && lineEnd + 1 < after && text[lineEnd + 1] == '\n') {
          ++lineEnd;
        }
      }
      at = after;
    } else if (c == '\t') {
      out += c;
    } else if (static_cast<unsigned char>(c) >= 0x80 && !DecodesToControl(c, style.encoding)) {
      AppendUtf8(out, std::string_view(&c, 1), style.encoding);
    } else {
      out += kReplacement;
    }
  }
}

// The two-character escape that JSON strings and our own lines both give a line feed, a carriage
// return and a tab; null for any other byte.
const char* ShortEscape(char c) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

void AppendJsonString(std::string& out, std::string_view utf8) {
  out.push_back('"');
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (const char* escape = ShortEscape(c)) {
      out += escape;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// A catalogue text as a JSON string: tidied unless raw, always decoded.
void AppendJsonText(std::string& out, const std::string& stored, const OutputStyle& style) {
  std::string decoded;
  AppendUtf8(decoded, Tidied(stored, style), style.encoding);
  AppendJsonString(out, decoded);
}

// A name is the user's text: kept when it is UTF-8 already, else read like the catalogue.
std::string NameAsUtf8(const std::string& name, const OutputStyle& style) {
  if (IsUtf8(name)) {
    return name;
  }
  std::string decoded;
  AppendUtf8(decoded, name, style.encoding);
  return decoded;
}

std::string JsonCatalogue(const std::vector<std::string>& catalogues, std::size_t index,
                          const OutputStyle& style) {
  std::string out;
  AppendJsonString(out, NameAsUtf8(catalogues[index], style));
  return out;
}

std::string Json(const std::string& name, const Described& described,
                 const std::vector<std::string>& catalogues, const OutputStyle& style) {
  const BatchResult& result = described.result;
  const bool several = catalogues.size() > 1;
  std::string out = R"({"name":)";
  AppendJsonString(out, NameAsUtf8(name, style));
  out += R"(,"status":")";
  out += StatusName(described);
  out += R"(","catalog":)";
  out += IsDescribed(described) || described.readError
             ? JsonCatalogue(catalogues, described.catalogue, style)
             : "null";
  if (result.status == BatchStatus::NotFound) {
    out += R"(,"layout":null,"offset":null,"title":null,"keywords":null,"abstract":null)";
  } else {
    out += R"(,"layout":")";
    out += LayoutName(result.layout);
    out += R"(","offset":)" + std::to_string(result.entryStart) + R"(,"title":)";
    AppendJsonText(out, result.title, style);
    out += R"(,"keywords":)";
    AppendJsonText(out, result.keywords, style);
    out += R"(,"abstract":)";
    AppendJsonText(out, result.abstract, style);
  }
  // With several catalogues each note says which one it is from.
  out += R"(,"unknown_formats":[)";
  bool first = true;
  for (const CatalogueNotes& notes : described.notes) {
    for (const std::uint64_t start : notes.unknownFormats) {
      out += first ? "" : ",";
      first = false;
      if (several) {
        out += R"({"catalog":)" + JsonCatalogue(catalogues, notes.catalogue, style) +
               R"(,"offset":)" + std::to_string(start) + "}";
      } else {
        out += std::to_string(start);
      }
    }
  }
  out += R"(],"passed_over":[)";
  first = true;
  for (const CatalogueNotes& notes : described.notes) {
    for (const batch::PassedGuess& guess : notes.passedOver) {
      out += first ? "{" : ",{";
      first = false;
      if (several) {
        out += R"("catalog":)" + JsonCatalogue(catalogues, notes.catalogue, style) + ",";
      }
      out += R"("offset":)" + std::to_string(guess.start) + R"(,"title":)";
      AppendJsonText(out, guess.title, style);
      out += '}';
    }
  }
  out += "]}\n";
  return out;
}

// Appends `text` as Escaped gives it. A terminal takes as control characters the bytes below
// 0x20 and 0x7F, and also the C1 controls: on an 8-bit terminal a byte of 0x80 to 0x9F (0x9B
// starts an escape sequence there), on a UTF-8 one the characters U+0080 to U+009F. Those are
// escaped byte by byte; the other bytes of 0x80 and above, characters in UTF-8 or not, stay.
void AppendEscaped(std::string& out, std::string_view text) {
  const auto printable = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F;
  };
  if (std::all_of(text.begin(), text.end(), printable)) {
    out += text;
    return;
  }
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (printable(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (byte >= 0x80) {
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      const std::string_view character = text.substr(i, length);
      const bool c1 =
          byte == 0xC2 && character.size() == 2 && static_cast<unsigned char>(character[1]) < 0xA0;
      if (length > 1 && character.size() == length && IsUtf8(character) && !c1) {
        out += character;
        i += length;
        continue;
      }
      if (byte >= 0xA0 && !c1) {
        out.push_back(c);
        ++i;
        continue;
      }
    }
    if (const char* escape = ShortEscape(c)) {
      out += escape;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
    ++i;
  }
}

// Appends the text record to `out`, piece by piece: a list of many names writes tens of
// thousands of records into one output buffer.
void AppendText(std::string& out, const std::string& name, const Described& described,
                const std::vector<std::string>& catalogues, const OutputStyle& style) {
  const BatchResult& result = described.result;
  out += "name: ";
  AppendEscaped(out, name);
  out += "\nstatus: ";
  out += StatusName(described);
  out += '\n';
  if (IsDescribed(described) || described.readError) {
    out += "catalog: ";
    AppendEscaped(out, catalogues[described.catalogue]);
    out += '\n';
  }
  if (result.status != BatchStatus::NotFound) {
    out += "layout: ";
    out += LayoutName(result.layout);
    out += "\noffset: ";
    out += std::to_string(result.entryStart);
    out += "\ntitle: ";
    AppendReadable(out, result.title, style);
    out += "\nkeywords: ";
    AppendReadable(out, result.keywords, style);
    out += "\nabstract: ";
    AppendReadable(out, result.abstract, style);
    out += '\n';
  }
  // With several catalogues the notes of each come after a line naming it.
  for (const CatalogueNotes& notes : described.notes) {
    if (catalogues.size() > 1) {
      out += "searched: " + Escaped(catalogues[notes.catalogue]) + "\n";
    }
    for (const std::uint64_t start : notes.unknownFormats) {
      out += "unknown format: " + std::to_string(start) + "\n";
    }
    for (const batch::PassedGuess& guess : notes.passedOver) {
      out +=
          "passed over: " + std::to_string(guess.start) + " " + Readable(guess.title, style) + "\n";
    }
  }
  out += '\n';
}

// A CSV field (RFC 4180): in double quotes, doubled inside, when it holds a comma, a quote, a line
// break or a blank at either end; as it is otherwise.
void AppendCsvField(std::string& out, std::string_view field) {
  const bool quote = std::any_of(field.begin(), field.end(),
                                 [](char c) { return c == ',' || c == '"' || IsLineEnd(c); }) ||
                     (!field.empty() && (field.front() == ' ' || field.back() == ' '));
  if (!quote) {
    out += field;
    return;
  }
  out.push_back('"');
  for (const char c : field) {
    if (c == '"') {
      out.push_back('"');
    }
    out.push_back(c);
  }
  out.push_back('"');
}

// A catalogue text as a CSV field: tidied unless raw, decoded to UTF-8.
std::string CsvText(const std::string& stored, const OutputStyle& style) {
  std::string decoded;
  AppendUtf8(decoded, Tidied(stored, style), style.encoding);
  return decoded;
}

std::string Csv(const std::string& name, const Described& described,
                const std::vector<std::string>& catalogues, const OutputStyle& style) {
  const BatchResult& result = described.result;
  const bool found = result.status != BatchStatus::NotFound;
  const std::vector<std::string> fields = {
      NameAsUtf8(name, style),
      StatusName(described),
      IsDescribed(described) || described.readError
          ? NameAsUtf8(catalogues[described.catalogue], style)
          : "",
      found ? LayoutName(result.layout) : "",
      found ? std::to_string(result.entryStart) : "",
      found ? CsvText(result.title, style) : "",
      found ? CsvText(result.keywords, style) : "",
      found ? CsvText(result.abstract, style) : "",
  };
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    AppendCsvField(out, fields[i]);
  }
  out += "\r\n";
  return out;
}

// Columns of a text as a terminal or a DOS viewer shows it: bytes in a code page, characters in
// UTF-8.
std::size_t Columns(std::string_view text, bool utf8) {
  if (!utf8) {
    return text.size();
  }
  std::size_t columns = 0;
  for (const char c : text) {
    columns += (static_cast<unsigned char>(c) & 0xC0U) == 0x80U ? 0 : 1;
  }
  return columns;
}

// The longest start of `word` (bytes, or whole UTF-8 characters) that takes at most `columns`.
std::size_t FittingPrefix(std::string_view word, std::size_t columns, bool utf8) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < word.size()) {
    std::size_t next = i + 1;
    while (utf8 && next < word.size() &&
           (static_cast<unsigned char>(word[next]) & 0xC0U) == 0x80U) {
      ++next;
    }
    if (used + 1 > columns) {
      break;
    }
    ++used;
    i = next;
  }
  return i;
}

// Breaks `text` (blanks between words) into lines of at most `width` columns, the first of them
// only `firstWidth` wide. A word wider than a line is cut; a word that fits a line but not the
// first starts the second, and the first is left empty.
std::vector<std::string> Fold(std::string_view text, std::size_t firstWidth, std::size_t width,
                              bool utf8) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t room = firstWidth;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    const std::size_t end = std::min(text.find(' ', at), text.size());
    std::string_view word = text.substr(at, end - at);
    at = end;
    while (!word.empty()) {
      const std::size_t used = Columns(line, utf8);
      const std::size_t need = (line.empty() ? 0 : 1) + Columns(word, utf8);
      if (used + need <= room) {
        line += line.empty() ? "" : " ";
        line += word;
        break;
      }
      if (!line.empty()) {
        lines.push_back(line);
        line.clear();
        room = width;
        continue;
      }
      // A word that fits a whole line but not the room left on the first: it starts the next line,
      // and the first stays empty.
      if (room < width && Columns(word, utf8) <= width) {
        lines.emplace_back();
        room = width;
        continue;
      }
      // A word wider than a whole line: as much of it as fits, the rest on the next line.
      const std::size_t cut = std::max<std::size_t>(FittingPrefix(word, room, utf8), 1);
      lines.emplace_back(word.substr(0, cut));
      word.remove_prefix(cut);
      room = width;
    }
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::string Readable(const std::string& stored, const OutputStyle& style) {
  std::string out;
  AppendReadable(out, stored, style);
  return out;
}

std::string Escaped(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

const char* StatusName(BatchStatus status) {
  switch (status) {
    case BatchStatus::Found:
      return "found";
    case BatchStatus::Guessed:
      return "guessed";
    case BatchStatus::NotFound:
      break;
  }
  return "not-found";
}

const char* LayoutName(catalog::Layout layout) {
  switch (layout) {
    case catalog::Layout::Spaced:
      return "spaced";
    case catalog::Layout::Compact:
      return "compact";
    case catalog::Layout::Headed:
      return "headed";
    case catalog::Layout::Guess:
      break;
  }
  return "guess";
}

const char* StatusName(const Described& described) {
  return described.readError ? "read-error" : StatusName(described.result.status);
}

bool FormatNamed(std::string_view name, Format& format) {
  static constexpr std::pair<std::string_view, Format> kFormats[] = {
      {"text", Format::Text},         {"json", Format::Json},         {"csv", Format::Csv},
      {"descript", Format::Descript}, {"filesbbs", Format::FilesBbs},
  };
  for (const auto& [known, value] : kFormats) {
    if (name == known) {
      format = value;
      return true;
    }
  }
  return false;
}

std::string CsvHeader() {
  return "name,status,catalog,layout,offset,title,keywords,abstract\r\n";
}

void AppendRecord(std::string& out, const std::string& name, const Described& described,
                  const std::vector<std::string>& catalogues, const OutputStyle& style) {
  switch (style.format) {
    case Format::Json:
      out += Json(name, described, catalogues, style);
      return;
    case Format::Csv:
      out += Csv(name, described, catalogues, style);
      return;
    case Format::Text:
    case Format::Descript:
    case Format::FilesBbs:
      break;
  }
  AppendText(out, name, described, catalogues, style);
}

std::string FormatRecord(const std::string& name, const Described& described,
                         const std::vector<std::string>& catalogues, const OutputStyle& style) {
  std::string out;
  AppendRecord(out, name, described, catalogues, style);
  return out;
}

std::string DescriptionText(const std::string& stored, const OutputStyle& style) {
  std::string text = Tidied(stored, OutputStyle{});
  // Decoded, the code page's bytes become characters, and those that become control characters
  // are control characters as much as the bytes below 0x20.
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F ||
        (style.encodingGiven && DecodesToControl(c, style.encoding))) {
      c = ' ';
    }
  }
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    return {};
  }
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (!style.encodingGiven) {
    return text;
  }
  std::string decoded;
  AppendUtf8(decoded, text, style.encoding);
  return decoded;
}

bool FitsDescriptionFile(std::string_view name) {
  return !name.empty() && std::ranges::none_of(name, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '"';
  });
}

std::string DescriptionLines(Format format, const std::string& name,
                             const batch::BatchResult& result, const OutputStyle& style,
                             std::string_view lineEnd) {
  const std::string title = DescriptionText(result.title, style);
  const std::string abstract = DescriptionText(result.abstract, style);
  // A name holding a blank, or starting with the ';' of a comment line, is written in double
  // quotes, which both formats take; so it reads back as the same name.
  const bool quoted = name.find(' ') != std::string::npos || name.front() == ';';
  const std::string shown = quoted ? "\"" + name + "\"" : name;
  std::string out = shown;
  if (format == Format::Descript) {
    const std::string& description = title.empty() ? abstract : title;
    out += description.empty() ? "" : " " + description;
    out += lineEnd;
    return out;
  }
  // FILES.BBS: the name, padded so that descriptions line up for short names; the title after
  // it, and the abstract from a fresh line on, each folded into continuation lines.
  const bool utf8 = style.encodingGiven;
  std::size_t used = Columns(shown, utf8);
  const std::string indent(kFilesBbsIndent, ' ');
  if (used < kFilesBbsIndent) {
    out.append(kFilesBbsIndent - used, ' ');
    used = kFilesBbsIndent;
  } else {
    out += ' ';
    ++used;
  }
  const std::size_t width = kFilesBbsWidth - kFilesBbsIndent;
  // A name too long to leave room for a word on its line has its description below it.
  const bool roomOnNameLine = used + 1 < kFilesBbsWidth;
  const std::size_t firstWidth = roomOnNameLine ? kFilesBbsWidth - used : width;
  std::vector<std::string> lines = Fold(title, firstWidth, width, utf8);
  const std::vector<std::string> more =
      Fold(abstract, lines.empty() ? firstWidth : width, width, utf8);
  lines.insert(lines.end(), more.begin(), more.end());
  // An empty first line: the first word did not fit beside the name.
  const bool onNameLine = roomOnNameLine && !lines.empty() && !lines.front().empty();
  if (!lines.empty() && lines.front().empty()) {
    lines.erase(lines.begin());
  }
  if (!onNameLine) {
    out = shown + std::string(lineEnd);  // the name alone, without the padding
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += i == 0 && onNameLine ? "" : indent;
    out += lines[i];
    out += lineEnd;
  }
  return out;
}

}  // namespace catdesc
