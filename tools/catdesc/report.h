// How catdesc writes what it found for a name: readable text, JSON, CSV, or the lines of the two
// description files that DOS file managers and bulletin-board software read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_scan.h"
#include "tools/catdesc/describe.h"
#include "tools/catdesc/encoding.h"

namespace catdesc {

enum class Format { Text, Json, Csv, Descript, FilesBbs };

// "text", "json", "csv", "descript", "filesbbs"; false for anything else.
bool FormatNamed(std::string_view name, Format& format);

struct OutputStyle {
  Format format = Format::Text;
  // Stored bytes as they are (carriage returns and line feeds included) instead of the texts
  // tidied as the host's StripLF tidies them. Text output then also leaves every byte undecoded.
  bool raw = false;
  Encoding encoding = Encoding::Cp437;
  // --encoding was given: the description-file formats are then written in UTF-8 too; without it
  // they keep the catalogue's own bytes.
  bool encodingGiven = false;
};

// The record for `name` (as given by the user) in the text, JSON or CSV format, ending with a
// line end. Text records end with an empty line, so that records are separated by one.
// `catalogues` are the paths searched, in order.
std::string FormatRecord(const std::string& name, const Described& described,
                         const std::vector<std::string>& catalogues, const OutputStyle& style);
// The same record appended to `out`.
void AppendRecord(std::string& out, const std::string& name, const Described& described,
                  const std::vector<std::string>& catalogues, const OutputStyle& style);

// `text` (a name or a path) with its control characters escaped (\n, \r, \t, \xHH), so that a
// name cannot start a line of its own or send commands to a terminal: for text output and
// messages.
std::string Escaped(std::string_view text);

// A stored text as text output shows it (tidied, decoded, no control character left; or as it is
// for raw output): for showing a catalogue's text on the terminal.
std::string Readable(const std::string& stored, const OutputStyle& style);

// The first line of CSV output.
std::string CsvHeader();

// "found", "guessed", "not-found"; "spaced", "compact", "headed", "guess".
const char* StatusName(batch::BatchStatus status);
const char* LayoutName(catalog::Layout layout);
// The status as reported: "read-error" when the name's catalogue could not be read.
const char* StatusName(const Described& described);

// --- the description files ---------------------------------------------------------------------

// Width of a FILES.BBS line, and the column its descriptions start in.
inline constexpr std::size_t kFilesBbsWidth = 79;
inline constexpr std::size_t kFilesBbsIndent = 13;

// A catalogue text as a description file holds it: tidied of line ends, other control characters
// (which could end or garble a DOS text file) made spaces, leading and trailing blanks trimmed;
// the catalogue's bytes, or UTF-8 when an encoding was given.
std::string DescriptionText(const std::string& stored, const OutputStyle& style);

// False for a name that a description file cannot hold: empty, or with a double quote or a
// control character in it.
bool FitsDescriptionFile(std::string_view name);

// The lines describing `name` (which FitsDescriptionFile) from a described result, each ended by
// `lineEnd`; the name in double quotes when it holds a blank or starts with ';'. DESCRIPT.ION: the
// name, a blank, the title (the abstract when the title is empty). FILES.BBS: the name and the
// title on one line, the abstract on continuation lines that start with blanks, no line wider than
// kFilesBbsWidth.
std::string DescriptionLines(Format format, const std::string& name,
                             const batch::BatchResult& result, const OutputStyle& style,
                             std::string_view lineEnd);

}  // namespace catdesc
