#include "catalog/catalog_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "host/platform.h"

#include "tests/support/faulty_reads.h"
#include "tests/support/reader_model.h"
#include "tests/support/small_views.h"
#include "tests/support/temp_file.h"

namespace {

using catalog::CatalogReader;
using catalog::kPieceReadLimit;
using testing_support::ModelReader;
using testing_support::SmallViews;
using testing_support::TempDir;
using testing_support::TextOf;

std::string Read(CatalogReader& reader, int limit = kPieceReadLimit) {
  std::vector<char> line(static_cast<std::size_t>(limit) + 1, 'x');
  const std::size_t stored = reader.ReadLine(line.data(), limit);
  EXPECT_EQ(line[stored], '\0');
  return std::string(line.data(), stored);
}

TEST(CatalogReader, KeepsCarriageReturnsAndEndsQuietly) {
  TempDir dir;
  CatalogReader reader;
  ASSERT_TRUE(reader.Open(dir.Write("a.cat", "A\r\nB").c_str()));
  EXPECT_FALSE(reader.AtEnd());
  EXPECT_EQ(Read(reader), "A\r");
  EXPECT_FALSE(reader.Ended());
  EXPECT_EQ(Read(reader), "B");
  EXPECT_TRUE(reader.Ended());
  EXPECT_FALSE(reader.Failed());  // the last line stored bytes
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(Read(reader), "");
  EXPECT_TRUE(reader.Failed());
  EXPECT_TRUE(reader.AtEnd());
}

TEST(CatalogReader, LastLineWithLineFeedLeavesReaderNotEndedButAtEnd) {
  TempDir dir;
  CatalogReader reader;
  ASSERT_TRUE(reader.Open(dir.Write("a.cat", "one\ntwo\n").c_str()));
  EXPECT_EQ(Read(reader), "one");
  EXPECT_EQ(Read(reader), "two");
  EXPECT_FALSE(reader.Ended());
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_FALSE(reader.Ended());  // AtEnd changes nothing
  EXPECT_EQ(Read(reader), "");
  EXPECT_TRUE(reader.Ended());
  EXPECT_TRUE(reader.Failed());
}

TEST(CatalogReader, EmptyFileIsAtEndAtOnce) {
  TempDir dir;
  CatalogReader reader;
  ASSERT_TRUE(reader.Open(dir.Write("empty.cat", "").c_str()));
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.GetChar(), catalog::kEndOfFile);
  EXPECT_TRUE(reader.Ended());
  EXPECT_TRUE(reader.Failed());
}

TEST(CatalogReader, CutsLongLinesAtTheLimit) {
  TempDir dir;
  const std::string longLine(250, 'L');
  const std::string exact(198, 'E');
  CatalogReader reader;
  ASSERT_TRUE(reader.Open(dir.Write("long.cat", longLine + "\n" + exact + "\nnext\n").c_str()));
  EXPECT_EQ(Read(reader), std::string(198, 'L'));
  EXPECT_EQ(Read(reader), std::string(52, 'L'));
  EXPECT_EQ(Read(reader), exact);
  EXPECT_EQ(reader.Tell(), 251U + 198U);  // the line feed after 198 characters stays unread
  EXPECT_EQ(Read(reader), "");            // ... and the next read takes it
  EXPECT_FALSE(reader.Failed());
  EXPECT_EQ(Read(reader), "next");
  EXPECT_EQ(Read(reader, catalog::kGuessLimit), "");
}

TEST(CatalogReader, NulByteEndsTheTextButNotTheLine) {
  TempDir dir;
  CatalogReader reader;
  // Not "nul.cat": on Windows that name is the NUL device.
  ASSERT_TRUE(reader.Open(dir.Write("zero.cat", std::string("ab\0cd\nef\n", 9)).c_str()));
  char line[catalog::kPieceBufferSize];
  EXPECT_EQ(reader.ReadLine(line, kPieceReadLimit), 5U);
  EXPECT_STREQ(line, "ab");
  EXPECT_EQ(Read(reader), "ef");
}

TEST(CatalogReader, TellSeekAndStepBackComeBackToTheSameBytes) {
  TempDir dir;
  CatalogReader reader;
  ASSERT_TRUE(reader.Open(dir.Write("a.cat", "first\r\nsecond\r\nthird").c_str()));
  std::vector<std::pair<std::uint64_t, std::string>> lines;
  while (!reader.AtEnd()) {
    const std::uint64_t at = reader.Tell();
    lines.emplace_back(at, Read(reader));
  }
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[1].first, 7U);
  for (const auto& [at, text] : lines) {
    reader.Seek(at);  // also clears the ended condition the last line set
    EXPECT_EQ(Read(reader), text);
  }
  reader.Seek(7);
  EXPECT_EQ(reader.GetChar(), 's');
  reader.StepBack();
  EXPECT_EQ(reader.Tell(), 7U);
  EXPECT_EQ(Read(reader), "second\r");
}

// A reader that takes what a sibling holds reads exactly what it would read alone: within the
// sibling's read block or mapped view, across its end (part copied, the rest read), before it and
// past it, and after the sibling has moved on to another block or view.
TEST(CatalogReader, SharingASiblingsBlockReadsTheSameBytes) {
  TempDir dir;
  std::string text;
  std::mt19937 random(7);
  while (text.size() < 3 * host::ViewGranularity()) {
    text += std::string(random() % 40, static_cast<char>('a' + random() % 26)) + "\r\n";
  }
  const std::string path = dir.Write("a.cat", text);
  SmallViews views(1);
  for (catalog::ViewSource* source :
       {static_cast<catalog::ViewSource*>(nullptr), static_cast<catalog::ViewSource*>(&views)}) {
    SCOPED_TRACE(source == nullptr ? "read blocks" : "mapped views");
    CatalogReader pass(64);
    CatalogReader shared(48);
    CatalogReader alone(48);
    ASSERT_TRUE(pass.Open(path.c_str(), nullptr, source));
    ASSERT_TRUE(shared.Open(path.c_str()));
    ASSERT_TRUE(alone.Open(path.c_str()));
    shared.ShareFrom(&pass);
    std::size_t step = 0;
    while (!pass.AtEnd()) {
      const std::uint64_t passAt = pass.Tell();
      Read(pass, 30);
      // From a little before the pass's piece to past its block, line by line and byte by byte.
      for (const std::uint64_t from : {passAt > 20 ? passAt - 20 : 0, passAt, passAt + 50}) {
        shared.Seek(from);
        alone.Seek(from);
        for (int line = 0; line < 4; ++line, ++step) {
          SCOPED_TRACE("from " + std::to_string(from) + ", line " + std::to_string(line));
          ASSERT_EQ(Read(shared, 25), Read(alone, 25));
          ASSERT_EQ(shared.Tell(), alone.Tell());
          ASSERT_EQ(shared.GetChar(), alone.GetChar());
          ASSERT_EQ(shared.Ended(), alone.Ended());
        }
      }
    }
    EXPECT_GT(step, 100U);
    shared.ShareFrom(nullptr);
    shared.Seek(0);
    EXPECT_EQ(Read(shared), text.substr(0, text.find('\n')));
  }
  EXPECT_GT(views.maps, 1);
}

// The sibling's read block is read in place only while the sibling holds it: once the sibling has
// read on, the bytes there are another stretch of the file, and the sharer's generation says so.
TEST(CatalogReader, ABlockReadInPlaceLastsWhileTheSiblingHoldsIt) {
  TempDir dir;
  std::string text;
  for (int line = 0; text.size() < 1000; ++line) {
    text += "line " + std::to_string(line) + "\r\n";
  }
  const std::string path = dir.Write("a.cat", text);
  CatalogReader pass(64);
  CatalogReader shared(16);
  ASSERT_TRUE(pass.Open(path.c_str()));
  ASSERT_TRUE(shared.Open(path.c_str()));
  ASSERT_FALSE(pass.AtEnd());  // the pass holds the first 64 bytes
  shared.ShareFrom(&pass);
  ASSERT_EQ(Read(shared), "line 0\r");
  const std::uint64_t generation = shared.Generation();
  ASSERT_FALSE(shared.Buffered().empty());
  pass.Seek(500);
  ASSERT_FALSE(pass.AtEnd());  // the pass's block now holds other bytes
  EXPECT_NE(shared.Generation(), generation);
  EXPECT_TRUE(shared.Buffered().empty());
  EXPECT_EQ(Read(shared), "line 1\r");  // read from the file, as the sibling no longer holds it
  shared.Seek(500);
  EXPECT_EQ(Read(shared), Read(pass));
}

// A view is shared while it is whole; one that has faulted (an I/O error, where the file keeps its
// size, leaves zeros that the file's length does not give away) is not: the reader reads.
TEST(CatalogReader, SharingAViewMakesNoReadOfItsOwnWhileItIsWhole) {
  TempDir dir;
  std::string text;
  for (int line = 0; text.size() < 2 * host::ViewGranularity(); ++line) {
    text += "line " + std::to_string(line) + "\r\n";
  }
  const std::string path = dir.Write("a.cat", text);
  for (const bool faulted : {false, true}) {
    SCOPED_TRACE(faulted ? "a view that faulted" : "a whole view");
    SmallViews views(4, faulted);
    CatalogReader pass;
    CatalogReader shared;
    ASSERT_TRUE(pass.Open(path.c_str(), nullptr, &views));
    ASSERT_TRUE(shared.Open(path.c_str()));
    shared.ShareFrom(&pass);
    ASSERT_FALSE(pass.AtEnd());      // the whole file in one view
    testing_support::Faults() = {};  // reads counted from here
    std::string all;
    while (!shared.AtEnd()) {
      all += Read(shared) + "\n";
    }
    EXPECT_EQ(all, text);
    // Sharing, one read of its own at the end, to find that nothing follows.
    if (faulted) {
      EXPECT_GT(testing_support::Faults().reads, 1);
    } else {
      EXPECT_EQ(testing_support::Faults().reads, 1);
    }
  }
}

#if !defined(_WIN32)
// A file cut short under the sibling's view: the zeros left where the file no longer reaches are
// not the file's, and a reader sharing the view reads the file's own end instead. Past the page
// the file now ends in, the guard turns the fault (met by the sibling first, or by the copy
// itself) into zeros; within that page, the system shows zeros without a fault.
TEST(CatalogReader, SharingAViewStopsWhereTheFileNowEnds) {
  ASSERT_TRUE(host::GuardFileViews());
  const std::size_t page = host::ViewGranularity();
  const struct {
    const char* what;
    std::size_t cut;
    bool passFaultsFirst;
  } cases[] = {
      {"cut at a page, the sibling meets the fault", page, true},
      {"cut at a page, the copy meets the fault", page, false},
      {"cut within a page", page + 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.Write("shrinking.cat", std::string(3 * page, 'a'));
    SmallViews views(4);
    CatalogReader pass;
    CatalogReader shared;
    ASSERT_TRUE(pass.Open(path.c_str(), nullptr, &views));
    ASSERT_TRUE(shared.Open(path.c_str()));
    shared.ShareFrom(&pass);
    ASSERT_FALSE(pass.AtEnd());
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.cut)), 0);
    if (c.passFaultsFirst) {
      pass.Seek(2 * page);
      ASSERT_EQ(pass.GetChar(), 0);  // the fault, turned into zeros
      ASSERT_FALSE(views.Whole());
    }
    shared.Seek(c.cut - 10);
    EXPECT_EQ(Read(shared), std::string(10, 'a'));
    EXPECT_TRUE(shared.Ended());
  }
}
#endif

TEST(CatalogReader, OpensOnlyExistingRegularFilesAndNeverCreates) {
  TempDir dir;
  CatalogReader reader;
  const std::string missing = dir.path() + "/missing.cat";
  EXPECT_FALSE(reader.Open(missing.c_str()));
  EXPECT_TRUE(reader.Failed());
  EXPECT_TRUE(reader.AtEnd());
  struct stat info {};
  EXPECT_NE(::stat(missing.c_str(), &info), 0);
  EXPECT_FALSE(reader.Open(dir.path().c_str()));
#if defined(_WIN32)
  EXPECT_FALSE(reader.Open("NUL"));  // a device, not a file
#else
  const std::string fifo = dir.path() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(reader.Open(fifo.c_str()));  // and does not wait for a writer
  EXPECT_FALSE(reader.Open("/dev/null"));
#endif
}

std::string RandomCatalogue(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes;
  const char alphabet[] = {'a', 'b', '\r', '\n', '\n', ' ', '\0', '\x1a', '\xe9'};
  while (bytes.size() < size) {
    const int run = static_cast<int>(random() % 400);
    bytes.append(static_cast<std::size_t>(run), 'x');
    bytes.push_back(alphabet[random() % sizeof alphabet]);
  }
  return bytes;
}

TEST(CatalogReader, TellsWhetherTwoReadersReadOneFile) {
  const TempDir dir;
  const std::string path = dir.Write("a.cat", "A\r\n");
  CatalogReader first;
  CatalogReader again;
  CatalogReader other;
  const CatalogReader closed;
  ASSERT_TRUE(first.Open(path.c_str()));
  ASSERT_TRUE(again.Open(path.c_str()));
  ASSERT_TRUE(other.Open(dir.Write("b.cat", "A\r\n").c_str()));
  EXPECT_TRUE(first.SameFileAs(again));
  EXPECT_FALSE(first.SameFileAs(other));  // the same bytes, another file
  EXPECT_TRUE(first.SameFileAs(closed));  // nothing to tell
}

TEST(CatalogReader, MatchesTheByteModelAcrossBlockBoundaries) {
  const std::string bytes = RandomCatalogue(CatalogReader::kBlockSize * 2 + 1000);
  TempDir dir;
  const std::string path = dir.Write("random.cat", bytes);
  // Read blocks, then views of three pages, so that lines straddle the edges of both.
  SmallViews views(3);
  for (catalog::ViewSource* source :
       {static_cast<catalog::ViewSource*>(nullptr), static_cast<catalog::ViewSource*>(&views)}) {
    CatalogReader reader;
    ASSERT_TRUE(reader.Open(path.c_str(), nullptr, source));
    ModelReader model;
    model.bytes = bytes;
    model.Open(true);
    std::uint64_t reads = 0;
    while (!reader.AtEnd()) {
      ASSERT_EQ(reader.Tell(), model.at);
      const std::span<const unsigned char> buffered = reader.Buffered();
      ASSERT_FALSE(buffered.empty());
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(buffered.data()),
                            std::min<std::size_t>(buffered.size(), 300)),
                bytes.substr(model.at, std::min<std::size_t>(buffered.size(), 300)));
      const int limit = (reads++ % 5 == 0) ? catalog::kGuessLimit : kPieceReadLimit;
      std::vector<char> line(static_cast<std::size_t>(limit));
      reader.ReadLine(line.data(), limit);
      ASSERT_EQ(std::string(line.data()), TextOf(model.ReadLine(limit)))
          << "at offset " << model.at;
      ASSERT_EQ(reader.Ended(), model.ended);
      ASSERT_EQ(reader.Failed(), model.failed);
      if (reads % 97 == 0) {
        // Back over an edge and forward again, a byte at a time.
        const std::uint64_t back = reader.Tell() - std::min<std::uint64_t>(reader.Tell(), 5000);
        reader.Seek(back);
        for (std::uint64_t at = back; at < model.at; ++at) {
          ASSERT_EQ(reader.GetChar(), static_cast<unsigned char>(bytes[at])) << "at " << at;
        }
      }
    }
    EXPECT_EQ(model.at, bytes.size());
    EXPECT_FALSE(reader.ViewFailed());
  }
  EXPECT_GT(views.maps, static_cast<int>(bytes.size() / views.Window()));
}

TEST(CatalogReader, AViewThatFailsEndsTheFileAndIsReported) {
  const std::string bytes = RandomCatalogue(host::ViewGranularity() * 5);
  TempDir dir;
  SmallViews views(2, true);
  CatalogReader reader;
  ASSERT_TRUE(reader.Open(dir.Write("failing.cat", bytes).c_str(), nullptr, &views));
  std::uint64_t lines = 0;
  while (!reader.AtEnd()) {
    Read(reader);
    ++lines;
  }
  // The first view's bytes were delivered; the reader stopped where the next one would begin.
  EXPECT_GT(lines, 0U);
  EXPECT_LE(reader.Tell(), views.Window() + kPieceReadLimit);
  EXPECT_LT(reader.Tell(), bytes.size());
  EXPECT_TRUE(reader.ViewFailed());
}

#if !defined(_WIN32)
TEST(CatalogReader, AMappedCatalogueThatShrinksEndsQuietly) {
  ASSERT_TRUE(host::GuardFileViews());
  const std::size_t page = host::ViewGranularity();
  const std::string bytes = RandomCatalogue(page * 9);
  TempDir dir;
  const std::string path = dir.Write("shrinking.cat", bytes);
  SmallViews views(4);
  CatalogReader reader;
  ASSERT_TRUE(reader.Open(path.c_str(), nullptr, &views));
  Read(reader);
  // Cut the file to a page while its first view is mapped: the pages past the cut fault and
  // read as zeros to the end of the view, and there the catalogue ends.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(page)), 0);
  while (!reader.AtEnd()) {
    Read(reader);
  }
  EXPECT_LE(reader.Tell(), views.Window() + kPieceReadLimit);
  EXPECT_FALSE(reader.ViewFailed());  // shrinking is not a read error
  EXPECT_EQ(views.faults, 1);
}

TEST(CatalogReader, FilesThatMappingWouldMisreadAreRead) {
  // procfs gives its files' size as nothing, yet they hold lines.
  {
    SmallViews views(2);
    CatalogReader reader;
    ASSERT_TRUE(reader.Open("/proc/self/status", nullptr, &views));
    EXPECT_EQ(Read(reader).rfind("Name:", 0), 0U);
    EXPECT_EQ(views.maps, 0);
  }
  // A hole read through a mapping would become the file's memory on tmpfs: the range with the
  // hole is read, its zeros and the entry after them alike.
  const std::size_t page = host::ViewGranularity();
  TempDir dir;
  const std::string path = dir.Write("sparse.cat", "");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(page * 8)), 0);
  {
    FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fputs("\r\nLAST.ZIP\r\n", file);
    std::fclose(file);
  }
  const int fd = ::open(path.c_str(), O_RDONLY);
  const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
  ::close(fd);
  if (hole != 0) {
    GTEST_SKIP() << "this file system keeps no holes";
  }
  SmallViews views(4);
  CatalogReader reader;
  ASSERT_TRUE(reader.Open(path.c_str(), nullptr, &views));
  std::string last;
  while (!reader.AtEnd()) {
    last = Read(reader);
  }
  EXPECT_EQ(last, "LAST.ZIP\r");
  EXPECT_EQ(views.maps, 1);  // asked once; refused, and read from there on
}
#endif

}  // namespace
