// How catdesc reads the catalogue: read() blocks, or mapped views where page faults cost less than
// copying out of the page cache. Which is faster depends on the machine (on some virtual machines
// a page fault costs several times the copy of its page), so catdesc measures it at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "catalog/catalog_reader.h"

namespace catdesc {

enum class ReadWay { Auto, Map, Read };

// Views of kWindow bytes through the host's guarded mappings: a catalogue that shrinks during the
// scan ends early, and a view that fails while the file keeps its size is reported by the reader
// (CatalogReader::ViewFailed).
class MappedViews final : public catalog::ViewSource {
 public:
  // 64 MiB: a window of address space that fits a 32-bit process too, and few system calls.
  static constexpr std::size_t kWindow = std::size_t{64} << 20;

  MappedViews() = default;
  MappedViews(const MappedViews&) = delete;
  MappedViews& operator=(const MappedViews&) = delete;
  MappedViews(MappedViews&&) = delete;
  MappedViews& operator=(MappedViews&&) = delete;
  ~MappedViews() { Unmap(); }

  // False when views cannot be guarded here; then they must not be used.
  static bool Guard();

  std::size_t Granularity() const override;
  std::size_t Window() const override { return kWindow; }
  const unsigned char* Map(host::File* file, std::uint64_t start, std::size_t length) override;
  bool Unmap() override;
  bool Whole() const override;

 private:
  host::FileView* view_ = nullptr;
};

// The faster way of reading `path` on this machine: Read for a small file, or where views cannot
// be guarded; else the way that brought in and searched a MiB of its first few faster, each try
// on a part that no try had touched.
ReadWay ChooseReadWay(const std::string& path);

}  // namespace catdesc
