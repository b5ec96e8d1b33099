// The description files that file managers and bulletin-board software read, as catdesc merges
// into them: DESCRIPT.ION (a line a file: the name, a blank, the description; a name holding
// blanks in double quotes) and FILES.BBS (the name at the start of a line and the description
// after it; lines starting with blanks continue the description above).
//
// Merging keeps every byte it does not have to change: lines it does not understand, lines of
// files that are gone, comments, line ends, the code page, a DOS end-of-file mark.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/catdesc/report.h"

namespace catdesc {

// The file names catdesc writes and recognises (in any case).
inline constexpr std::string_view kDescriptIon = "DESCRIPT.ION";
inline constexpr std::string_view kFilesBbs = "FILES.BBS";
// What the file being written is called beside the old one until it is renamed over it: the
// description file's name, this, a dot and a part made new for each file.
inline constexpr std::string_view kNewFileSuffix = ".catdesc-new";

// True for the description files and catdesc's unfinished ones (NAME.catdesc-new, with or without
// a further dot and anything after it): never names to describe.
bool IsDescriptionFileName(std::string_view name);

// `text` with the letters a to z upper-cased: how description-file names are compared, as the
// systems they come from compare them.
std::string Upper(std::string_view text);

// Why a folder holding its description file under several of `names` (the same name in different
// cases) is refused, the names in byte order: which one a reader of the folder takes is its own
// affair, and in a folder others write into, one may be an uploader's, planted to take the
// keeper's lines.
std::string InSeveralCases(std::vector<std::string> names);

// A description file taken apart only as far as merging needs: its lines are kept as they stand
// and walked again to merge, so that a file of many short lines costs no more than its bytes.
struct DescriptionFile {
  Format format = Format::Descript;
  std::string text;              // the lines, line ends included, between head and tail
  std::string head;              // a UTF-8 byte-order mark starting the file, kept first
  std::string lineEnd = "\r\n";  // that of the file's first line (CR-LF, LF or CR); CR-LF if none
  std::string tail;              // a DOS end-of-file mark (Ctrl-Z) ending the file, kept last
};

// Reads a description file in `format` (Descript or FilesBbs). False with a one-line reason when
// it cannot be taken apart safely (a zero byte, a quoted name without its closing quote).
bool ParseDescriptionFile(Format format, std::string_view bytes, DescriptionFile& file,
                          std::string& error);

// A file's description to merge: `lines` are its lines, each ended with the file's line end.
struct NewDescription {
  std::string name;
  std::string lines;
};

struct MergeCounts {
  std::size_t added = 0;
  std::size_t kept = 0;      // there already and left alone
  std::size_t replaced = 0;  // there already and replaced (--replace)
};

// The file with `descriptions` merged in: a file described already keeps its description unless
// `replace`; the others are added at the end, in the order given. Names compare ignoring the case
// of a to z, as DOS compares them.
std::string MergeDescriptions(const DescriptionFile& file,
                              const std::vector<NewDescription>& descriptions, bool replace,
                              MergeCounts& counts);

}  // namespace catdesc
