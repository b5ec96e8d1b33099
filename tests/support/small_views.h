// Mapped views of a few pages for the tests: a small catalogue then spans several views, and
// lines straddle their edges.
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalog/catalog_reader.h"
#include "host/platform.h"

namespace testing_support {

// Views of a few pages through the host's mappings, so that a small file spans several of them.
// `failing` makes every view report a fault, as one whose pages could not be read.
class SmallViews final : public catalog::ViewSource {
 public:
  explicit SmallViews(std::size_t pages, bool failing = false)
      : window_(pages * host::ViewGranularity()), failing_(failing) {}
  SmallViews(const SmallViews&) = delete;
  SmallViews& operator=(const SmallViews&) = delete;
  SmallViews(SmallViews&&) = delete;
  SmallViews& operator=(SmallViews&&) = delete;
  ~SmallViews() { Unmap(); }

  std::size_t Granularity() const override { return host::ViewGranularity(); }
  std::size_t Window() const override { return window_; }
  const unsigned char* Map(host::File* file, std::uint64_t start, std::size_t length) override {
    Unmap();
    ++maps;
    const unsigned char* data = nullptr;
    view_ = host::MapFileView(file, start, length, data);
    return view_ != nullptr ? data : nullptr;
  }
  bool Unmap() override {
    faults += host::FaultedView(view_) ? 1 : 0;
    const bool whole = Whole();
    host::UnmapFileView(view_);
    view_ = nullptr;
    return whole;
  }

  bool Whole() const override {
    return !host::FaultedView(view_) && !(failing_ && view_ != nullptr);
  }

  int maps = 0;
  int faults = 0;  // views in which the guard turned pages into zeros

 private:
  std::size_t window_;
  bool failing_;
  host::FileView* view_ = nullptr;
};

}  // namespace testing_support
