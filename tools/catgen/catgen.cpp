/*
 * Builds a catalogue from a seed, with the same bytes for the same options. Generate wraps a
 * Writer whose Run writes a three-line header, then adds randomly chosen entries until the written
 * and buffered bytes reach options.size, then one spaced entry per planted name. Every layout
 * draws all its choices from one Random seeded with options.seed, so the order of draws fixes the
 * output, and moving or adding a draw changes every byte after it. Lines collect in a buffer that
 * Flush hands to the sink's write callback. Each entry reports its name and starting offset to the
 * optional entry callback before its first line is buffered.
 */
#include "tools/catgen/catgen.h"

#include <array>
#include <cstdio>

#include "host/ascii_case.h"
#include "tools/catgen/random.h"

namespace catgen {
namespace {

// Pick takes Next() % size, so adding or removing a word changes which words every seed produces.
constexpr std::array<std::string_view, 98> kWords = {
    "the",     "a",         "and",      "for",     "with",     "of",       "to",       "in",
    "on",      "by",        "from",     "or",      "all",      "any",      "program",  "utility",
    "game",    "shareware", "freeware", "version", "printer",  "screen",   "mouse",    "keyboard",
    "disk",    "files",     "archive",  "menu",    "colour",   "graphics", "sound",    "music",
    "editor",  "text",      "database", "records", "reports",  "prints",   "shows",    "reads",
    "writes",  "converts",  "tables",   "charts",  "maps",     "letters",  "numbers",  "dates",
    "time",    "clock",     "calendar", "address", "book",     "recipes",  "garden",   "chess",
    "cards",   "puzzle",    "maze",     "space",   "stars",    "planets",  "tides",    "boats",
    "trains",  "aircraft",  "weather",  "modem",   "terminal", "upload",   "download", "library",
    "catalog", "index",     "search",   "sort",    "fast",     "small",    "simple",   "complete",
    "full",    "source",    "included", "needs",   "VGA",      "EGA",      "CGA",      "Hercules",
    "DOS",     "Windows",   "OS/2",     "memory",  "640K",     "hard",     "drive",    "register",
    "author",  "update"};

constexpr std::array<std::string_view, 8> kExtensions = {"ZIP", "ARJ", "LZH", "EXE",
                                                         "TXT", "GIF", "ARC", "PAK"};
constexpr std::array<std::string_view, 12> kPeople = {
    "Nora Quist", "Sam Ostrander",   "Ivo Kettering", "Ruth Penhallow", "Ada Morrow", "Lev Brandt",
    "Mina Osei",  "Tom Fairweather", "Jo Calloway",   "Pia Lindqvist",  "Hal Strand", "Uma Rao"};

// Holds the options and sink by reference, so both must outlive it; Generate makes sure of this by
// running a temporary Writer.
class Writer {
 public:
  Writer(const Options& options, const Sink& sink)
      : options_(options), sink_(sink), random_(options.seed), eol_(options.crlf ? "\r\n" : "\n") {}

  std::uint64_t Run() {
    Line("Synthetic File Library - catalogue capture, seed " + std::to_string(options_.seed));
    Line("Each entry lists the file, its size and upload count, then its description.");
    Line("");
    // The test uses written plus buffered bytes, so the loop stops only after the first entry that
    // reaches size, and at least size bytes are written. A size of 0 still writes the header and
    // the planted entries.
    while (written_ + buffer_.size() < options_.size) {
      Entry();
    }
    // Planted names never get into recent_, because only Entry calls Remember. Random names are
    // also redrawn to avoid them, so no See also can mention them.
    for (const std::string& name : options_.planted) {
      Spaced(name);
    }
    // Sends whatever is left below the 1 MiB threshold, so written_ ends equal to every byte
    // handed to the sink.
    Flush();
    return written_;
  }

 private:
  void Line(std::string_view text) {
    buffer_.append(text);
    buffer_.append(eol_);
    // Flushing only at a line end means every piece the sink receives ends on a line boundary.
    if (buffer_.size() >= (1u << 20)) {
      Flush();
    }
  }
  void Flush() {
    if (!buffer_.empty()) {
      sink_.write(buffer_);
      written_ += buffer_.size();
      buffer_.clear();
    }
  }
  // Position of the next byte in the whole catalogue, counting unflushed bytes; used both as an
  // entry's offset and as the loop bound in Run.
  std::uint64_t Offset() const { return written_ + buffer_.size(); }

  std::string NewName() {
    if (!options_.series.empty()) {
      char number[16];
      // The counter is incremented first, so the first name is 0000001. The modulo keeps seven
      // digits, and the number wraps to 0000000 after 9999999.
      std::snprintf(number, sizeof number, "%07u", static_cast<unsigned>(++serial_ % 10000000));
      return options_.series + number + ".ZIP";
    }
    // Redraws until the name differs from every planted name.
    for (;;) {
      std::string name;
      const unsigned length = random_.Between(5, 8);
      for (unsigned i = 0; i < length; ++i) {
        const unsigned k = random_.Between(0, 35);
        // k from 0 to 25 maps to A to Z and 26 to 35 maps to 0 to 9; for example, k = 30 gives
        // '4'.
        name += static_cast<char>(k < 26 ? 'A' + k : '0' + (k - 26));
      }
      name += '.';
      name += random_.Pick(kExtensions);
      bool planted = false;
      for (const std::string& p : options_.planted) {
        planted = planted || p == name;
      }
      if (!planted) {
        return name;
      }
    }
  }

  // Joins count words with single spaces; a count of 0 gives an empty string. Capitalising raises
  // only each word's first letter, so "the disk" becomes "The Disk".
  std::string Words(unsigned count, bool capitalise) {
    std::string out;
    for (unsigned i = 0; i < count; ++i) {
      if (i > 0) {
        out += ' ';
      }
      std::string word(random_.Pick(kWords));
      if (capitalise) {
        word[0] = ascii::Upper(word[0]);
      }
      out += word;
    }
    return out;
  }

  // Days stop at 28 so that every day-month pair is a real date; years run from 88 to 99.
  std::string Date() {
    char text[16];
    std::snprintf(text, sizeof text, "%02u-%02u-%02u", random_.Between(1, 28),
                  random_.Between(1, 12), random_.Between(88, 99));
    return text;
  }

  // Abstract lines: mostly wrapped near 70 columns, now and then one long unwrapped paragraph, now
  // and then a mention of another entry's name.
  void Abstract() {
    // One abstract in ten may run to 24 lines; the rest have at most 6.
    const unsigned lines = random_.Between(1, random_.Chance(10) ? 24 : 6);
    for (unsigned i = 0; i < lines; ++i) {
      // About 8 lines in a hundred hold 40 to 120 words on one line; only the first line is
      // title-cased.
      std::string text =
          Words(random_.Chance(8) ? random_.Between(40, 120) : random_.Between(8, 12), i == 0);
      // Chance is drawn before the emptiness test, so the random sequence is the same whether or
      // not recent_ is empty.
      if (random_.Chance(15) && !recent_.empty()) {
        text +=
            " See also " + recent_[static_cast<std::size_t>(random_.Next() % recent_.size())] + ".";
      }
      if (random_.Chance(5)) {
        Line("");
      }
      Line(text);
    }
  }

  // Keeps at most 64 names for mentions. Once it is full, a random slot is overwritten, so an old
  // name can survive for a long time.
  void Remember(const std::string& name) {
    if (recent_.size() < 64) {
      recent_.push_back(name);
    } else {
      recent_[static_cast<std::size_t>(random_.Next() % recent_.size())] = name;
    }
  }

  // Spaced and compact layouts share these lines; the spaced layout adds a blank line after the
  // size line and after the keywords.
  void Bracketed(const std::string& name, bool spaced) {
    // The offset is taken before the name is buffered, so it points at the entry's first byte.
    if (sink_.entry) {
      sink_.entry(name, Offset());
    }
    Line(name);
    char size[96];
    std::snprintf(size, sizeof size, "Bytes: %7u  Count: %4u  Uploaded: %s",
                  random_.Between(1000, 2000000), random_.Between(0, 999), Date().c_str());
    Line(Again(name) + size);
    if (spaced) {
      Line("");
    }
    Line("Title:   " + Words(random_.Between(3, 9), true));
    std::string keywords = "Keywords:";
    for (unsigned i = random_.Between(2, 6); i > 0; --i) {
      std::string word(random_.Pick(kWords));
      ascii::UpperInPlace(word.data());
      keywords += ' ' + word;
    }
    Line(keywords);
    if (spaced) {
      Line("");
    }
    Abstract();
    Line("[" + std::to_string(random_.Between(1, 9999)) + "] Uploaded by " +
         std::string(random_.Pick(kPeople)));
    Line("");
  }
  void Spaced(const std::string& name) { Bracketed(name, true); }

  // Headed layout: name, an indented size and date line, title, author, a Needs line half the
  // time, the word Abstract, the abstract itself, and a dashed rule of 20 to 72 characters.
  void Headed(const std::string& name) {
    if (sink_.entry) {
      sink_.entry(name, Offset());
    }
    Line(name);
    Line("   " + Again(name) + std::to_string(random_.Between(1000, 2000000)) + " bytes  " +
         Date());
    Line(Words(random_.Between(3, 8), true));
    Line("Author: " + std::string(random_.Pick(kPeople)));
    if (random_.Chance(50)) {
      Line("Needs: " + Words(random_.Between(1, 4), false));
    }
    Line("Abstract");
    Abstract();
    Line(std::string(random_.Between(20, 72), '-'));
    Line("");
  }

  // Single-line entry: the name padded to 12 columns, then size, date and time, then the title.
  void TitleOnly(const std::string& name) {
    if (sink_.entry) {
      sink_.entry(name, Offset());
    }
    char head[64];
    std::snprintf(head, sizeof head, "%-12s %7u  %s  %02u:%02u  ", name.c_str(),
                  random_.Between(1000, 2000000), Date().c_str(), random_.Between(0, 23),
                  random_.Between(0, 59));
    Line(head + Again(name) + Words(random_.Between(3, 10), true));
  }

  // A series library writes each entry's name a second time in its header.
  std::string Again(const std::string& name) const {
    return options_.series.empty() ? std::string() : name + "  ";
  }

  // Layout odds out of 100: 35 spaced, 30 compact, 20 headed and 15 title-only; 30 percent of
  // title-only lines are followed by a blank line. The name is remembered only after its entry is
  // written, so abstracts mention earlier entries.
  void Entry() {
    const std::string name = NewName();
    const unsigned kind = random_.Between(1, 100);
    if (kind <= 35) {
      Spaced(name);
    } else if (kind <= 65) {
      Bracketed(name, false);
    } else if (kind <= 85) {
      Headed(name);
    } else {
      TitleOnly(name);
      if (random_.Chance(30)) {
        Line("");
      }
    }
    Remember(name);
  }

  const Options& options_;
  const Sink& sink_;
  Random random_;
  std::string_view eol_;
  std::string buffer_;
  // Bytes already handed to the sink.
  std::uint64_t written_ = 0;
  std::vector<std::string> recent_;
  unsigned serial_ = 0;  // the last running number of a series
};

}  // namespace

std::uint64_t Generate(const Options& options, const Sink& sink) {
  return Writer(options, sink).Run();
}

std::string GenerateString(const Options& options) {
  std::string out;
  // The empty entry callback means no entry offsets are reported.
  Generate(options, Sink{[&](std::string_view bytes) { out.append(bytes); }, {}});
  return out;
}

}  // namespace catgen
