// Many short texts in one block, one after the other, each followed by a zero byte: a whole
// collection's names, where a string each would take 32 bytes a name, and an allocation more for
// each longer than the string keeps in itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "batch/reserve_to_write.h"

namespace batch {

class NameList {
 public:
  NameList() = default;
  // The same texts as `names`, in their order.
  explicit NameList(const std::vector<std::string>& names) {
    ReserveFor(names);
    for (const std::string& name : names) {
      Add(name);
    }
  }

  // Room for `names` to be added, or as many of them as are.
  void ReserveFor(const std::vector<std::string>& names) {
    std::size_t bytes = 0;
    for (const std::string& name : names) {
      bytes += name.size() + 1;  // and its zero byte
    }
    ReserveToWrite(text_, text_.size() + bytes);
    ReserveToWrite(starts_, starts_.size() + names.size() + 1);
  }

  // Appends `text` (which may hold zero bytes of its own) as the last text. Texts of 4 GiB in all
  // are more than any list of names holds: past that it fails as memory does.
  void Add(std::string_view text) {
    if (text.size() >= UINT32_MAX - text_.size()) {
      throw std::bad_alloc();
    }
    if (starts_.empty()) {
      starts_.push_back(0);
    }
    text_.insert(text_.end(), text.begin(), text.end());
    text_.push_back('\0');
    starts_.push_back(static_cast<std::uint32_t>(text_.size()));
  }
  // Takes the last text away again.
  void DropLast() {
    starts_.pop_back();
    text_.resize(starts_.back());
  }

  std::size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  bool empty() const { return size() == 0; }
  // The text `i`, whole (a zero byte in it included).
  std::string_view operator[](std::size_t i) const {
    return {text_.data() + starts_[i], starts_[i + 1] - starts_[i] - 1};
  }
  // The text `i` up to its first zero byte, as a C string.
  const char* c_str(std::size_t i) const { return text_.data() + starts_[i]; }
  // The text `i` for writing in place: its size() bytes.
  char* data(std::size_t i) { return text_.data() + starts_[i]; }

 private:
  std::vector<char> text_;  // the texts, each followed by a zero byte
  // Where each text starts in text_, then one past the last text's zero byte; empty while the list
  // is (so that an empty list allocates nothing). 32 bits: 4 bytes a name.
  std::vector<std::uint32_t> starts_;
};

}  // namespace batch
