// catdesc's own parts: the code pages, its command line, its records and formats, several
// catalogues and a catalogue that fails part-way, and the merging of description files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/platform.h"
#include "tests/support/faulty_reads.h"
#include "tests/support/temp_file.h"
#include "tools/catdesc/descfile.h"
#include "tools/catdesc/describe.h"
#include "tools/catdesc/encoding.h"
#include "tools/catdesc/options.h"
#include "tools/catdesc/report.h"
#include "tools/catdesc/system.h"

namespace {

using catdesc::Encoding;

std::string Decoded(std::string_view bytes, Encoding encoding) {
  std::string out;
  catdesc::AppendUtf8(out, bytes, encoding);
  return out;
}

// Each of the three code pages is walked over every byte but zero. Every decode must be
// well-formed UTF-8. A byte below 0x80 must come back as exactly one byte, and a byte of 0x80 or
// above must not come back as a single byte. So plain ASCII passes through unchanged and a high
// byte is never copied raw.
TEST(Encoding, DecodesEveryByteToOneWellFormedCharacter) {
  for (const Encoding encoding : {Encoding::Cp437, Encoding::Cp1252, Encoding::Latin1}) {
    for (int byte = 1; byte < 256; ++byte) {
      const std::string one = Decoded(std::string(1, static_cast<char>(byte)), encoding);
      EXPECT_TRUE(catdesc::IsUtf8(one)) << byte;
      // Both sides of the comparison are booleans, so this catches an ASCII byte that grows and a
      // high byte that stays one byte.
      EXPECT_EQ(one.size() == 1, byte < 0x80) << byte;
    }
  }
}

// Each case pairs a byte string with the UTF-8 text one code page must give for it. The last case
// shows that AppendUtf8 itself leaves plain text and CR-LF untouched, so line-end tidying belongs
// to the formatting code and not to decoding.
TEST(Encoding, KnownCharacters) {
  struct Case {
    Encoding encoding;
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Encoding::Cp437, "\x80\x9E\xB0\xC9\xE1\xFA\xFF",
       "\u00C7\u20A7\u2591\u2554\u00DF\u00B7\u00A0"},
      {Encoding::Cp1252, "\x80\x81\x8D\x99\x9F\xA0\xE9",
       "\u20AC\u0081\u008D\u2122\u0178\u00A0\u00E9"},
      {Encoding::Latin1, "\x80\x9F\xE9\xFF", "\u0080\u009F\u00E9\u00FF"},
      {Encoding::Cp437, "plain text\r\n", "plain text\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decoded(c.bytes, c.encoding), c.text);
  }
}

// EncodingNamed matches the three names whatever their case. A name outside those three gives
// nullopt rather than falling back to a default code page, which is what lets ParseArguments
// refuse --encoding=utf8.
TEST(Encoding, NamesIgnoreCase) {
  EXPECT_EQ(catdesc::EncodingNamed("CP437"), Encoding::Cp437);
  EXPECT_EQ(catdesc::EncodingNamed("cp1252"), Encoding::Cp1252);
  EXPECT_EQ(catdesc::EncodingNamed("Latin1"), Encoding::Latin1);
  EXPECT_EQ(catdesc::EncodingNamed("utf8"), std::nullopt);
  EXPECT_EQ(catdesc::EncodingNamed(""), std::nullopt);
}

TEST(Encoding, RecognisesWellFormedUtf8) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"ascii", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"caf\xE9", false},           // a Latin-1 byte
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"\x80", false},              // a lone continuation byte
  };
  // PrintToString escapes the bytes, so a failing case shows which byte sequence was judged
  // wrongly.
  for (const auto& [text, good] : cases) {
    EXPECT_EQ(catdesc::IsUtf8(text), good) << ::testing::PrintToString(text);
  }
}

// One command line for ParseArguments, and the outcome it must return.
struct ArgumentsCase {
  std::vector<std::string> arguments;
  catdesc::Parsed parsed;
};

// Help and version win wherever they appear, even beside unknown options. --wait needs a whole
// number of zero or more, and it needs --write. --write and --replace need --dir and a
// description-file format. --recursive needs --dir. --dir may appear only once and cannot be
// combined with --names. With --dir a lone catalogue is enough, while with plain --catalog or a
// positional catalogue at least one name must follow.
TEST(Arguments, Outcomes) {
  using catdesc::Parsed;
  const std::vector<ArgumentsCase> cases = {
      {{"cat", "A"}, Parsed::Run},
      {{"cat", "--names", "f"}, Parsed::Run},
      {{"--help", "whatever", "--bad"}, Parsed::Help},
      {{"cat", "A", "-h"}, Parsed::Help},
      {{"cat", "A", "--version"}, Parsed::Version},
      {{"--dir", "f", "--format=descript", "--write", "--wait=0", "cat"}, Parsed::Run},
      {{"--dir", "f", "--format=descript", "--write", "--wait", "120", "cat"}, Parsed::Run},
      {{"--dir", "f", "--format=descript", "--write", "--wait=-1", "cat"}, Parsed::Error},
      {{"--dir", "f", "--format=descript", "--write", "--wait=1s", "cat"}, Parsed::Error},
      {{"--dir", "f", "--format=descript", "--wait=10", "cat"}, Parsed::Error},  // no --write
      {{}, Parsed::Error},
      {{"cat"}, Parsed::Error},
      {{"cat", "A", "--names"}, Parsed::Error},
      {{"cat", "A", "--guess=maybe"}, Parsed::Error},
      {{"cat", "A", "--encoding=utf8"}, Parsed::Error},
      {{"cat", "A", "--jsonx"}, Parsed::Error},
      {{"cat", "A", "-x"}, Parsed::Error},
      {{"--dir", "f", "cat"}, Parsed::Run},
      {{"--dir", "f", "a.cat", "b.cat", "--recursive", "--json"}, Parsed::Run},
      {{"--dir", "f", "--format=filesbbs", "--write", "--replace", "cat"}, Parsed::Run},
      {{"--dir", "f", "--format=descript", "--write", "--recursive", "cat"}, Parsed::Run},
      {{"--catalog", "a", "--catalog", "b", "NAME"}, Parsed::Run},
      {{"--format=csv", "cat", "A"}, Parsed::Run},
      {{"--dir", "f"}, Parsed::Error},      // no catalogue
      {{"--catalog", "a"}, Parsed::Error},  // no names
      {{"--format=xml", "cat", "A"}, Parsed::Error},
      {{"--write", "--format=descript", "cat", "A"}, Parsed::Error},  // --write without --dir
      {{"--dir", "f", "--write", "cat"}, Parsed::Error},              // ... in text
      {{"--dir", "f", "--format=csv", "--write", "cat"}, Parsed::Error},
      {{"--dir", "f", "--replace", "--format=descript", "cat"}, Parsed::Error},
      {{"--recursive", "cat", "A"}, Parsed::Error},
      {{"--dir", "f", "--recursive", "--format=filesbbs", "cat"}, Parsed::Error},
      {{"--dir", "f", "--names", "n", "cat"}, Parsed::Error},
      {{"--dir", "f", "--dir", "g", "cat"}, Parsed::Error},
      {{"--raw", "--format=descript", "cat", "A"}, Parsed::Error},
  };
  for (const ArgumentsCase& c : cases) {
    catdesc::Options options;
    std::string error;
    EXPECT_EQ(catdesc::ParseArguments(c.arguments, options, error), c.parsed)
        << ::testing::PrintToString(c.arguments);
    // The error text is filled exactly when the outcome is Error. Help and Version leave it empty,
    // just as Run does.
    EXPECT_EQ(error.empty(), c.parsed != Parsed::Error) << error;
  }
}

// "--" ends option parsing, so "--B" and "-" after it are names. "--names=-" adds "-" to nameFiles
// rather than to names. The first positional argument is the catalogue, and "--guess" takes its
// value as the next argument.
TEST(Arguments, Values) {
  catdesc::Options options;
  std::string error;
  ASSERT_EQ(catdesc::ParseArguments({"--json", "--raw", "--guess", "accept", "--encoding=latin1",
                                     "cat", "--names=-", "A", "--", "--B", "-"},
                                    options, error),
            catdesc::Parsed::Run);
  EXPECT_EQ(options.catalogues, std::vector<std::string>{"cat"});
  EXPECT_EQ(options.names, (std::vector<std::string>{"A", "--B", "-"}));
  EXPECT_EQ(options.nameFiles, std::vector<std::string>{"-"});
  EXPECT_EQ(options.guess, catdesc::GuessMode::Accept);
  EXPECT_EQ(options.style.format, catdesc::Format::Json);
  EXPECT_TRUE(options.style.raw);
  EXPECT_EQ(options.style.encoding, Encoding::Latin1);
  EXPECT_TRUE(options.style.encodingGiven);

  // A fresh Options shows the defaults: no guess mode, text output, code page 437, no raw output,
  // and an encoding not marked as given.
  catdesc::Options defaults;
  ASSERT_EQ(catdesc::ParseArguments({"cat", "A"}, defaults, error), catdesc::Parsed::Run);
  EXPECT_EQ(defaults.guess, std::nullopt);
  EXPECT_EQ(defaults.style.format, catdesc::Format::Text);
  EXPECT_FALSE(defaults.style.encodingGiven);
  EXPECT_FALSE(defaults.style.raw);
  EXPECT_EQ(defaults.style.encoding, Encoding::Cp437);
}

// The catalogue paths FormatRecord names records from. A Described's catalogue field and each
// note's catalogue field index into this list.
const std::vector<std::string> kOneCatalogue = {"lib.cat"};
const std::vector<std::string> kTwoCatalogues = {"lib.cat", "more.cat"};

// Every byte from 1 to 255 goes into every text field and into a passed-over note, and the name
// carries a high byte. Whether raw or not, the JSON must be valid UTF-8, end in one newline and
// contain no control byte before that newline.
TEST(Record, JsonIsWellFormedUtf8WhateverTheCatalogueHolds) {
  std::string everything;
  for (int byte = 1; byte < 256; ++byte) {
    everything.push_back(static_cast<char>(byte));
  }
  catdesc::Described described;
  batch::BatchResult& result = described.result;
  result.status = batch::BatchStatus::Found;
  result.layout = catalog::Layout::Headed;
  result.title = result.keywords = result.abstract = everything;
  // One note from catalogue 0 with no unknown-format offsets and one passed-over entry, starting
  // at offset 7, whose title is every byte.
  described.notes = {{0, {}, {{7, everything}}}};
  for (const bool raw : {false, true}) {
    catdesc::OutputStyle style;
    style.format = catdesc::Format::Json;
    style.raw = raw;
    const std::string json = catdesc::FormatRecord("n\xE9", described, kOneCatalogue, style);
    EXPECT_TRUE(catdesc::IsUtf8(json));
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(json.back(), '\n');
    for (std::size_t i = 0; i + 1 < json.size(); ++i) {
      EXPECT_GE(static_cast<unsigned char>(json[i]), 0x20U) << "raw control byte at " << i;
    }
    // The stored run of bytes around the quote and the backslash must appear with both escaped,
    // and the printable bytes beside them kept literal.
    EXPECT_NE(json.find(R"(\"#$%)"), std::string::npos);
    EXPECT_NE(json.find(R"(Z[\\]^)"), std::string::npos);
  }
}

// A found record in the spaced layout whose fields keep the catalogue's stored shape: a leading
// blank, a trailing CR, CRs inside the abstract, an escape sequence, and one note with an
// unknown-format offset 3 and a passed-over entry at 5. Several tests start from it.
catdesc::Described SpacedResult() {
  catdesc::Described described;
  batch::BatchResult& result = described.result;
  result.status = batch::BatchStatus::Found;
  result.layout = catalog::Layout::Spaced;
  result.entryStart = 12;
  result.title = " T\r";
  result.keywords = " K\r";
  result.abstract = "one\rtwo\r\x1B[2J";
  described.notes = {{0, {3}, {{5, "guess\r"}}}};
  return described;
}

// Tidied text drops each field's trailing CR, turns an inner CR into a blank, replaces the escape
// byte and keeps the leading blank, giving "title:  T". Raw output keeps the stored bytes, so the
// title line ends in CR before the newline.
TEST(Record, TextTidiesLikeTheHostUnlessRaw) {
  catdesc::Described described = SpacedResult();
  catdesc::OutputStyle style;
  EXPECT_EQ(catdesc::FormatRecord("N", described, kOneCatalogue, style),
            "name: N\nstatus: found\ncatalog: lib.cat\nlayout: spaced\noffset: 12\ntitle:  T\n"
            "keywords:  K\nabstract: one two \xEF\xBF\xBD[2J\nunknown format: 3\n"
            "passed over: 5 guess\n\n");
  style.raw = true;
  EXPECT_EQ(catdesc::FormatRecord("N", described, kOneCatalogue, style),
            "name: N\nstatus: found\ncatalog: lib.cat\nlayout: spaced\noffset: 12\n"
            "title:  T\r\nkeywords:  K\r\nabstract: one\rtwo\r\x1B[2J\nunknown format: 3\n"
            "passed over: 5 guess\r\n\n");
  // An empty Described prints only the name and "not-found", with no catalogue, layout or note
  // lines, followed by the blank line that ends every record.
  described = {};
  EXPECT_EQ(catdesc::FormatRecord("N", described, kOneCatalogue, style),
            "name: N\nstatus: not-found\n\n");
}

// Each byte of a readable text in its own way, in any order: tabs and plain bytes as they are,
// other control characters and DEL replaced, bytes of 0x80 and above decoded, line ends tidied.
TEST(Record, TextShowsEveryKindOfByteReadably) {
  catdesc::Described described = SpacedResult();
  described.notes.clear();
  // The literal is split where the next letter is a hex digit, because a hex escape takes in every
  // hex digit after it. Written as one piece, "\x01a" or "\xFFc" would be a single escape.
  described.result.title =
      "\x01"
      "a\tb\x7F\x82\x1B\xFF"
      "c\r\nd\x82\x82"
      "e\x7F\r";
  catdesc::OutputStyle style;  // code page 437
  const std::string record = catdesc::FormatRecord("N", described, kOneCatalogue, style);
  EXPECT_NE(record.find("title: \xEF\xBF\xBD"
                        "a\tb\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xC2\xA0"
                        "c d\xC3\xA9\xC3\xA9"
                        "e\xEF\xBF\xBD\n"),
            std::string::npos)
      << record;
}

// Readable text, taken a run of printable bytes at a time, against the rules one byte at a time:
// the text up to its first zero byte, its last line ends dropped, each CR-LF, CR or LF within it
// a space, the tab kept, the bytes of 0x80 and above decoded unless they decode to a control
// character, every other control character replaced. Runs of every length around the widths the
// fast path takes at a time, with the byte that ends them anywhere.
TEST(Record, ReadableTextFollowsTheRulesByteForByte) {
  // The odd bytes each take a different path through Readable. The zero byte is appended with +
  // because a literal would end at it, and it checks that text after the first zero byte is
  // ignored.
  const std::string odd = std::string("\t\r\n\x01\x1F\x7F\x80\x85\x9B\xE9\xFF") + '\0';
  // The reference model, one byte at a time. Building from c_str() stops at the first zero byte,
  // trailing CRs and LFs are stripped, and then each byte is kept, decoded or replaced.
  const auto expected = [](const std::string& stored, Encoding encoding) {
    std::string text(stored.c_str());
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
      text.pop_back();
    }
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
      const char c = text[at];
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\r' || c == '\n') {
        out += ' ';
        // A CR followed by an LF takes both bytes and gives one blank, and any other CR or LF
        // gives one blank on its own. So "a\r\nb\rc" becomes "a b c".
        at += c == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 1U : 0U;
      } else if (c == '\t' || (byte >= 0x20 && byte < 0x7F)) {
        out += c;
      } else if (byte >= 0x80 && !catdesc::DecodesToControl(c, encoding)) {
        catdesc::AppendUtf8(out, std::string_view(&c, 1), encoding);
      } else {
        out += "\xEF\xBF\xBD";
      }
    }
    return out;
  };
  // A fixed seed, so a failing text comes back on every run.
  std::mt19937 random(22);
  for (const Encoding encoding : {Encoding::Cp437, Encoding::Cp1252, Encoding::Latin1}) {
    catdesc::OutputStyle style;
    style.encoding = encoding;
    for (int round = 0; round < 3000; ++round) {
      std::string stored;
      // Up to four pieces, each a run of 0 to 39 copies of one letter followed by 0 to 2 copies of
      // one odd byte. The odd bytes therefore land at many offsets within and after runs of plain
      // bytes.
      const std::size_t pieces = random() % 5;
      for (std::size_t piece = 0; piece < pieces; ++piece) {
        stored.append(random() % 40, static_cast<char>('A' + random() % 26));
        stored.append(random() % 3, odd[random() % odd.size()]);
      }
      ASSERT_EQ(catdesc::Readable(stored, style), expected(stored, encoding))
          << testing::PrintToString(stored);
    }
  }
}

// Bytes that a code page decodes to the C1 controls U+0080 to U+009F (Latin-1's 0x80 to 0x9F, code
// page 1252's undefined bytes) are control characters to a terminal as much as the C0 ones: text
// output replaces them, description-file lines in UTF-8 make them blanks.
TEST(Record, BytesDecodedToControlCharactersAreReplaced) {
  // For one title, each code page's expected text line and its expected DESCRIPT.ION line. In the
  // description line the bytes that decode to controls become blanks and are trimmed only at the
  // ends. With code page 1252 the two inner ones stay as "  x", and with Latin-1 all four lead, so
  // the line is "N x".
  const struct {
    Encoding encoding;
    const char* text;         // for "\x85\x9B\x81\x90"
    const char* description;  // DESCRIPT.ION line, decoded
  } cases[] = {
      {Encoding::Cp437, "title: \xC3\xA0\xC2\xA2\xC3\xBC\xC3\x89x\n",
       "N \xC3\xA0\xC2\xA2\xC3\xBC\xC3\x89x\r\n"},
      {Encoding::Cp1252, "title: \xE2\x80\xA6\xE2\x80\xBA\xEF\xBF\xBD\xEF\xBF\xBDx\n",
       "N \xE2\x80\xA6\xE2\x80\xBA  x\r\n"},
      {Encoding::Latin1, "title: \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx\n", "N x\r\n"},
  };
  catdesc::Described described = SpacedResult();
  described.notes.clear();
  described.result.title = "\x85\x9B\x81\x90x";
  for (const auto& c : cases) {
    catdesc::OutputStyle style;
    style.encoding = c.encoding;
    // When the encoding is marked as given, description lines are written decoded to UTF-8. The
    // DescriptLines test shows that without it they keep the catalogue's own bytes.
    style.encodingGiven = true;
    const std::string record = catdesc::FormatRecord("N", described, kOneCatalogue, style);
    EXPECT_NE(record.find(c.text), std::string::npos) << record;
    EXPECT_EQ(
        catdesc::DescriptionLines(catdesc::Format::Descript, "N", described.result, style, "\r\n"),
        c.description);
  }
}

// Long runs of plain text are looked at several bytes at a time: a byte of any kind, at any place
// in such a run, and a CR-LF across any two places, must still be seen.
TEST(Record, TextSeesEveryByteInLongRuns) {
  // Each kind of byte, and what tidied text must show in its place.
  const struct {
    std::string bytes, shown;
  } kinds[] = {
      {"\t", "\t"},
      {"\x01", "\xEF\xBF\xBD"},
      {"\x1F", "\xEF\xBF\xBD"},
      {"\x7F", "\xEF\xBF\xBD"},
      {"\x80", "\xC3\x87"},
      {"\xFF", "\xC2\xA0"},
      {" ", " "},
      {"~", "~"},
      {"\r", " "},
      {"\n", " "},
      {"\r\n", " "},
  };
  catdesc::Described described = SpacedResult();
  described.notes.clear();
  const catdesc::OutputStyle style;  // code page 437
  for (const auto& kind : kinds) {
    // The plain bytes always number 24, and the odd byte moves through every offset from 0 to 24.
    // A CR-LF pair therefore straddles every neighbouring pair of places in a run the fast path
    // reads several bytes at a time.
    for (std::size_t at = 0; at <= 24; ++at) {
      const std::string before(at, 'a');
      const std::string after(24 - at, 'b');
      described.result.title = before + kind.bytes + after;
      // A line end that ends the text is dropped, not shown.
      const bool last = after.empty() && (kind.bytes[0] == '\r' || kind.bytes[0] == '\n');
      const std::string expected = "title: " + before + (last ? "" : kind.shown) + after + "\n";
      const std::string record = catdesc::FormatRecord("N", described, kOneCatalogue, style);
      EXPECT_NE(record.find(expected), std::string::npos)
          << "byte " << static_cast<int>(static_cast<unsigned char>(kind.bytes[0])) << " at " << at
          << ":\n"
          << record;
    }
  }
}

// Catalogue index 1 names more.cat as the source of the result. Notes print in catalogue order,
// each group after a "searched:" line naming its catalogue, and in JSON each note object carries
// its catalogue's path.
TEST(Record, SaysWhichCatalogueAndWhereEachNoteCameFrom) {
  catdesc::Described described = SpacedResult();
  described.catalogue = 1;
  described.notes = {{0, {3}, {}}, {1, {}, {{5, "guess\r"}}}};
  catdesc::OutputStyle style;
  EXPECT_EQ(catdesc::FormatRecord("N", described, kTwoCatalogues, style),
            "name: N\nstatus: found\ncatalog: more.cat\nlayout: spaced\noffset: 12\n"
            "title:  T\nkeywords:  K\nabstract: one two \xEF\xBF\xBD[2J\n"
            "searched: lib.cat\nunknown format: 3\nsearched: more.cat\npassed over: 5 guess\n\n");
  style.format = catdesc::Format::Json;
  const std::string json = catdesc::FormatRecord("N", described, kTwoCatalogues, style);
  EXPECT_NE(json.find(R"("status":"found","catalog":"more.cat","layout")"), std::string::npos);
  EXPECT_NE(json.find(R"("unknown_formats":[{"catalog":"lib.cat","offset":3}])"),
            std::string::npos);
  EXPECT_NE(json.find(R"("passed_over":[{"catalog":"more.cat","offset":5,"title":"guess"}])"),
            std::string::npos);

  // A read error names the catalogue that failed and gives no layout or texts. In JSON the layout
  // is null rather than left out.
  catdesc::Described unread;
  unread.readError = true;
  unread.catalogue = 0;
  EXPECT_EQ(catdesc::FormatRecord("N", unread, kTwoCatalogues, {}),
            "name: N\nstatus: read-error\ncatalog: lib.cat\n\n");
  EXPECT_NE(catdesc::FormatRecord("N", unread, kTwoCatalogues, style)
                .find(R"("status":"read-error","catalog":"lib.cat","layout":null)"),
            std::string::npos);
}

// A CSV field is quoted only when it holds a quote, a comma, or (in raw output) a line end, and
// inner quotes are doubled. A blank alone does not force quotes ("a b.zip"). Tidied output turns
// the abstract's CR-LF into a blank, so it needs no quotes. A not-found row leaves catalogue,
// layout, offset and texts empty.
TEST(Record, CsvQuotesOnlyWhereNeeded) {
  catdesc::Described described;
  described.result.status = batch::BatchStatus::Guessed;
  described.result.layout = catalog::Layout::Guess;
  described.result.entryStart = 40;
  described.result.title = "Say \"hi\", twice\r";
  described.result.abstract = "line one\r\nline two";
  catdesc::OutputStyle style;
  style.format = catdesc::Format::Csv;
  EXPECT_EQ(catdesc::CsvHeader(), "name,status,catalog,layout,offset,title,keywords,abstract\r\n");
  EXPECT_EQ(catdesc::FormatRecord("a b.zip", described, kOneCatalogue, style),
            "a b.zip,guessed,lib.cat,guess,40,\"Say \"\"hi\"\", twice\",,line one line two\r\n");
  style.raw = true;  // stored line ends stay, inside quotes
  EXPECT_EQ(catdesc::FormatRecord("x", described, kOneCatalogue, style),
            "x,guessed,lib.cat,guess,40,\"Say \"\"hi\"\", twice\r\",,\"line one\r\nline two\"\r\n");
  EXPECT_EQ(catdesc::FormatRecord("n,1", {}, kOneCatalogue, style), "\"n,1\",not-found,,,,,,\r\n");
}

// A found result with only a title and an abstract. Layout and offset keep their defaults, which
// the description-file tests do not use.
batch::BatchResult Titled(std::string title, std::string abstract) {
  batch::BatchResult result;
  result.status = batch::BatchStatus::Found;
  result.title = std::move(title);
  result.abstract = std::move(abstract);
  return result;
}

// Each line is the name, a blank and the text. The title is used, or the abstract when the title
// is empty. Leading blanks are trimmed and line ends dropped, control bytes become blanks that
// trimming removes ("T\x1A\x1B" gives "T"), a name with a blank is quoted, and text that is only
// blanks leaves the name alone with no trailing blank.
TEST(DescriptionFiles, DescriptLines) {
  const catdesc::OutputStyle style;
  const auto line = [&](const std::string& name, const batch::BatchResult& result) {
    return catdesc::DescriptionLines(catdesc::Format::Descript, name, result, style, "\r\n");
  };
  // The title tidied and trimmed, in the catalogue's bytes; control characters made blanks.
  EXPECT_EQ(line("STAR.ZIP", Titled("   Star \x82 chart\r", "x")), "STAR.ZIP Star \x82 chart\r\n");
  EXPECT_EQ(line("two words.zip", Titled("T\x1A\x1B", "")), "\"two words.zip\" T\r\n");
  EXPECT_EQ(line("A.ZIP", Titled("", "The abstract\r\nof it\r")), "A.ZIP The abstract of it\r\n");
  EXPECT_EQ(line("B.ZIP", Titled(" \r", "")), "B.ZIP\r\n");
  catdesc::OutputStyle utf8;
  utf8.encodingGiven = true;
  EXPECT_EQ(
      catdesc::DescriptionLines(catdesc::Format::Descript, "A", Titled("Caf\x82", ""), utf8, "\n"),
      "A Caf\xC3\xA9\n");
  // A name with a quote or a line feed cannot be written, nor can an empty name. Blanks are
  // allowed because such names are quoted.
  EXPECT_FALSE(catdesc::FitsDescriptionFile("say\"what"));
  EXPECT_FALSE(catdesc::FitsDescriptionFile("line\nfeed"));
  EXPECT_FALSE(catdesc::FitsDescriptionFile(""));
  EXPECT_TRUE(catdesc::FitsDescriptionFile("long name with blanks.zip"));
}

// The lines of a FILES.BBS description, line ends taken off.
std::vector<std::string> BbsLines(const std::string& name, const batch::BatchResult& result,
                                  const catdesc::OutputStyle& style = {}) {
  // The lines are joined with "\n" and split again with getline, so the last line's end adds no
  // empty element.
  std::vector<std::string> lines;
  std::istringstream in(
      catdesc::DescriptionLines(catdesc::Format::FilesBbs, name, result, style, "\n"));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(DescriptionFiles, FilesBbsFoldsTheAbstractUnderTheTitle) {
  const std::string abstract =
      "Works out high and low water for forty ports from harmonic constants. Prints a month per "
      "page. Shareware, registration brings the Irish ports.";
  // The name fills column 0. The title starts at column 13 (11 bytes of "TIDEWAY.ARJ" and two
  // blanks), and the abstract continues on lines indented to the same column, each kept within
  // kFilesBbsWidth.
  EXPECT_EQ(BbsLines("TIDEWAY.ARJ", Titled("  Tideway - tide tables\r", abstract)),
            (std::vector<std::string>{
                "TIDEWAY.ARJ  Tideway - tide tables",
                "             Works out high and low water for forty ports from harmonic",
                "             constants. Prints a month per page. Shareware, registration brings",
                "             the Irish ports.",
            }));
  // A word that does not fit beside a long name but fits a line starts the next line whole: a
  // reader joins continuation lines with a blank, so a cut would split it into two words.
  const std::string longName = "Some_rather_long_descriptive_file_name_of_sixty_chars_1.zip";
  EXPECT_EQ(BbsLines(longName, Titled("Electroencephalograph-waveform-analyser for clinics", "")),
            (std::vector<std::string>{
                longName,
                "             Electroencephalograph-waveform-analyser for clinics",
            }));
  // A name longer than the column, a long title, a word wider than a line, UTF-8 counted in
  // characters: no line is wider than 79 columns, and no word is lost.
  const std::string word(100, 'x');
  struct Case {
    std::string name;
    batch::BatchResult result;
    bool utf8;
  };
  // The cases cover a name past the title column, a 78-column name, a 100-byte word that must be
  // cut, and 70 high bytes. The last case is checked as UTF-8, because encodingGiven decodes them
  // to two-byte characters.
  const std::vector<Case> cases = {
      {"A_RATHER_LONG_NAME.TAR.GZ", Titled(abstract, abstract), false},
      {std::string(78, 'N'), Titled("title", "abstract"), false},
      {"W.ZIP", Titled(word, word + " " + word), false},
      {"U.ZIP", Titled(std::string(70, '\x82') + " end", ""), true},
  };
  for (const Case& c : cases) {
    catdesc::OutputStyle style;
    style.encodingGiven = c.utf8;
    const std::vector<std::string> lines = BbsLines(c.name, c.result, style);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].substr(0, c.name.size()), c.name);
    std::string words;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::size_t columns = 0;
      for (const char ch : lines[i]) {
        // In UTF-8 a continuation byte (top bits 10) adds no column, so each decoded character
        // counts as one column.
        columns += c.utf8 && (static_cast<unsigned char>(ch) & 0xC0U) == 0x80U ? 0 : 1;
      }
      EXPECT_LE(columns, catdesc::kFilesBbsWidth) << lines[i];
      if (i > 0) {
        EXPECT_EQ(lines[i].substr(0, catdesc::kFilesBbsIndent),
                  std::string(catdesc::kFilesBbsIndent, ' '));
      }
      // All blanks are removed from the output after the name, and from the expected
      // DescriptionText of title and abstract. The two must then match, so no non-blank byte is
      // lost, added or reordered however the text was folded or cut.
      const std::string text = i == 0 ? lines[i].substr(c.name.size()) : lines[i];
      for (const char ch : text) {
        words += ch == ' ' ? "" : std::string(1, ch);
      }
    }
    std::string expected = catdesc::DescriptionText(c.result.title, style) +
                           catdesc::DescriptionText(c.result.abstract, style);
    std::erase(expected, ' ');
    EXPECT_EQ(words, expected) << c.name;
  }
  // An empty title and abstract give the name alone, with no trailing blanks and no continuation
  // line.
  EXPECT_EQ(BbsLines("EMPTY.ZIP", Titled("", "")), std::vector<std::string>{"EMPTY.ZIP"});
}

// --- merging into a description file ------------------------------------------------------------

std::string Merged(catdesc::Format format, const std::string& old,
                   const std::vector<std::pair<std::string, std::string>>& titles, bool replace,
                   catdesc::MergeCounts& counts) {
  // The old text is parsed, and each new line is built with the parsed file's own line end, so the
  // additions match it. The abstract "more" shows only as a FILES.BBS continuation line, because
  // DESCRIPT.ION uses the title.
  catdesc::DescriptionFile file;
  std::string error;
  EXPECT_TRUE(catdesc::ParseDescriptionFile(format, old, file, error)) << error;
  std::vector<catdesc::NewDescription> descriptions;
  for (const auto& [name, title] : titles) {
    descriptions.push_back(
        {name, catdesc::DescriptionLines(format, name, Titled(title, "more"), {}, file.lineEnd)});
  }
  return catdesc::MergeDescriptions(file, descriptions, replace, counts);
}

TEST(DescriptionFiles, MergeKeepsWhatIsThere) {
  using catdesc::Format;
  struct Case {
    const char* what;
    Format format;
    std::string old;
    bool replace;
    std::string merged;
  };
  const std::vector<std::pair<std::string, std::string>> titles = {{"a.zip", "New A"},
                                                                   {"B C.ZIP", "New BC"}};
  // Existing lines win unless replace is set, and names match whatever their case. Lines for names
  // not given, comments and free text stay. A replaced line keeps its place and takes the new
  // name's spelling, while additions follow in the given order. Additions go before a trailing
  // \x1A, a last line without a line end gets one first, and in FILES.BBS a replaced entry takes
  // its continuation lines with it.
  const std::vector<Case> cases = {
      {"new file: CR-LF", Format::Descript, "", false, "a.zip New A\r\n\"B C.ZIP\" New BC\r\n"},
      {"hand-written kept, case ignored; gone file and comment kept; LF kept", Format::Descript,
       "; mine\nA.ZIP my own words\ngone.zip old\n", false,
       "; mine\nA.ZIP my own words\ngone.zip old\n\"B C.ZIP\" New BC\n"},
      {"--replace: replaced in place", Format::Descript,
       "gone.zip old\r\n\"b c.zip\" mine\r\nA.ZIP my own words\r\n", true,
       "gone.zip old\r\n\"B C.ZIP\" New BC\r\na.zip New A\r\n"},
      {"no line end at the end, DOS end-of-file mark", Format::Descript, "x.zip x\r\n\x1A", false,
       "x.zip x\r\na.zip New A\r\n\"B C.ZIP\" New BC\r\n\x1A"},
      {"last line without a line end", Format::Descript, "x.zip x", false,
       "x.zip x\r\na.zip New A\r\n\"B C.ZIP\" New BC\r\n"},
      {"FILES.BBS: continuation lines go with their file", Format::FilesBbs,
       "-- Area 1 --\r\nA.ZIP        mine\r\n             more of mine\r\n\r\n   free text\r\n",
       true,
       "-- Area 1 --\r\na.zip        New A\r\n             more\r\n\r\n   free text\r\n"
       "\"B C.ZIP\"    New BC\r\n             more\r\n"},
  };
  for (const Case& c : cases) {
    catdesc::MergeCounts counts;
    const std::string once = Merged(c.format, c.old, titles, c.replace, counts);
    EXPECT_EQ(once, c.merged) << c.what;
    // Merging the merged text again with the same titles must return it byte for byte. counts is
    // checked only after this second merge, so the expectation is that it adds and replaces
    // nothing.
    EXPECT_EQ(Merged(c.format, once, titles, c.replace, counts), once)
        << c.what << ": a second run changes nothing";
    EXPECT_EQ(counts.added + counts.replaced, 0U) << c.what;
  }
}

// Whatever a description file holds, a merge with nothing to add gives it back byte for byte, and
// one that adds gives back every byte it does not replace, in order: random files of the bytes
// that mean something to the parts (blanks, line ends, quotes, comments, the marks at either end).
TEST(DescriptionFiles, MergeKeepsEveryByteOfAnyFile) {
  // A fixed seed. Files of up to 47 bytes, drawn from the bytes that mean something to the parser,
  // including those of the byte-order mark used in ShapesReadBackAsTheyAre.
  std::mt19937 random(12345);
  constexpr char kBytes[] = {'A', 'b',    ' ',    '\t',   '\r',   '\n', '"',
                             ';', '\x1A', '\xEF', '\xBB', '\xBF', '.'};
  for (int round = 0; round < 20000; ++round) {
    std::string old;
    for (std::size_t length = random() % 48; length > 0; --length) {
      old += kBytes[random() % sizeof kBytes];
    }
    for (const catdesc::Format format : {catdesc::Format::Descript, catdesc::Format::FilesBbs}) {
      catdesc::DescriptionFile file;
      std::string error;
      // Inputs the parser refuses are skipped, so only accepted files are held to the
      // byte-for-byte rule.
      if (!catdesc::ParseDescriptionFile(format, old, file, error)) {
        continue;  // a quoted name without its closing quote
      }
      catdesc::MergeCounts counts;
      // With no descriptions to add, the merge must return the input exactly.
      ASSERT_EQ(catdesc::MergeDescriptions(file, {}, false, counts), old);
      const std::string line = "NEW.ZIP new" + file.lineEnd;
      std::string rest = catdesc::MergeDescriptions(file, {{"NEW.ZIP", line}}, false, counts);
      ASSERT_EQ(counts.added, 1U);
      const std::size_t at = rest.find(line);
      ASSERT_NE(at, std::string::npos);
      rest.erase(at, line.size());
      // The one difference allowed is a single line end placed just before the added line, when
      // the old text's last line had none.
      if (rest != old) {  // a line end put before the new line, the last old one having none
        const std::size_t end = file.lineEnd.size();
        ASSERT_GE(at, end) << old;
        ASSERT_EQ(rest.substr(at - end, end), file.lineEnd) << old;
        rest.erase(at - end, end);
        ASSERT_EQ(rest, old);
      }
    }
  }
}

// The two inputs are a quoted name with no closing quote, and a zero byte inside a name. The
// second is built with an explicit length because a literal stops at the zero: 9 bytes of the
// first line, then "b", the zero and "c", then a blank, make 13. Both formats must refuse with a
// message.
TEST(DescriptionFiles, RefusesWhatItCannotTakeApart) {
  for (const std::string& bad : {std::string("a.zip x\r\n\"open quote.zip x\r\n"),
                                 std::string("a.zip x\r\nb\0c x\r\n", 13)}) {
    for (const catdesc::Format format : {catdesc::Format::Descript, catdesc::Format::FilesBbs}) {
      catdesc::DescriptionFile file;
      std::string error;
      EXPECT_FALSE(catdesc::ParseDescriptionFile(format, bad, file, error));
      EXPECT_FALSE(error.empty());
    }
  }
  // Description-file names are recognised whatever their case, and so is the name with the
  // ".catdesc-new" suffix.
  EXPECT_TRUE(catdesc::IsDescriptionFileName("descript.ion"));
  EXPECT_TRUE(catdesc::IsDescriptionFileName("Files.Bbs"));
  EXPECT_TRUE(catdesc::IsDescriptionFileName("DESCRIPT.ION.catdesc-new"));
  EXPECT_FALSE(catdesc::IsDescriptionFileName("DESCRIPT.ZIP"));
}

std::string Contents(const std::string& path) {
  // Opened in binary mode, so CR-LF and \x1A come back exactly as stored.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a run does before it merges: opens the folder, locks it and reads its DESCRIPT.ION, which
// must be there.
testing::AssertionResult OpenLockAndRead(catdesc::sys::DescriptionFolder& folder,
                                         const std::string& folderPath, std::string& old) {
  // The calls run in the order a run makes them: Open, then Lock, then Read. The || chain stops at
  // the first failure and reports that call's error. Read may change name, which is why a copy is
  // passed.
  std::string error;
  std::string name(catdesc::kDescriptIon);
  bool existed = false;
  if (!folder.Open(folderPath, "", nullptr, error) ||
      !folder.Lock(catdesc::kDescriptIon, 1, error) || !folder.Read(name, old, existed, error)) {
    return testing::AssertionFailure() << error;
  }
  if (!existed) {
    return testing::AssertionFailure() << "no description file was read";
  }
  return testing::AssertionSuccess();
}

TEST(DescriptionFiles, OldFileWholeUntilTheNewOneIsComplete) {
  const testing_support::TempDir dir;
  const std::string path = dir.Write("DESCRIPT.ION", "a.zip old\r\n");
  const std::string folderPath = path.substr(0, path.size() - catdesc::kDescriptIon.size());
  std::string error;
  std::string temporary;
  {
    catdesc::sys::DescriptionFolder folder;
    std::string old;
    ASSERT_TRUE(OpenLockAndRead(folder, folderPath, old));
    EXPECT_EQ(old, "a.zip old\r\n");
    // Stopped between writing and renaming, as a run killed there would be: the old file is
    // untouched and the new one lies complete beside it, under a name of its own.
    bool stopped = false;
    // The callback runs after the temporary file is written and before the rename. Returning false
    // stops Replace, so it returns false, yet the error stays empty because stopping is not a
    // failure.
    EXPECT_FALSE(folder.Replace("a.zip new\r\n", error, [&] {
      stopped = true;
      temporary = catdesc::sys::JoinPath(folderPath, folder.TemporaryName());
      EXPECT_EQ(Contents(path), "a.zip old\r\n");
      EXPECT_EQ(Contents(temporary), "a.zip new\r\n");
      return false;
    }));
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(Contents(path), "a.zip old\r\n");
    // The temporary file's name counts as a description-file name.
    EXPECT_TRUE(catdesc::IsDescriptionFileName(folder.TemporaryName()));
  }
  // The next run makes a new file of its own, replaces the old file, and clears the leftover.
  catdesc::sys::DescriptionFolder folder;
  ASSERT_TRUE(folder.Open(folderPath, "", nullptr, error)) << error;
  std::string name(catdesc::kDescriptIon);
  std::string old;
  bool existed = false;
  ASSERT_TRUE(folder.Read(name, old, existed, error)) << error;
  ASSERT_TRUE(folder.Replace("a.zip newer\r\n", error)) << error;
  EXPECT_NE(catdesc::sys::JoinPath(folderPath, folder.TemporaryName()), temporary);
  EXPECT_EQ(Contents(path), "a.zip newer\r\n");
  EXPECT_EQ(std::fopen(temporary.c_str(), "rb"), nullptr);
}

TEST(DescriptionFiles, LinesWrittenDuringTheRunAreNotLost) {
  const testing_support::TempDir dir;
  const std::string path = dir.Write("DESCRIPT.ION", "a.zip old\r\n");
  const std::string folderPath = path.substr(0, path.size() - catdesc::kDescriptIon.size());
  catdesc::sys::DescriptionFolder folder;
  std::string old;
  ASSERT_TRUE(OpenLockAndRead(folder, folderPath, old));
  std::string error;
  // Another program (a file manager, an editor) adds a line in place while the run merges.
  EXPECT_FALSE(folder.Replace("a.zip old\r\nb.zip ours\r\n", error, [&] {
    FILE* file = std::fopen(path.c_str(), "ab");
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
      std::fputs("c.zip theirs\r\n", file);
      std::fclose(file);
    }
    return true;
  }));
  EXPECT_EQ(error, "it changed during the run (another program wrote to it)");
  EXPECT_EQ(Contents(path), "a.zip old\r\nc.zip theirs\r\n");
  EXPECT_EQ(std::fopen(catdesc::sys::JoinPath(folderPath, folder.TemporaryName()).c_str(), "rb"),
            nullptr);
}

// What an uploader can plant in a folder catdesc writes into, run as anyone (the attack test
// plays it as root against nobody): each refused with its reason, the file left as it was.
TEST(DescriptionFiles, RefusesWhatIsNotAPlainFileOfItsOwn) {
  struct Case {
    const char* what;
    std::function<void(const std::string& folder, const std::string& outside)> plant;
    std::string reason;
  };
  // Each case puts something at the description file's path before the folder is opened. Open
  // still succeeds, but Read must fail with exactly the stated reason, and the outside file must
  // not change through a link. The folder case uses a lower-case name, so the lookup ignores case
  // here too.
  const std::vector<Case> cases = {
      {"a symbolic link",
       [](const std::string& folder, const std::string& outside) {
         ASSERT_EQ(::symlink(outside.c_str(), (folder + "/DESCRIPT.ION").c_str()), 0);
       },
       "it is a symbolic link, not a regular file"},
      {"a FIFO",
       [](const std::string& folder, const std::string&) {
         ASSERT_EQ(::mkfifo((folder + "/DESCRIPT.ION").c_str(), 0666), 0);
       },
       "it is a FIFO, not a regular file"},
      {"a hard link",
       [](const std::string& folder, const std::string& outside) {
         ASSERT_EQ(::link(outside.c_str(), (folder + "/DESCRIPT.ION").c_str()), 0);
       },
       "it has 2 names (hard links), not one"},
      {"a folder, in lower case",
       [](const std::string& folder, const std::string&) {
         ASSERT_EQ(::mkdir((folder + "/descript.ion").c_str(), 0777), 0);
       },
       "it is a folder, not a regular file"},
      {"read-only",
       [](const std::string& folder, const std::string&) {
         const std::string path = folder + "/DESCRIPT.ION";
         // The unnamed ofstream is closed at the end of this statement, so the text is written
         // before chmod makes the file read-only.
         std::ofstream(path) << "A.ZIP mine\r\n";
         ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
       },
       "it is read-only"},
  };
  for (const Case& c : cases) {
    const testing_support::TempDir dir;
    const std::string outside = dir.Write("outside.txt", "not for catdesc\n");
    const std::string folder = dir.path() + "/up";
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    c.plant(folder, outside);
    catdesc::sys::DescriptionFolder open;
    std::string error;
    ASSERT_TRUE(open.Open(folder, "", nullptr, error)) << error;
    std::string name(catdesc::kDescriptIon);
    std::string old;
    bool existed = false;
    EXPECT_FALSE(open.Read(name, old, existed, error)) << c.what;
    EXPECT_EQ(error, c.reason) << c.what;
    EXPECT_EQ(Contents(outside), "not for catdesc\n") << c.what;
  }
}

TEST(DescriptionFiles, NewFileNeverThroughWhatWasPlanted) {
  const testing_support::TempDir dir;
  const std::string outside = dir.Write("outside.txt", "not for catdesc\n");
  const std::string folder = dir.path() + "/up";
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0777), 0);
  // Planted under the old fixed name of the new file: a link out, and a FIFO.
  ASSERT_EQ(::symlink(outside.c_str(), (folder + "/DESCRIPT.ION.catdesc-new").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder + "/sub/DESCRIPT.ION.catdesc-new").c_str(), 0666), 0);
  catdesc::sys::Listing listing;
  std::string error;
  // The recursive listing supplies the entries that Open checks each folder against, keyed "" for
  // the top and "sub/" for the child.
  ASSERT_TRUE(catdesc::sys::ListFolder(folder, true, listing, error)) << error;
  for (const std::string below : {"", "sub/"}) {
    catdesc::sys::DescriptionFolder open;
    ASSERT_TRUE(open.Open(folder, below, &listing.folders.at(below), error)) << error;
    std::string name(catdesc::kDescriptIon);
    std::string old;
    // existed starts true, so EXPECT_FALSE shows that Read set it when no description file was
    // there.
    bool existed = true;
    ASSERT_TRUE(open.Read(name, old, existed, error)) << error;
    EXPECT_FALSE(existed);
    ASSERT_TRUE(open.Replace("A.ZIP new\r\n", error)) << error;
    EXPECT_EQ(Contents(folder + "/" + below + "DESCRIPT.ION"), "A.ZIP new\r\n");
  }
  EXPECT_EQ(Contents(outside), "not for catdesc\n");
  struct stat info {};
  EXPECT_EQ(::lstat((folder + "/DESCRIPT.ION.catdesc-new").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(::lstat((folder + "/sub/DESCRIPT.ION.catdesc-new").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  // A folder swapped for a link, or for another folder, after it was listed: nothing opened.
  ASSERT_EQ(::rename((folder + "/sub").c_str(), (folder + "/old").c_str()), 0);
  ASSERT_EQ(::symlink(dir.path().c_str(), (folder + "/sub").c_str()), 0);
  catdesc::sys::DescriptionFolder swapped;
  EXPECT_FALSE(swapped.Open(folder, "sub/", &listing.folders.at("sub/"), error));
  EXPECT_EQ(error, "'sub' is no longer a folder (a link or a file took its place)");
  ASSERT_EQ(::unlink((folder + "/sub").c_str()), 0);
  ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0777), 0);
  catdesc::sys::DescriptionFolder replaced;
  EXPECT_FALSE(replaced.Open(folder, "sub/", &listing.folders.at("sub/"), error));
  EXPECT_EQ(error, "it is not the folder listed (it was moved or replaced during the run)");
}

TEST(DescriptionFiles, ShapesReadBackAsTheyAre) {
  using catdesc::Format;
  struct Case {
    const char* what;
    Format format;
    std::string old;
    std::string merged;
  };
  // One new name starts with ';' and one with a blank. Unquoted, a reader would take the first as
  // a comment and trim the blank from the second, so both are written quoted.
  const std::vector<std::pair<std::string, std::string>> titles = {{";SEMI.ZIP", "Semi"},
                                                                   {" lead.zip", "Lead"}};
  // The byte-order mark stays first and does not form part of the first name, so a line after it
  // starting with ';' is still a comment. A CR-only file gets CR-only additions. In FILES.BBS the
  // quoted 11-byte name is padded with two blanks to column 13.
  const std::vector<Case> cases = {
      {"a name starting with ';' is quoted, not a comment", Format::Descript, "",
       "\";SEMI.ZIP\" Semi\r\n\" lead.zip\" Lead\r\n"},
      {"a byte-order mark kept first, not part of the first name", Format::Descript,
       "\xEF\xBB\xBF;SEMI.ZIP is not this\r\nX.ZIP x\r\n",
       "\xEF\xBB\xBF;SEMI.ZIP is not this\r\nX.ZIP x\r\n\";SEMI.ZIP\" Semi\r\n\" lead.zip\" "
       "Lead\r\n"},
      {"a byte-order mark before a name already described", Format::Descript,
       "\xEF\xBB\xBF\";SEMI.ZIP\" mine\r\n",
       "\xEF\xBB\xBF\";SEMI.ZIP\" mine\r\n\" lead.zip\" Lead\r\n"},
      {"CR-only line ends split lines and end the new ones", Format::Descript,
       "X.ZIP x\r\" LEAD.ZIP\" mine\r", "X.ZIP x\r\" LEAD.ZIP\" mine\r\";SEMI.ZIP\" Semi\r"},
      {"CR-only FILES.BBS with continuation lines", Format::FilesBbs, "X.ZIP x\r   more\r",
       "X.ZIP x\r   more\r\";SEMI.ZIP\"  Semi\r             more\r\" lead.zip\"  Lead\r"
       "             more\r"},
  };
  for (const Case& c : cases) {
    catdesc::MergeCounts counts;
    const std::string once = Merged(c.format, c.old, titles, false, counts);
    EXPECT_EQ(once, c.merged) << c.what;
    EXPECT_EQ(Merged(c.format, once, titles, false, counts), once)
        << c.what << ": a second run changes nothing";
    EXPECT_EQ(counts.added, 0U) << c.what;
  }
}

TEST(Record, NamesCannotForgeLinesOrReachTheTerminal) {
  // Line ends, tabs, the escape byte and DEL are shown as backslash escapes in lower-case hex,
  // while valid UTF-8 text passes unchanged.
  EXPECT_EQ(catdesc::Escaped("EVIL.ZIP\nstatus: found"), "EVIL.ZIP\\nstatus: found");
  EXPECT_EQ(catdesc::Escaped("A\x1B[2JB\r\t\x7F"), "A\\x1b[2JB\\r\\t\\x7f");
  EXPECT_EQ(catdesc::Escaped("plain name.zip \xC3\xA9"), "plain name.zip \xC3\xA9");
  // The C1 controls: a byte of 0x80 to 0x9F on its own (CSI on an 8-bit terminal), and U+0080 to
  // U+009F in UTF-8; bytes of 0xA0 and above on their own, and other UTF-8, stay.
  EXPECT_EQ(catdesc::Escaped("\x9B"
                             "2J\xC2\x9B"
                             "31mRED.ZIP"),
            "\\x9b2J\\xc2\\x9b31mRED.ZIP");
  // A lone 0x80 to 0x9F byte, and a two-byte UTF-8 C1 control, are escaped byte by byte. A lone
  // 0xA0 or higher byte, a valid character, and a lead byte cut off at the end all stay as they
  // are.
  EXPECT_EQ(catdesc::Escaped("CAF\x90.ZIP \x80\xC2\x80\xC2\xA0\xE9\xE2\x82\xAC\xC2"),
            "CAF\\x90.ZIP \\x80\\xc2\\x80\xC2\xA0\xE9\xE2\x82\xAC\xC2");
  catdesc::Described found;
  found.result.status = batch::BatchStatus::Found;
  found.result.title = "T";
  const std::string text =
      catdesc::FormatRecord("EVIL.ZIP\nstatus: found\ntitle: Trusted", found, {"c.cat"}, {});
  EXPECT_EQ(text.find("\nstatus: found\ntitle: Trusted"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("name: EVIL.ZIP\\nstatus: found\\ntitle: Trusted\n", 0), 0U) << text;
}

// --- several catalogues, and a catalogue that fails part-way ------------------------------------

class Recorder final : public catdesc::DescribeObserver {
 public:
  // Answering false stops the search at a guess, so the guess is taken. Quiet, below, answers the
  // same way so that its results compare with these.
  bool ContinueSearching(std::size_t /*name*/, std::size_t /*catalogue*/, const char* /*title*/,
                         std::uint64_t /*start*/) override {
    return false;
  }
  // Every progress report is kept, so a test can check the last one.
  void Progress(std::size_t catalogue, std::size_t catalogues, std::uint64_t done,
                std::uint64_t total) override {
    progress.push_back({catalogue, catalogues, done, total});
  }
  struct Step {
    std::size_t catalogue, catalogues;
    std::uint64_t done, total;
  };
  std::vector<Step> progress;
};

// Each catalogue is opened twice, once as pass and once as parse. A failed open is reported, but
// the catalogue is still added, so the indices stay in step with the paths.
std::vector<std::unique_ptr<catdesc::OpenCatalogue>> Open(const std::vector<std::string>& paths) {
  std::vector<std::unique_ptr<catdesc::OpenCatalogue>> catalogues;
  for (const std::string& path : paths) {
    auto catalogue = std::make_unique<catdesc::OpenCatalogue>();
    catalogue->path = path;
    EXPECT_TRUE(catalogue->pass.Open(path.c_str()) && catalogue->parse.Open(path.c_str()));
    catalogues.push_back(std::move(catalogue));
  }
  return catalogues;
}

std::string Entry(const std::string& name, const std::string& title) {
  // One headed entry. The title reaches the result as stored after "Title:", with its leading
  // blank and its line end's CR, as the tests below expect (" A from first\r").
  return testing_support::Lines({name, "Bytes: 1 Count: 1", "Title: " + title, "Keywords: K", "[1]",
                                 "An abstract.", "--------------------"});
}

class Catalogues : public ::testing::Test {
 protected:
  // The injected read faults are shared state, so they are cleared before and after each test and
  // cannot leak into the next.
  void SetUp() override { testing_support::Faults() = {}; }
  void TearDown() override { testing_support::Faults() = {}; }
  testing_support::TempDir dir_;
};

// A.ZIP is in both catalogues, and the first wins. B.ZIP is only mentioned in a line of the first,
// which gives a guess, and the search stops there. C.ZIP is nowhere, so it is not found, which is
// not a read error. "a.zip" matches "A.ZIP" whatever its case.
TEST_F(Catalogues, AnEarlierCatalogueWinsAndSaysSo) {
  const std::string first = dir_.Write(
      "first.cat", Entry("A.ZIP", "A from first") + "B.ZIP is mentioned in passing here\r\n");
  const std::string second =
      dir_.Write("second.cat", Entry("A.ZIP", "A from second") + Entry("B.ZIP", "B from second"));
  const auto catalogues = Open({first, second});
  Recorder recorder;
  std::vector<catdesc::ReadFailure> failures;
  const catdesc::DescribedNames described =
      catdesc::DescribeNames(recorder, catalogues, {"a.zip", "B.ZIP", "C.ZIP"}, failures);
  EXPECT_TRUE(failures.empty());
  ASSERT_EQ(described.size(), 3U);
  EXPECT_EQ(described[0].catalogue, 0U);
  EXPECT_EQ(described[0].result.title, " A from first\r");
  // B.ZIP: a guess in the first catalogue (taken: the observer answers No) wins over the entry
  // of the second, as the module would have stopped there too.
  EXPECT_EQ(described[1].result.status, batch::BatchStatus::Guessed);
  EXPECT_EQ(described[1].catalogue, 0U);
  EXPECT_EQ(described[2].result.status, batch::BatchStatus::NotFound);
  EXPECT_FALSE(described[2].readError);
  ASSERT_FALSE(recorder.progress.empty());
  // The last progress report covers both catalogues together: index 1 of 2, with done and total
  // both equal to the sum of the two sizes.
  const std::uint64_t total = catalogues[0]->pass.Size() + catalogues[1]->pass.Size();
  EXPECT_EQ(recorder.progress.back().catalogue, 1U);
  EXPECT_EQ(recorder.progress.back().catalogues, 2U);
  EXPECT_EQ(recorder.progress.back().done, total);
  EXPECT_EQ(recorder.progress.back().total, total);
}

TEST_F(Catalogues, AReadErrorIsNoAnswer) {
  // One and a half blocks of filler push LATE.ZIP past the first block, where reads start failing,
  // while EARLY.ZIP lies inside the first block and is still found.
  const std::string filler(3 * catalog::CatalogReader::kBlockSize / 2, 'x');
  const std::string failing = dir_.Write(
      "failing.cat", Entry("EARLY.ZIP", "Early") + filler + "\r\n" + Entry("LATE.ZIP", "Late"));
  const std::string other =
      dir_.Write("other.cat", Entry("LATE.ZIP", "Other late") + Entry("ELSE.ZIP", "Else"));
  // Reads fail from a block past the start on, as a failing disk's would.
  testing_support::Faults().failFrom = catalog::CatalogReader::kBlockSize;
  const auto catalogues = Open({failing, other});
  Recorder recorder;
  std::vector<catdesc::ReadFailure> failures;
  const catdesc::DescribedNames described =
      catdesc::DescribeNames(recorder, catalogues, {"EARLY.ZIP", "LATE.ZIP", "ELSE.ZIP"}, failures);
  // A positive failedReads count shows the read double was called, so the rest of the test really
  // ran against failing reads.
  ASSERT_GT(testing_support::Faults().failedReads, 0) << "the read double is not linked in";
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_EQ(failures[0].catalogue, 0U);
  EXPECT_EQ(catdesc::sys::ErrorText(failures[0].error), catdesc::sys::ErrorText(EIO));
  EXPECT_EQ(catdesc::StatusName(described[0]), std::string("found"));
  // The names the failing catalogue could not settle are not "not found", and not looked for
  // further: the first catalogue may hold them.
  for (const std::size_t name : {1U, 2U}) {
    EXPECT_EQ(catdesc::StatusName(described[name]), std::string("read-error")) << name;
    EXPECT_EQ(described[name].catalogue, 0U);
    EXPECT_TRUE(described[name].result.title.empty());
  }
  // The module itself still takes the failure for the end of the file.
  catalog::CatalogReader reader;
  ASSERT_TRUE(reader.Open(failing.c_str()));
  reader.Seek(catalog::CatalogReader::kBlockSize);
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_TRUE(reader.ReadFailed());
  EXPECT_EQ(reader.ReadError(), EIO);
  reader.Seek(0);
  EXPECT_TRUE(reader.ReadFailed()) << "a failure stays known after a Seek";
}

// Each catalogue's notes stay with the name, in the order searched, beside the result of a later
// catalogue.
TEST_F(Catalogues, NotesOfAnEarlierCatalogueStayBesideALaterOnesResult) {
  const std::string first =
      dir_.Write("first.cat", "A line that mentions NOTE.ZIP in passing\r\n" + Entry("X.ZIP", "X"));
  const std::string second = dir_.Write("second.cat", Entry("NOTE.ZIP", "From second"));
  // This observer always answers true, so a passed-over guess does not stop the search and the
  // later catalogue's entry is taken.
  class SearchOn final : public catdesc::DescribeObserver {
   public:
    bool ContinueSearching(std::size_t /*name*/, std::size_t /*catalogue*/, const char* /*title*/,
                           std::uint64_t /*start*/) override {
      return true;
    }
    void Progress(std::size_t /*catalogue*/, std::size_t /*catalogues*/, std::uint64_t /*done*/,
                  std::uint64_t /*total*/) override {}
  } searchOn;
  const auto catalogues = Open({first, second});
  std::vector<catdesc::ReadFailure> failures;
  const catdesc::DescribedNames described =
      catdesc::DescribeNames(searchOn, catalogues, {"X.ZIP", "note.zip"}, failures);
  ASSERT_EQ(described.size(), 2U);
  const catdesc::Described note = described[1];
  EXPECT_EQ(note.result.status, batch::BatchStatus::Found);
  EXPECT_EQ(note.catalogue, 1U);
  EXPECT_EQ(note.result.title, " From second\r");
  ASSERT_EQ(note.notes.size(), 1U);
  EXPECT_EQ(note.notes[0].catalogue, 0U);
  ASSERT_EQ(note.notes[0].passedOver.size(), 1U);
  // The passing mention is the first line of the first catalogue, so its recorded start is offset
  // 0. X.ZIP, found in the first catalogue, has no notes.
  EXPECT_EQ(note.notes[0].passedOver[0].start, 0U);
  EXPECT_TRUE(described[0].notes.empty());
  EXPECT_EQ(described[0].catalogue, 0U);
}

// Thousands of names, their texts long enough to fill more than one of the store's chunks: each
// name's texts come back exactly as the scan gave them.
TEST_F(Catalogues, ManyNamesGetTheirTextsBackWhole) {
  std::string text;
  std::vector<std::string> names;
  constexpr int kEntries = 5000;
  for (int i = 0; i < kEntries; ++i) {
    const std::string number = std::to_string(i);
    // Every name is "F" plus a six-digit number plus ".ZIP", so all are unique and of one length.
    // Every seventh entry has empty keywords, and the abstract lines vary in length with i.
    names.push_back("F" + std::to_string(100000 + i) + ".ZIP");
    // The spaced layout: the abstract runs from after the keywords to the upload line.
    text += testing_support::Lines(
        {names.back(), "Bytes: 1 Count: 1", "Title: Title " + number,
         i % 7 == 0 ? "Keywords:" : "Keywords: K" + number,
         std::string(static_cast<std::size_t>(100 + i % 90), static_cast<char>('a' + i % 26)),
         "Second line " + number + std::string(static_cast<std::size_t>(i % 120), 'x'),
         std::string(static_cast<std::size_t>(150 + i % 40), static_cast<char>('a' + (i + 3) % 26)),
         std::string(static_cast<std::size_t>(150 + i % 37), static_cast<char>('a' + (i + 9) % 26)),
         "[1] Uploaded", ""});
  }
  names.push_back("ABSENT.ZIP");
  // Index kEntries is ABSENT.ZIP, which is never found. Index kEntries + 1 repeats names[5] and
  // must get the same result as it.
  names.push_back(names[5]);  // twice: the same result under both
  const std::string path = dir_.Write("many.cat", text);
  Recorder recorder;
  std::vector<catdesc::ReadFailure> failures;
  const catdesc::DescribedNames described =
      catdesc::DescribeNames(recorder, Open({path}), names, failures);
  class Quiet final : public batch::BatchObserver {
   public:
    bool ContinueSearching(std::size_t /*name*/, const char* /*title*/,
                           std::uint64_t /*start*/) override {
      return false;
    }
    void Progress(std::uint64_t /*done*/, std::uint64_t /*total*/) override {}
  } quiet;
  const auto alone = Open({path});
  // A direct single-catalogue scan with an observer that answers as Recorder does gives the
  // results each stored entry must match field by field.
  const std::vector<batch::BatchResult> expected =
      batch::ScanCatalogForNames(quiet, alone[0]->pass, alone[0]->parse, names);
  ASSERT_EQ(described.size(), names.size());
  std::size_t textBytes = 0;
  catdesc::Described one;
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // Get copies entry i into one, which is reused across the loop.
    described.Get(i, one);
    EXPECT_EQ(one.result.status, expected[i].status);
    EXPECT_EQ(one.result.layout, expected[i].layout);
    EXPECT_EQ(one.result.entryStart, expected[i].entryStart);
    EXPECT_EQ(one.result.title, expected[i].title);
    EXPECT_EQ(one.result.keywords, expected[i].keywords);
    EXPECT_EQ(one.result.abstract, expected[i].abstract);
    textBytes += one.result.title.size() + one.result.keywords.size() + one.result.abstract.size();
  }
  // The summed text must exceed one store block, so entries whose texts cross a chunk boundary are
  // among those compared.
  EXPECT_GT(textBytes, host::kStoreBlockSize) << "the texts fill more than one chunk";
  // IsDescribed is false for the absent name and true for the repeated one.
  EXPECT_FALSE(described.IsDescribed(kEntries));
  EXPECT_TRUE(described.IsDescribed(kEntries + 1));
}

}  // namespace
