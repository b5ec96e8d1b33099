// Runs the one-pass scan for many names over random catalogue bytes and random names, against the
// plain rule and against each name's own scan:
// - every kernel of the many-names search stops exactly at the pieces that mention a name not yet
//   retired (or that may run on past the data), whether it gathers afresh after each stop or takes
//   up what it gathered before, and tells exactly which names each such piece holds;
// - the pass over the catalogue, read in blocks of any size or through mapped views of a few pages,
//   comes for every name to what a scan of its own comes to: the same entry and texts, the same
//   guesses asked about and passed over, the same unknown formats.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/scan.h"
#include "batch/batch_scan.h"
#include "batch/many_names_search.h"
#include "batch/name_matcher.h"
#include "catalog/catalog_reader.h"
#include "catalog/mention_search.h"
#include "fuzz/fuzz_input.h"
#include "host/ascii_case.h"
#include "tests/support/small_views.h"

namespace {

using catalog::kMaxPieceLength;

constexpr char kFromCatalogue = '\x01';

void Check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "names_fuzz: %s\n", what);
    std::abort();
  }
}

// Where the piece that starts at `start` ends (its line feed included) and whether it is whole:
// a piece that may run on past the data is not.
struct Piece {
  std::size_t end = 0;
  bool whole = false;
};

Piece PieceAt(std::string_view data, std::size_t start) {
  const std::size_t feed = data.find('\n', start);
  if (feed != std::string_view::npos && feed - start < kMaxPieceLength) {
    return {feed + 1, true};
  }
  if (start + kMaxPieceLength <= data.size()) {
    return {start + kMaxPieceLength, true};
  }
  return {data.size(), false};
}

// The plain statement of the rule: the ids of the `live` names whose upper-cased text occurs in
// the upper-cased text of the piece (its bytes up to the first zero).
std::vector<std::uint32_t> Mentioned(std::string_view piece, const std::vector<std::string>& names,
                                     const std::vector<bool>& live) {
  std::string text(piece.substr(0, piece.find('\0')));
  ascii::UpperInPlace(text.data());
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 0; id < names.size(); ++id) {
    if (live[id] && text.find(names[id]) != std::string::npos) {
      ids.push_back(id);
    }
  }
  return ids;
}

// The first piece start from `from` on whose piece mentions a live name or may run on past the
// data; the data's end when there is none.
std::size_t ExpectedStop(std::string_view data, std::size_t from,
                         const std::vector<std::string>& names, const std::vector<bool>& live) {
  for (std::size_t start = from; start < data.size();) {
    const Piece piece = PieceAt(data, start);
    const std::string_view line = data.substr(start, piece.end - start);
    if (!piece.whole || !Mentioned(line, names, live).empty()) {
      return start;
    }
    start = piece.end;
  }
  return data.size();
}

// Walks `data` with `kernel` from stop to stop, as the pass does, retiring a name mentioned at
// every `retireEvery`th stop (never when 0), and holds every stop and every answer to the rule.
void CheckKernel(std::string_view data, const std::vector<std::string>& names,
                 batch::NamesKernel kernel, bool sameBytes, std::uint32_t retireEvery) {
  batch::ManyNamesSearch search(names, kernel);
  batch::NameMatcher matcher(names);
  std::vector<bool> live(names.size(), true);
  const std::vector<bool> all(names.size(), true);
  const auto* const bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t at = 0;
  for (std::uint32_t stop = 1; at < data.size(); ++stop) {
    const std::size_t expected = ExpectedStop(data, at, names, live);
    // After a stop the pass calls again over the same bytes: the data still ends where it did.
    at += search.NextMentionOrBoundary(bytes + at, data.size() - at, sameBytes && stop > 1);
    Check(at == expected, "a kernel stops at another piece than the rule");
    if (at == data.size()) {
      break;
    }
    const Piece piece = PieceAt(data, at);
    const std::string_view line = data.substr(at, piece.end - at);
    const std::vector<std::uint32_t> holds = Mentioned(line, names, all);
    std::vector<std::uint32_t> found;
    if (search.FindsAll()) {
      search.FindAll(bytes + at, line.size(), found);
      Check(found == holds, "FindAll tells other names than the piece holds");
    } else if (!search.MayMention(bytes + at, line.size())) {
      Check(holds.empty(), "MayMention denies a name the piece holds");
    }
    found.clear();
    matcher.FindIn(line.data(), line.size(), found);
    Check(found == holds, "the matcher tells other names than the piece holds");
    // The first name the piece holds that is not yet retired, as the pass retires settled names.
    const auto firstLive =
        std::find_if(holds.begin(), holds.end(), [&live](std::uint32_t id) { return live[id]; });
    if (retireEvery != 0 && stop % retireEvery == 0 && firstLive != holds.end()) {
      search.Retire(*firstLive);
      live[*firstLive] = false;
    }
    at = piece.end;
  }
}

// The answer to a guessed title, decided by the title alone, so that the pass and a name's own
// scan answer alike.
bool Answer(std::uint32_t answers, const char* title) {
  std::uint32_t hash = 2166136261U ^ answers;
  for (const char* c = title; *c != '\0'; ++c) {
    hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619U;
  }
  return (hash >> 7 & 1U) != 0;
}

class PassObserver final : public batch::BatchObserver {
 public:
  explicit PassObserver(std::uint32_t answers) : answers_(answers) {}
  bool ContinueSearching(std::size_t /*name*/, const char* guessedTitle,
                         std::uint64_t /*start*/) override {
    return Answer(answers_, guessedTitle);
  }
  void Progress(std::uint64_t done, std::uint64_t total) override {
    Check(done >= last_ && (total == 0 || done <= total),
          "progress runs backwards or past the end");
    last_ = done;
  }

 private:
  std::uint32_t answers_;
  std::uint64_t last_ = 0;
};

// What a name's own scan tells the user, in order: unknown formats by offset, questions by title.
struct Event {
  bool question = false;
  std::uint64_t start = 0;
  std::string title;
  bool operator==(const Event&) const = default;
};

class OwnObserver final : public assistant::ScanObserver {
 public:
  explicit OwnObserver(std::uint32_t answers) : answers_(answers) {}
  bool ContinueSearching(const char* guessedTitle) override {
    events_.push_back({true, 0, guessedTitle});
    return Answer(answers_, guessedTitle);
  }
  void UnknownFormat(std::uint64_t start) override { events_.push_back({false, start, {}}); }
  const std::vector<Event>& events() const { return events_; }

 private:
  std::uint32_t answers_;
  std::vector<Event> events_;
};

// The events a pass's result stands for, in the order a scan of its own meets them.
std::vector<Event> EventsOf(const batch::BatchResult& result) {
  std::vector<std::pair<std::uint64_t, Event>> timed;
  timed.reserve(result.unknownFormats.size() + result.passedOver.size());
  for (const std::uint64_t start : result.unknownFormats) {
    timed.emplace_back(start, Event{false, start, {}});
  }
  for (const batch::PassedGuess& guess : result.passedOver) {
    timed.emplace_back(guess.start, Event{true, 0, guess.title});
  }
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Event> events;
  events.reserve(timed.size() + 1);
  for (auto& [start, event] : timed) {
    events.push_back(std::move(event));
  }
  if (result.status == batch::BatchStatus::Guessed) {
    events.push_back(Event{true, 0, result.title});
  }
  return events;
}

// `viewPages` above 0: the pass reads mapped views of that many pages, whose last byte is the last
// one mapped, instead of blocks of `blockSize` bytes.
void CheckPass(const std::string& path, const std::vector<std::string>& names,
               std::uint32_t answers, std::size_t blockSize, std::size_t viewPages) {
  testing_support::SmallViews views(std::max<std::size_t>(viewPages, 1));
  catalog::CatalogReader pass(blockSize);
  catalog::CatalogReader parse;
  Check(pass.Open(path.c_str(), nullptr, viewPages > 0 ? &views : nullptr) &&
            parse.Open(path.c_str()),
        "the catalogue does not open");
  PassObserver observer(answers);
  const std::vector<batch::BatchResult> results =
      batch::ScanCatalogForNames(observer, pass, parse, names);
  Check(results.size() == names.size(), "a name without a result");

  std::vector<char> abstract(catalog::kAbstractCapacity);
  std::vector<char> keywords(catalog::kKeywordsCapacity);
  std::vector<char> title(catalog::kTitleCapacity);
  for (std::size_t i = 0; i < names.size(); ++i) {
    catalog::CatalogReader reader;
    Check(reader.Open(path.c_str()), "the catalogue does not open");
    std::vector<char> fileName(names[i].begin(), names[i].end());
    fileName.push_back('\0');
    abstract[0] = keywords[0] = title[0] = '\0';
    const catalog::EntryOutputs outputs{
        std::span<char, catalog::kAbstractCapacity>(abstract.data(), abstract.size()),
        std::span<char, catalog::kKeywordsCapacity>(keywords.data(), keywords.size()),
        std::span<char, catalog::kTitleCapacity>(title.data(), title.size())};
    OwnObserver own(answers);
    const bool found = assistant::ScanCatalog(own, reader, fileName.data(), outputs).found;
    const batch::BatchResult& one = results[i];
    Check((one.status != batch::BatchStatus::NotFound) == found, "found by one scan only");
    Check(EventsOf(one) == own.events(), "other questions or unknown formats than its own scan");
    if (found) {
      Check(one.title == title.data() && one.keywords == keywords.data() &&
                one.abstract == abstract.data(),
            "other texts than its own scan");
    } else {
      Check(one.title.empty() && one.keywords.empty() && one.abstract.empty(),
            "texts for a name not found");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzing::MemoryCatalogue file;
  fuzzing::FuzzInput input(data, size);
  // The names as a names file gives them: lines, each its text up to a zero byte. A line of
  // kFromCatalogue and three bytes stands for a stretch of the catalogue (offset, length and case
  // from those bytes), so that most inputs name what their catalogue holds.
  std::vector<std::string> given(input.Number(7));
  for (std::string& name : given) {
    name = input.Line(kMaxPieceLength + 2);
  }
  const std::uint32_t answers = input.Number(0xFFFFFFFFU);
  const std::uint32_t retireEvery = input.Number(7);
  // One byte says how the pass reads: its lowest bit a whole block or a small one, the next one
  // mapped views instead, of 1 to 4 pages by the two above.
  const std::uint8_t way = input.Byte();
  const std::size_t blockSize =
      (way & 1U) != 0 ? catalog::CatalogReader::kBlockSize : 1 + std::size_t{input.Number(1023)};
  const std::size_t viewPages = (way & 2U) != 0 ? 1 + std::size_t{(way >> 2U) & 3U} : 0;
  const std::string_view catalogue = input.Rest();
  for (std::string& name : given) {
    if (name.size() == 4 && name[0] == kFromCatalogue && !catalogue.empty()) {
      const auto byte = [&name](std::size_t i) { return static_cast<unsigned char>(name[i]); };
      const std::size_t at = (std::size_t{byte(1)} << 8 | byte(2)) % catalogue.size();
      const bool lower = (byte(3) & 16U) != 0;
      name = catalogue.substr(at, 1 + (byte(3) & 15U));
      name.erase(std::min(name.find('\n'), name.size()));
      if (lower) {
        for (char& c : name) {
          c = ascii::Lower(c);
        }
      }
    }
    name.erase(std::min(name.find('\0'), name.size()));
  }

  // The search takes the names as the pass gives them: upper-cased, each text once.
  std::vector<std::string> distinct;
  distinct.reserve(given.size());
  for (const std::string& name : given) {
    distinct.push_back(name);
    ascii::UpperInPlace(distinct.back().data());
  }
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  for (const batch::NamesKernel kernel :
       {batch::NamesKernel::Plain, batch::NamesKernel::Ssse3, batch::NamesKernel::Avx2,
        batch::NamesKernel::Avx512, batch::NamesKernel::Avx512Vbmi}) {
    if (batch::NamesKernelAvailable(kernel)) {
      for (const bool sameBytes : {false, true}) {
        CheckKernel(catalogue, distinct, kernel, sameBytes, retireEvery);
      }
    }
  }

  if (!file.Valid() || !file.Fill(catalogue)) {
    return 0;
  }
  CheckPass(file.Path(), given, answers, blockSize, viewPages);
  return 0;
}
