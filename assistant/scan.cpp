#include "assistant/scan.h"

#include <cstring>
#include <span>

#include "catalog/mention_search.h"
#include "host/ascii_case.h"

namespace assistant {

ScanResult ScanCatalog(ScanObserver& observer, catalog::CatalogReader& reader, char* fileName,
                       const catalog::EntryOutputs& outputs, ScanPath path) {
  using catalog::EntryResult;
  char line[catalog::kPieceBufferSize];
  bool nameUpper = false;
  EntryResult last = EntryResult::Unrecognised;
  const catalog::MentionSearch search(fileName);
  while (!reader.AtEnd()) {
    if (!nameUpper) {
      // Once a line is read the host sees its name upper-cased, whether or not the line is tested.
      ascii::UpperInPlace(fileName);
      nameUpper = true;
    }
    if (path == ScanPath::Fast) {
      // The reader stands at the start of a line piece. The pieces passed over here, whole pieces
      // of the read buffer that do not mention the name, are pieces the test below would have
      // read and turned down.
      const std::span<const unsigned char> buffered = reader.Buffered();
      reader.Consume(search.NextMentionOrBoundary(buffered.data(), buffered.size()));
      if (reader.AtEnd()) {
        break;
      }
    }
    const std::uint64_t start = reader.Tell();
    reader.ReadLine(line, catalog::kPieceReadLimit);
    ascii::UpperInPlace(line);
    if (std::strstr(line, fileName) == nullptr) {
      continue;
    }
    catalog::Layout layout = catalog::Layout::Guess;
    last = catalog::ParseEntry(observer, reader, start, outputs, fileName, last, &layout);
    observer.Parsed(start, last);
    if (last == EntryResult::Unrecognised) {
      observer.UnknownFormat(start);
    } else if (static_cast<int>(last) > 0) {
      return ScanResult{true, start, layout};
    }
    // Scanning resumes wherever the parser left the reader: lines it read are not scanned again.
  }
  return ScanResult{};
}

}  // namespace assistant
