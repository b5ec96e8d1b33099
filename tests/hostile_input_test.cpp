// Hostile input at the module's boundary: host buffers of exactly their minimum sizes ending
// against an inaccessible page, host settings and buffers that break their promises, catalogues
// that are not text or not files at all, files that change or fail under the reader, and names
// that mean something to other matchers. Each case ends with a result code and its messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "assistant/assistant.h"
#include "catalog/catalog_reader.h"
#include "host/platform.h"
#include "tests/support/fake_tarvlib.h"
#include "tests/support/faulty_reads.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_file.h"

namespace {

using testing_support::FakeHost;
using testing_support::Faults;
using testing_support::GuardedBuffer;
using testing_support::Lines;
using testing_support::ScriptedUi;
using testing_support::ShownMessage;
using testing_support::TempDir;

constexpr int kNo = 7;

const ShownMessage kNotFound = testing_support::NotFoundMessage();
const ShownMessage kUnknown = testing_support::UnknownFormatMessage();

ShownMessage Question(const std::string& title) {
  return testing_support::QuestionMessage(title);
}

ShownMessage OpenError(const std::string& path) {
  return testing_support::OpenErrorMessage(path);
}

// A compact entry, CR-LF, whose title is " " + title.
std::string CompactEntry(std::string_view name, std::string_view title,
                         std::string_view abstract = "Abstract.") {
  return Lines({name, "Bytes: 1 Count: 1", std::string("Title: ").append(title), "Keywords: k",
                abstract, "[1]"});
}

// One call of _StartAssist in which the name and the three outputs each end against an
// inaccessible page.
struct GuardedCall {
  GuardedBuffer abstract{kAssistAbstractCapacity};
  GuardedBuffer keywords{kAssistKeywordsCapacity};
  GuardedBuffer title{kAssistTitleCapacity};
  std::unique_ptr<GuardedBuffer> name;

  GuardedCall() {
    abstract.SetText("");
    keywords.SetText("");
    title.SetText("");
  }
  int Run(ScriptedUi& ui, std::string_view fileName) {
    name = std::make_unique<GuardedBuffer>(fileName.size() + 1);
    name->SetText(fileName);
    return _StartAssist(ui.owner(), name->data(), abstract.data(), keywords.data(), title.data());
  }
};

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeHost() = {};
    FakeHost().downloadDirectory = dir.path();
    Faults() = {};
  }
  void TearDown() override { Faults() = {}; }
  // Scripts the dialog to choose a catalogue holding `bytes`.
  std::string Choose(std::string_view bytes) {
    ui.chosenPath = dir.Write("library.cat", bytes);
    return ui.chosenPath;
  }

  TempDir dir;
  ScriptedUi ui;
  GuardedCall call;
};

// --- Host buffers at their minimum sizes -----------------------------------------------------

TEST_F(HostileInput, LongestTitleKeywordsAndAbstractFitTheMinimumBuffers) {
  // Line feeds only, so nothing is stripped afterwards. The title line may have 197 characters
  // (196 after the colon): a 198-character line would leave its line feed to be read as the
  // keywords line. The keywords line may have 198 (197 after the colon); its line feed then comes
  // back as an empty first abstract line, which adds nothing. Then 798 characters of abstract.
  const std::string title(196, 'T');
  const std::string keywords = "Keywords" + std::string(189, 'K');
  std::string abstract;
  std::vector<std::string> lines{"NAME.ZIP", "Bytes: 1 Count: 1", ":" + title, ":" + keywords};
  for (int i = 0; i < 7; ++i) {
    lines.push_back(std::string(100, static_cast<char>('a' + i)));
    abstract += lines.back();
  }
  lines.push_back(std::string(98, 'h'));  // reaches 798
  abstract += lines.back();
  lines.push_back("i");  // would make 799: ends the collection
  lines.push_back("[1]");
  std::string bytes;
  for (const auto& line : lines) {
    bytes += line + "\n";
  }
  Choose(bytes);
  ASSERT_EQ(call.Run(ui, "name.zip"), 1);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(call.title.Text(), title);
  EXPECT_EQ(call.keywords.Text(), keywords);
  EXPECT_EQ(call.abstract.Text(), abstract);
  EXPECT_EQ(call.abstract.Text().size(), 798U);
  EXPECT_EQ(call.name->Text(), "NAME.ZIP");
}

TEST_F(HostileInput, LongestHeadedTitleFillsTheTitleBuffer) {
  // 197 characters and a carriage return make a 198-character line; its line feed is then read
  // as an empty fourth line.
  const std::string title(197, 'H');
  Choose(Lines({"NAME.ZIP", "61020 bytes", title, "Abstract", "Text.", std::string(20, '-')}));
  ASSERT_EQ(call.Run(ui, "NAME.ZIP"), 1);
  EXPECT_EQ(FakeHost().calls.back(), "StripLF(" + title + "\r)");
  EXPECT_EQ(call.title.Text(), title);
  EXPECT_EQ(call.abstract.Text(), "Text.");
}

TEST_F(HostileInput, AbstractThatArrivesFullOrNearlyFull) {
  struct Case {
    std::string held;
    std::string line;
    std::string after;
  };
  const std::string full(798, 'a');
  for (const Case& c : std::vector<Case>{{full, "more", full},
                                         {std::string(797, 'a'), "z", std::string(797, 'a') + "z"},
                                         {std::string(797, 'a'), "zz", std::string(797, 'a')}}) {
    SCOPED_TRACE(c.held.size());
    ui = ScriptedUi{};
    GuardedCall guarded;
    guarded.abstract.SetText(c.held);
    Choose(
        Lines({"NAME.ZIP", "Bytes: 1 Count: 1", "Title: t", "Keywords: k", c.line, "[1]"}, "\n"));
    ASSERT_EQ(guarded.Run(ui, "NAME.ZIP"), 1);
    EXPECT_EQ(guarded.abstract.Text(), c.after);
    EXPECT_EQ(guarded.title.Text(), " t");
  }
}

TEST_F(HostileInput, UnterminatedOutputsComeBackTerminatedWithinTheirBuffers) {
  // A host that sends its buffers full and without terminators. Nothing is appended to the full
  // abstract, and every output handed back (and to StripLF) ends inside its buffer.
  Choose(CompactEntry("NAME.ZIP", "Entry"));
  call.abstract.SetBytes(std::string(799, 'a'));
  call.keywords.SetBytes(std::string(198, 'k'));
  call.title.SetBytes(std::string(199, 't'));
  ASSERT_EQ(call.Run(ui, "NAME.ZIP"), 1);
  EXPECT_EQ(call.abstract.Text(), std::string(798, 'a'));
  EXPECT_EQ(call.keywords.Text(), " k");
  EXPECT_EQ(call.title.Text(), " Entry");

  // An accepted guess writes only the title: abstract and keywords come back as sent, cut by one.
  ui = ScriptedUi{};
  ui.answers = {kNo};
  Choose("see NAME.ZIP for the Guessed Title\r\n");
  GuardedCall guess;
  guess.abstract.SetBytes(std::string(799, 'a'));
  guess.keywords.SetBytes(std::string(198, 'k'));
  guess.title.SetBytes(std::string(199, 't'));
  ASSERT_EQ(guess.Run(ui, "NAME.ZIP"), 1);
  EXPECT_EQ(guess.abstract.Text(), std::string(798, 'a'));
  EXPECT_EQ(guess.keywords.Text(), std::string(197, 'k'));
  EXPECT_EQ(guess.title.Text(), "Guessed Title");
}

TEST_F(HostileInput, HostDirectorySettingIsCutTo263Characters) {
  struct Case {
    std::size_t length;
    bool terminated;
  };
  for (const Case c :
       {Case{263, true}, Case{264, true}, Case{1000, true}, Case{264, false}, Case{1023, false}}) {
    SCOPED_TRACE(std::to_string(c.length) + (c.terminated ? " terminated" : " unterminated"));
    std::string setting(c.length, 'd');
    setting[0] = '/';
    FakeHost() = {};
    FakeHost().downloadDirectory = setting;
    FakeHost().terminateSetting = c.terminated;
    ui = ScriptedUi{};
    ui.dialogOk = false;
    EXPECT_EQ(call.Run(ui, "NAME.ZIP"), 0);
    EXPECT_EQ(ui.seenInitialDirectory, setting.substr(0, 263));
    EXPECT_TRUE(ui.messages.empty());
  }
}

TEST_F(HostileInput, NullPointersFromTheHostEndTheCallAtOnce) {
  // Nothing can be written or shown for a host that passes no buffer: the call returns 0 before
  // the host library or the dialog is touched.
  char name[] = "NAME.ZIP";
  char abstract[kAssistAbstractCapacity] = "", keywords[kAssistKeywordsCapacity] = "",
       title[kAssistTitleCapacity] = "";
  const std::vector<std::vector<char*>> calls{{nullptr, abstract, keywords, title},
                                              {name, nullptr, keywords, title},
                                              {name, abstract, nullptr, title},
                                              {name, abstract, keywords, nullptr}};
  for (const auto& args : calls) {
    EXPECT_EQ(_StartAssist(ui.owner(), args[0], args[1], args[2], args[3]), 0);
  }
  EXPECT_EQ(ui.dialogRuns, 0);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(FakeHost().calls.empty());
  EXPECT_STREQ(name, "NAME.ZIP");
}

// --- Memory that cannot be had -----------------------------------------------------------------

// A double in the platform's table of memory functions: while `refuse` is set, every block of at
// least `smallest` bytes the module asks for is refused, as a system out of memory would;
// otherwise the platform's own allocation answers.
struct AllocationFaults {
  bool refuse = false;
  std::size_t smallest = 0;
  int refused = 0;
  host::MemoryFunctions platform{};
};

AllocationFaults& Allocations();

void* RefusingAllocate(std::size_t size) {
  AllocationFaults& faults = Allocations();
  if (faults.refuse && size >= faults.smallest) {
    ++faults.refused;
    return nullptr;
  }
  return faults.platform.allocate(size);
}

AllocationFaults& Allocations() {
  static AllocationFaults faults = [] {
    AllocationFaults installed;
    host::MemoryFunctions& table = host::MemoryFunctionsTable();
    installed.platform = table;
    table.allocate = &RefusingAllocate;
    return installed;
  }();
  return faults;
}

// Memory refused for the read block alone, or for every block (the open file's record too), makes
// a catalogue that cannot be opened: the "File Error" box and -2, never an exception.
TEST_F(HostileInput, MemoryThatCannotBeHadMakesTheCatalogueUnopenable) {
  const std::string path = Choose(CompactEntry("NAME.ZIP", "Never read"));
  for (const std::size_t smallest : {catalog::CatalogReader::kBlockSize, std::size_t{1}}) {
    SCOPED_TRACE(smallest);
    ui = ScriptedUi{};
    ui.chosenPath = path;
    GuardedCall refused;
    refused.abstract.SetText("host abstract");
    Allocations().refuse = true;
    Allocations().smallest = smallest;
    Allocations().refused = 0;
    const int result = refused.Run(ui, "name.zip");
    const int count = Allocations().refused;
    Allocations().refuse = false;
    EXPECT_EQ(result, -2);
    EXPECT_GT(count, 0) << "the allocation double is not in the platform's table";
    EXPECT_EQ(ui.messages, std::vector<ShownMessage>{OpenError(path)});
    EXPECT_EQ(refused.abstract.Text(), "host abstract");
    EXPECT_EQ(refused.title.Text(), "");
  }

  // Nothing is left behind: with memory again, the next call finds the entry.
  ui = ScriptedUi{};
  ui.chosenPath = path;
  GuardedCall again;
  EXPECT_EQ(again.Run(ui, "name.zip"), 1);
  EXPECT_EQ(again.title.Text(), " Never read");
  EXPECT_TRUE(ui.messages.empty());
}

// --- Catalogues that are not what they should be ---------------------------------------------

TEST_F(HostileInput, ChoicesThatAreNotRegularFilesCannotBeOpened) {
  const std::string fifo = dir.path() + "/pipe.cat";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path :
       {dir.path(), fifo, std::string("/dev/null"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    ui = ScriptedUi{};
    ui.chosenPath = path;
    EXPECT_EQ(call.Run(ui, "NAME.ZIP"), -2);  // and the FIFO does not wait for a writer
    EXPECT_EQ(ui.messages, std::vector<ShownMessage>{OpenError(path)});
    EXPECT_EQ(call.name->Text(), "NAME.ZIP");
  }
}

TEST_F(HostileInput, CatalogueRemovedOrShrunkBetweenTheDialogAndTheScan) {
  const std::string entry = CompactEntry("NAME.ZIP", "Late");
  const std::string filler = Lines({"some other listing", "and more of it"});

  const std::string removed = Choose(filler + entry);
  ui.afterDialog = [&] { ::unlink(removed.c_str()); };
  EXPECT_EQ(call.Run(ui, "name.zip"), -2);
  EXPECT_EQ(ui.messages, std::vector<ShownMessage>{OpenError(removed)});

  // Cut before the entry: nothing to find.
  ui = ScriptedUi{};
  const std::string shrunk = Choose(filler + entry);
  ui.afterDialog = [&] { ASSERT_EQ(::truncate(shrunk.c_str(), 10), 0); };
  EXPECT_EQ(call.Run(ui, "name.zip"), 0);
  EXPECT_EQ(ui.messages, std::vector<ShownMessage>{kNotFound});

  // Cut inside the entry's abstract: the entry is found with what is left of it.
  ui = ScriptedUi{};
  const std::string cut = Choose(filler + entry);
  const auto keep = static_cast<off_t>(filler.size() + entry.find("Abstract.") + 5);
  ui.afterDialog = [&] { ASSERT_EQ(::truncate(cut.c_str(), keep), 0); };
  EXPECT_EQ(call.Run(ui, "name.zip"), 1);
  EXPECT_EQ(call.title.Text(), " Late");
  EXPECT_EQ(call.abstract.Text(), "Abstr");
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(HostileInput, ReadErrorInTheMiddleOfTheFileActsAsItsEnd) {
  // More than one read block of filler, so that the reader has to go back to the disk.
  std::string filler;
  while (filler.size() < (std::size_t{1} << 18) + 5000) {
    filler += "a line of some other listing, long enough to take up room\r\n";
  }
  const std::string entry = CompactEntry("NAME.ZIP", "Straddling", "First line of it.");
  const std::string path = Choose(filler + entry + CompactEntry("LATER.ZIP", "Past the fault"));

  // The fault falls inside the entry's abstract: what was read before it is kept.
  Faults().failFrom = filler.size() + entry.find("of it");
  EXPECT_EQ(call.Run(ui, "NAME.ZIP"), 1);
  EXPECT_GT(Faults().failedReads, 0) << "the read double is not linked in";
  EXPECT_EQ(call.title.Text(), " Straddling");
  EXPECT_EQ(call.abstract.Text(), "First line ");
  EXPECT_TRUE(ui.messages.empty());

  // An entry beyond the fault is never reached, and the scan ends quietly at the fault.
  ui = ScriptedUi{};
  ui.chosenPath = path;
  GuardedCall later;
  Faults() = {};
  Faults().failFrom = filler.size() + entry.size() + 3;
  EXPECT_EQ(later.Run(ui, "LATER.ZIP"), 0);
  EXPECT_GT(Faults().failedReads, 0);
  EXPECT_EQ(ui.messages, std::vector<ShownMessage>{kNotFound});
  EXPECT_EQ(later.title.Text(), "");
}

struct CatalogueCase {
  const char* what;
  std::string bytes;
  std::string fileName = "name.zip";
  std::deque<int> answers = {};
  int result = 0;
  std::vector<ShownMessage> messages = {kNotFound};
  std::optional<std::string> title = std::nullopt;
  std::optional<std::string> abstract = std::nullopt;
};

std::string RandomBytes(std::size_t size) {
  std::mt19937 random(20261211);
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(random() & 0xFFU);
  }
  return bytes;
}

std::vector<CatalogueCase> BadCatalogues() {
  const std::string entry = CompactEntry("NAME.ZIP", "Found after");
  std::vector<CatalogueCase> cases{
      {.what = "empty file", .bytes = ""},
      {.what = "zero bytes only", .bytes = std::string(10000, '\0')},
      {.what = "binary data", .bytes = RandomBytes(1 << 16)},
      {.what = "binary data before an entry",
       .bytes = RandomBytes(5000) + "\n" + entry,
       .result = 1,
       .messages = {},
       .title = " Found after"},
      // Only carriage returns: the whole file is one line, fitting no layout, and the guess runs
      // over the carriage returns as blanks.
      {.what = "carriage returns only",
       .bytes = "NAME.ZIP\rBytes: 1 Count: 1\rTitle: t\rKeywords: k\rText.\r[1]\r",
       .messages = {Question("1\rTitle: t\rKeywords: k\rText.\r[1]\r"), kNotFound}},
      {.what = "end-of-file marks are ordinary bytes",
       .bytes = Lines({"NAME.ZIP", "Bytes: 1 Count: 1", "Title: before\x1a after", "Keywords: k",
                       "one\x1a", "\x1a\x1a two", "[1]"}),
       .result = 1,
       .messages = {},
       .title = " before\x1a after",
       .abstract = "one\x1a \x1a\x1a two"},
      {.what = "the name on every line, searched on",
       .bytes =
           [] {
             std::string bytes;
             for (int i = 0; i < 2000; ++i) {
               bytes += "see NAME.ZIP for details\r\n";
             }
             return bytes;
           }(),
       .messages = {Question("see NAME.ZIP for details\r"), kNotFound}},
      {.what = "the name on every line, guess accepted",
       .bytes = "see NAME.ZIP for details\r\nsee NAME.ZIP for details\r\n",
       .answers = {kNo},
       .result = 1,
       .messages = {Question("see NAME.ZIP for details\r")},
       .title = "see NAME.ZIP for details"},
  };
  for (const std::size_t length : {197UL, 198UL, 199UL, 396UL, 100000UL}) {
    cases.push_back({.what = "a long line before the entry",
                     .bytes = std::string(length, 'x') + "\n" + entry,
                     .result = 1,
                     .messages = {},
                     .title = " Found after"});
    // The name at the very end of the long line is seen unless it straddles the cut at 198
    // characters (199). Seen, it is a mention that fits no layout; the guess counts its words on
    // into the entry below, and searching on resumes after the guessed line, past the entry's
    // name line, so the entry itself is never read.
    const bool straddles = length == 199;
    cases.push_back(
        {.what = "a long line ending with the name",
         .bytes = std::string(length - 8, 'x') + "NAME.ZIP\n" + entry,
         .result = straddles ? 1 : 0,
         .messages = straddles ? std::vector<ShownMessage>{}
                               : std::vector<ShownMessage>{Question("Count: 1\r"), kNotFound},
         .title = straddles ? std::optional<std::string>(" Found after") : std::nullopt});
  }
  return cases;
}

TEST_F(HostileInput, BadCataloguesEndWithAResultAndItsMessages) {
  for (const CatalogueCase& c : BadCatalogues()) {
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.bytes.size()) + " bytes");
    ui = ScriptedUi{};
    ui.answers = c.answers;
    Choose(c.bytes);
    GuardedCall guarded;
    EXPECT_EQ(guarded.Run(ui, c.fileName), c.result);
    EXPECT_EQ(ui.messages, c.messages);
    if (c.title) {
      EXPECT_EQ(guarded.title.Text(), *c.title);
    }
    if (c.abstract) {
      EXPECT_EQ(guarded.abstract.Text(), *c.abstract);
    }
    EXPECT_TRUE(guarded.title.Terminated() && guarded.keywords.Terminated() &&
                guarded.abstract.Terminated());
  }
}

// --- Names that are not what they should be --------------------------------------------------

struct NameCase {
  const char* what;
  std::string fileName;
  std::string bytes;
  int result = 0;
  std::vector<ShownMessage> messages = {kNotFound};
  std::string nameAfter = "";
  std::string title = "";
};

std::vector<NameCase> BadNames() {
  const std::string longName(300, 'n');
  const std::string name198(198, 'm');
  return {
      // The search is a plain substring search: patterns match only themselves.
      {"a star is no wildcard",
       "*.ZIP",
       CompactEntry("STARCHRT.ZIP", "Star"),
       0,
       {kNotFound},
       "*.ZIP"},
      {"a question mark is no wildcard",
       "NAME?.ZIP",
       CompactEntry("NAME1.ZIP", "One"),
       0,
       {kNotFound},
       "NAME?.ZIP"},
      {"brackets are no character class",
       "[AN]AME.ZIP",
       CompactEntry("NAME.ZIP", "Plain"),
       0,
       {kNotFound},
       "[AN]AME.ZIP"},
      {"a dot is no any-character",
       "NAME.ZIP",
       CompactEntry("NAMEXZIP", "X"),
       0,
       {kNotFound},
       "NAME.ZIP"},
      {"a star found as itself",
       "*.zip",
       CompactEntry("*.ZIP", "Literal star"),
       1,
       {},
       "*.ZIP",
       " Literal star"},
      {"brackets found as themselves",
       "n[1].zip",
       CompactEntry("N[1].ZIP", "Bracketed"),
       1,
       {},
       "N[1].ZIP",
       " Bracketed"},
      // Upper-casing touches a to z only; bytes of 0x80 and above are compared as they are.
      {"a high byte matching itself",
       "caf\xe9.zip",
       CompactEntry("CAF\xe9.ZIP", "Cafe"),
       1,
       {},
       "CAF\xe9.ZIP",
       " Cafe"},
      {"a high byte not folded",
       "caf\xe9.zip",
       CompactEntry("CAF\xc9.ZIP", "Cafe"),
       0,
       {kNotFound},
       "CAF\xe9.ZIP"},
      // No line is longer than 198 characters, so a longer name is never found.
      {"a 300-character name",
       longName,
       CompactEntry(longName, "Long"),
       0,
       {kNotFound},
       std::string(300, 'N')},
      // A 198-character name fills a whole line, so its line end is read as the next line: no
      // layout fits, and the guess counts on into the size line. The declined guess is left in
      // the title, as a result of 0 allows.
      {"a 198-character name",
       name198,
       CompactEntry(name198, "Long"),
       0,
       {Question("1\r"), kNotFound},
       std::string(198, 'M'),
       "1\r"},
      // The empty name is in every line, even one of zero bytes; the guess finds no word start
      // before the end of the file, which is an unknown format.
      {"the empty name in zero bytes", "", std::string(10000, '\0'), 0, {kUnknown, kNotFound}, ""},
  };
}

TEST_F(HostileInput, BadNamesEndWithAResultAndItsMessages) {
  for (const NameCase& c : BadNames()) {
    SCOPED_TRACE(c.what);
    ui = ScriptedUi{};
    Choose(c.bytes);
    GuardedCall guarded;
    EXPECT_EQ(guarded.Run(ui, c.fileName), c.result);
    EXPECT_EQ(ui.messages, c.messages);
    EXPECT_EQ(guarded.name->Text(), c.nameAfter);
    EXPECT_EQ(guarded.title.Text(), c.title);
  }
}

}  // namespace
