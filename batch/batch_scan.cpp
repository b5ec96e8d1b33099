#include "batch/batch_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <span>
#include <string_view>
#include <unordered_map>

#include "batch/many_names_search.h"
#include "batch/name_list.h"
#include "batch/name_matcher.h"
#include "batch/reserve_to_write.h"
#include "catalog/invariant.h"
#include "host/ascii_case.h"

namespace batch {
namespace {

using catalog::EntryResult;

// Progress is reported about this many times over a whole catalogue, and at least every 4 MiB.
constexpr std::uint64_t kProgressSteps = 512;
constexpr std::uint64_t kProgressMaxStep = std::uint64_t{4} << 20;

// One search: every given name with the same upper-cased text. 16 bytes: a whole collection
// makes one for each of its tens of thousands of names.
struct Search {
  // The offset from which this search takes its pieces from the common pass. Always the start of
  // one of the common pass's pieces; pieces before it were this search's own business.
  std::uint64_t joinAt = 0;
  std::uint32_t firstName = 0;  // index of the first name given with this text
  bool settled = false;
  bool delivered = false;  // its result has gone to its names
  // It has notes in pending_: most searches never have any, and asking the map for each of
  // tens of thousands of them costs a cache miss or two every time.
  bool noted = false;
  // The parser's last answer for it, an EntryResult (whose values, -1 among them, fit a signed
  // byte).
  std::int8_t last = static_cast<std::int8_t>(EntryResult::Unrecognised);

  EntryResult Last() const { return static_cast<EntryResult>(last); }
};
static_assert(sizeof(Search) == 16);

// Passes the parser's question on with the search it belongs to, and remembers the guess.
class SearchPrompt final : public catalog::GuessPrompt {
 public:
  SearchPrompt(BatchObserver& observer, std::size_t name, std::uint64_t start)
      : observer_(observer), name_(name), start_(start) {}

  bool ContinueSearching(const char* guessedTitle) override {
    asked_ = true;
    title_ = guessedTitle;
    return observer_.ContinueSearching(name_, guessedTitle, start_);
  }

  bool asked() const { return asked_; }
  const std::string& title() const { return title_; }

 private:
  BatchObserver& observer_;
  std::size_t name_;
  std::uint64_t start_;
  bool asked_ = false;
  std::string title_;
};

// One step of a 64-bit mixer (a bijection whose every output bit depends on every input bit).
std::uint64_t Mix(std::uint64_t x) {
  constexpr std::uint64_t kMultiplier = 0xD6E8FEB86659FD93;
  x ^= x >> 32;
  x *= kMultiplier;
  x ^= x >> 32;
  x *= kMultiplier;
  return x ^ x >> 32;
}

// A key for this run's hashes: where the stack lies (placed at random by most systems) and the
// clock.
std::uint64_t HashKey() {
  const int here = 0;
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&here));
  const auto ticks =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return Mix(address ^ Mix(ticks));
}

// The hash of `text` under `key`, eight bytes at a time.
std::uint64_t HashText(std::string_view text, std::uint64_t key) {
  std::uint64_t hash = Mix(key ^ text.size());
  std::size_t at = 0;
  for (; at + sizeof(std::uint64_t) <= text.size(); at += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    hash = Mix(hash ^ word);
  }
  std::uint64_t rest = 0;
  std::memcpy(&rest, text.data() + at, text.size() - at);
  return Mix(hash ^ rest);
}

class BatchScanner {
 public:
  BatchScanner(BatchObserver& observer, catalog::CatalogReader& pass, catalog::CatalogReader& parse,
               const std::vector<std::string>& names, BatchResults& results, NamesKernel kernel)
      : BatchScanner(observer, pass, parse, Group(names), results, kernel) {}

  void Run() {
    const std::uint64_t begin = pass_.Tell();
    for (Search& search : searches_) {
      search.joinAt = begin;
    }
    const std::uint64_t total = pass_.Size();
    const std::uint64_t step =
        std::clamp<std::uint64_t>(total / kProgressSteps, 1, kProgressMaxStep);
    std::uint64_t nextReport = begin;
    std::size_t open = searches_.size();
    std::vector<NameMatcher::Id> mentioned;
    // The reader's generation at the previous search of its buffer: while it stays the same, the
    // search may take up again what it gathered there.
    std::uint64_t searchedGeneration = pass_.Generation() - 1;
    while (open > 0 && !pass_.AtEnd()) {
      // Pieces that mention no name change no search: pass over them in the read buffer.
      const std::span<const unsigned char> buffered = pass_.Buffered();
      const bool sameBytes = pass_.Generation() == searchedGeneration;
      searchedGeneration = pass_.Generation();
      pass_.Consume(mentions_.NextMentionOrBoundary(buffered.data(), buffered.size(), sameBytes));
      if (pass_.AtEnd()) {
        break;
      }
      const std::uint64_t start = pass_.Tell();
      const std::size_t length = pass_.ReadLine(line_.data(), catalog::kPieceReadLimit);
      passEnd_ = pass_.Tell();
      mentioned.clear();
      const auto* const piece = reinterpret_cast<const unsigned char*>(line_.data());
      if (mentions_.FindsAll()) {
        mentions_.FindAll(piece, length, mentioned);
      } else if (mentions_.MayMention(piece, length)) {
        matcher_.FindIn(line_.data(), length, mentioned);
      }
      for (const NameMatcher::Id id : mentioned) {
        Search& search = searches_[id];
        if (!search.settled && search.joinAt <= start) {
          Follow(id, start);
          if (search.settled) {
            --open;
            mentions_.Retire(id);  // its later mentions change nothing: no need to stop at them
          }
        }
      }
      if (passEnd_ >= nextReport) {
        observer_.Progress(passEnd_, total);
        nextReport = passEnd_ + step;
      }
    }
    observer_.Progress(pass_.Tell(), total);

    // The searches without a result found nothing; what they noted goes with that.
    for (NameMatcher::Id id = 0; id < searches_.size(); ++id) {
      if (!searches_[id].delivered) {
        BatchResult result;
        TakePending(id, result);
        Deliver(id, std::move(result));
      }
    }
  }

 private:
  // The names grouped into searches, with the searches' upper-cased texts (search id -> its
  // text), which the search copies and the matcher then keeps.
  struct Grouping {
    std::vector<Search> searches;
    std::vector<NameMatcher::Id> nextName;
    NameList uppers;
  };

  BatchScanner(BatchObserver& observer, catalog::CatalogReader& pass, catalog::CatalogReader& parse,
               Grouping&& grouping, BatchResults& results, NamesKernel kernel)
      : observer_(observer),
        pass_(pass),
        parse_(parse),
        results_(results),
        searches_(std::move(grouping.searches)),
        nextName_(std::move(grouping.nextName)),
        mentions_(grouping.uppers, kernel),
        matcher_(std::move(grouping.uppers)) {}

  // What a search noted before it settled: the notes alone, not a whole result, since in a whole
  // collection thousands of names that are never found have some.
  struct Notes {
    std::vector<std::uint64_t> unknownFormats;
    std::vector<PassedGuess> passedOver;
  };

  // Groups the names into searches, by a table of the texts met so far: open addressing in one
  // array, not a map, since tens of thousands of names would make as many nodes; hashed with a
  // key of this run, since the names may come from a folder anyone writes into, and names made to
  // collide would otherwise make the grouping quadratic.
  static Grouping Group(const std::vector<std::string>& names) {
    Grouping grouping;
    NameList& uppers = grouping.uppers;
    std::vector<Search>& searches = grouping.searches;
    std::vector<NameMatcher::Id>& nextName = grouping.nextName;
    uppers.ReserveFor(names);
    ReserveToWrite(nextName, names.size());
    nextName.assign(names.size(), kNoName);
    ReserveToWrite(searches, names.size());
    // Slots for twice the names at least: a probe then meets about one other text.
    const std::size_t slots = std::bit_ceil(std::max<std::size_t>(2 * names.size(), 16));
    const auto slotBits = static_cast<unsigned>(std::countr_zero(slots));
    std::vector<NameMatcher::Id> table;  // slot -> search, or kNoName
    ReserveToWrite(table, slots);
    table.assign(slots, kNoName);
    std::vector<NameMatcher::Id> lastName;  // search -> its last name so far
    ReserveToWrite(lastName, names.size());
    const std::uint64_t key = HashKey();
    for (std::size_t name = 0; name < names.size(); ++name) {
      // The text goes in as the next search's; taken out again when an earlier name has it.
      uppers.Add(names[name]);
      const std::size_t candidate = uppers.size() - 1;
      char* const text = uppers.data(candidate);
      ascii::UpperInPlace(text);
      const std::string_view upper = uppers[candidate];
      auto slot = static_cast<std::size_t>(HashText(upper, key) >> (64 - slotBits));
      while (table[slot] != kNoName && uppers[table[slot]] != upper) {
        slot = (slot + 1) & (slots - 1);
      }
      const auto id = static_cast<NameMatcher::Id>(name);
      if (table[slot] == kNoName) {
        table[slot] = static_cast<NameMatcher::Id>(searches.size());
        searches.emplace_back();
        searches.back().firstName = id;
        lastName.push_back(id);
      } else {
        uppers.DropLast();
        // Names with the same text, in the order given: each leads to the next.
        nextName[lastName[table[slot]]] = id;
        lastName[table[slot]] = id;
      }
    }
    return grouping;
  }

  // What the search `id` has noted so far, as the notes of `result` (in place of any there).
  void TakePending(NameMatcher::Id id, BatchResult& result) {
    result.unknownFormats.clear();
    result.passedOver.clear();
    Search& search = searches_[id];
    if (!search.noted) {
      return;
    }
    search.noted = false;
    const auto at = pending_.find(id);
    CATASSIST_ASSERT(at != pending_.end());
    result.unknownFormats = std::move(at->second.unknownFormats);
    result.passedOver = std::move(at->second.passedOver);
    pending_.erase(at);
  }

  // Where the search `id` keeps its notes until it settles.
  Notes& Pending(NameMatcher::Id id) {
    searches_[id].noted = true;
    return pending_[id];
  }

  // The search's result goes to each of its names.
  void Deliver(NameMatcher::Id id, BatchResult&& result) {
    searches_[id].delivered = true;
    NameMatcher::Id name = searches_[id].firstName;
    for (NameMatcher::Id next = nextName_[name]; next != kNoName;
         name = next, next = nextName_[name]) {
      results_.Put(name, BatchResult(result));
    }
    results_.Put(name, std::move(result));
  }

  // The search `id` meets a mention at `start`: from here it does what its own scan would do,
  // until it settles or stands at the start of one of the common pass's pieces again.
  void Follow(NameMatcher::Id id, std::uint64_t start) {
    Search& search = searches_[id];
    for (;;) {
      if (Parse(id, start)) {
        search.settled = true;
        return;
      }
      // The scan resumes wherever the parser left the reader; the end test comes first, on the
      // reader exactly as the parser left it.
      if (parse_.AtEnd()) {
        search.settled = true;
        return;
      }
      std::uint64_t at = parse_.Tell();
      bool mention = false;
      while (!mention) {
        if (StartsCommonPiece(at)) {
          search.joinAt = at;
          return;
        }
        parse_.Seek(at);  // the reader was not at its end, so Seek restores its exact state
        parse_.ReadLine(ownLine_.data(), catalog::kPieceReadLimit);
        mention = matcher_.Occurs(id, ownLine_.data());
        if (mention) {
          start = at;
        } else if (parse_.AtEnd()) {
          search.settled = true;
          return;
        }
        at = parse_.Tell();
      }
    }
  }

  // One ParseEntry call of the search's scan. True when it settles the search with a result.
  bool Parse(NameMatcher::Id id, std::uint64_t start) {
    Search& search = searches_[id];
    // Fresh buffers for every call give what the scan's own buffers would hold: keywords and the
    // abstract are only written by a call that returns Found, which ends the scan, and every
    // positive result replaces the title whole. Only what a positive call stored is kept.
    abstract_[0] = keywords_[0] = title_[0] = '\0';
    const catalog::EntryOutputs outputs{abstract_, keywords_, title_};
    SearchPrompt prompt(observer_, search.firstName, start);
    catalog::Layout layout = catalog::Layout::Guess;
    const EntryResult last = catalog::ParseEntry(prompt, parse_, start, outputs, matcher_.name(id),
                                                 search.Last(), &layout);
    search.last = static_cast<std::int8_t>(last);
    switch (last) {
      case EntryResult::Unrecognised:
        Pending(id).unknownFormats.push_back(start);
        return false;
      case EntryResult::KeepSearching:
        if (prompt.asked()) {
          Pending(id).passedOver.push_back({start, prompt.title()});
        }
        return false;
      case EntryResult::Found:
      case EntryResult::GuessAccepted:
        break;
    }
    BatchResult& result = found_;
    TakePending(id, result);
    result.status = last == EntryResult::Found ? BatchStatus::Found : BatchStatus::Guessed;
    result.layout = layout;
    result.entryStart = start;
    result.title = title_.data();
    result.keywords = keywords_.data();
    result.abstract = abstract_.data();
    Deliver(id, std::move(result));
    return true;
  }

  // True when a piece of the common pass starts at `at` (past the start of the piece just read):
  // the end of that piece, or any offset right after a line feed.
  bool StartsCommonPiece(std::uint64_t at) {
    CATASSIST_ASSERT(at > 0);
    if (at == passEnd_) {
      return true;
    }
    parse_.Seek(at - 1);
    return parse_.GetChar() == '\n';
  }

  BatchObserver& observer_;
  catalog::CatalogReader& pass_;
  catalog::CatalogReader& parse_;
  static constexpr NameMatcher::Id kNoName = UINT32_MAX;

  BatchResults& results_;
  std::vector<Search> searches_;
  // name -> the next name with the same text, or kNoName: each search's names, from its first.
  std::vector<NameMatcher::Id> nextName_;
  // What the searches not yet settled noted (unknown formats, guesses passed over): only those
  // that noted anything.
  std::unordered_map<NameMatcher::Id, Notes> pending_;
  ManyNamesSearch mentions_;   // the searches' names, for passing over unmentioning pieces
  NameMatcher matcher_;        // the same names; search ids are the matcher's ids
  std::uint64_t passEnd_ = 0;  // offset just after the common pass's current piece
  std::array<char, catalog::kPieceBufferSize> line_{};     // the common pass's piece
  std::array<char, catalog::kPieceBufferSize> ownLine_{};  // a piece one search reads on its own
  std::array<char, catalog::kAbstractCapacity> abstract_{};
  std::array<char, catalog::kKeywordsCapacity> keywords_{};
  std::array<char, catalog::kTitleCapacity> title_{};
  // The result of the search that settles now, one for all of them: where the taker of results
  // copies the texts (as catdesc does), their buffers serve every entry found, not three new
  // allocations for each.
  BatchResult found_;
};

}  // namespace

void ScanCatalogForNames(BatchObserver& observer, catalog::CatalogReader& pass,
                         catalog::CatalogReader& parse, const std::vector<std::string>& names,
                         BatchResults& results, NamesKernel kernel) {
  // The parser mostly reads lines the pass has just read: it takes them from the pass's block.
  struct Sharing {
    explicit Sharing(catalog::CatalogReader& reader, const catalog::CatalogReader& sibling)
        : reader_(reader) {
      reader_.ShareFrom(&sibling);
    }
    Sharing(const Sharing&) = delete;
    Sharing& operator=(const Sharing&) = delete;
    Sharing(Sharing&&) = delete;
    Sharing& operator=(Sharing&&) = delete;
    ~Sharing() { reader_.ShareFrom(nullptr); }
    catalog::CatalogReader& reader_;
  } sharing(parse, pass);
  BatchScanner scanner(observer, pass, parse, names, results, kernel);
  scanner.Run();
}

std::vector<BatchResult> ScanCatalogForNames(BatchObserver& observer, catalog::CatalogReader& pass,
                                             catalog::CatalogReader& parse,
                                             const std::vector<std::string>& names,
                                             NamesKernel kernel) {
  class InOrder final : public BatchResults {
   public:
    explicit InOrder(std::size_t count) : results(count) {}
    void Put(std::size_t name, BatchResult&& result) override { results[name] = std::move(result); }
    std::vector<BatchResult> results;
  };
  InOrder inOrder(names.size());
  ScanCatalogForNames(observer, pass, parse, names, inOrder, kernel);
  return std::move(inOrder.results);
}

}  // namespace batch
