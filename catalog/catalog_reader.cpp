#include "catalog/catalog_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "catalog/invariant.h"

namespace catalog {

bool CatalogReader::Open(const char* path, host::FileError* error, ViewSource* views) {
  Close();
  views_ = views;
  file_.reset(host::OpenFileForReading(path, error));
  if (!file_) {
    failed_ = true;
    return false;
  }
  if (!block_) {
    // A catalogue whose read block cannot be had is one that cannot be opened.
    block_.reset(static_cast<unsigned char*>(host::Allocate(blockSize_ + kBlockAlignment - 1)));
    if (!block_) {
      file_.reset();
      failed_ = true;
      return false;
    }
    alignedBlock_ = AlignBlock(block_.get());
  }
  const std::int64_t size = host::FileSize(file_.get());
  size_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  return true;
}

void CatalogReader::Close() {
  ReleaseView();
  ReturnLentBlock();
  views_ = nullptr;
  viewFailed_ = false;
  file_.reset();
  blockStart_ = 0;
  blockLength_ = 0;
  ++generation_;
  offset_ = 0;
  size_ = 0;
  ended_ = false;
  failed_ = false;
  readFailed_ = false;
  readError_ = 0;
}

void CatalogReader::ShareFrom(const CatalogReader* sibling) {
  ReturnLentBlock();
  sibling_ = sibling;
}

void CatalogReader::ReturnLentBlock() {
  if (!lent_) {
    return;
  }
  generation_ = Generation() + 1;
  lent_ = false;
  blockLength_ = 0;
}

bool CatalogReader::Fill() {
  if (HoldsNext()) {
    return true;
  }
  if (viewMapped_) {
    ReleaseView();
  }
  ReturnLentBlock();
  blockLength_ = 0;
  ++generation_;  // the bytes held change from here
  if (!file_ || viewFailed_) {
    return false;
  }
  if (views_ != nullptr) {
    if (FillFromView()) {
      return true;
    }
    if (views_ != nullptr) {
      return false;  // nothing at offset_
    }
  }
  if (sibling_ != nullptr && !sibling_->viewMapped_ && !sibling_->lent_ &&
      sibling_->Holds(offset_)) {
    // Read in place: the sibling's block is memory of its own, which no fault can change.
    bytes_ = sibling_->bytes_;
    blockStart_ = sibling_->blockStart_;
    blockLength_ = sibling_->blockLength_;
    lent_ = true;
    lentGeneration_ = sibling_->generation_;
    return true;
  }
  bytes_ = alignedBlock_;
  if (sibling_ != nullptr) {
    // A few lines at a time: an entry's lines are read one after the other, and the rest of a
    // large view would be copied for nothing.
    constexpr std::size_t kShareStep = 2048;
    const std::size_t held =
        sibling_->CopyHeld(offset_, alignedBlock_, std::min(blockSize_, kShareStep));
    if (held > 0) {
      blockStart_ = offset_;
      blockLength_ = held;
      return true;
    }
  }
  const std::int64_t got = host::ReadFileAt(file_.get(), offset_, alignedBlock_, blockSize_);
  if (got < 0 && !readFailed_) {
    readFailed_ = true;
    readError_ = host::LastSystemError();
  }
  if (got <= 0) {
    return false;  // end of file, or a read error, which behaves the same
  }
  // The platform stores at most what it was asked for.
  CATASSIST_ASSERT(static_cast<std::uint64_t>(got) <= blockSize_);
  blockStart_ = offset_;
  blockLength_ = static_cast<std::size_t>(got);
  return true;
}

std::size_t CatalogReader::CopyHeld(std::uint64_t offset, unsigned char* into,
                                    std::size_t limit) const {
  if (!Holds(offset)) {
    return 0;
  }
  const auto at = static_cast<std::size_t>(offset - blockStart_);
  std::size_t count = std::min(limit, blockLength_ - at);
  std::memcpy(into, bytes_ + at, count);
  if (!viewMapped_) {
    return count;
  }
  // Asked after the copy: a fault during it has already turned the rest of the view into zeros.
  // The fence keeps the compiler from moving the copy's reads past the question.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!views_->Whole()) {
    return 0;
  }
  // A file cut short within a page shows the rest of that page as zeros, without a fault. Zeros
  // are rare in a catalogue: only where the copy holds one is the file asked where it ends now.
  if (std::memchr(into, 0, count) != nullptr) {
    const std::int64_t size = host::FileSize(file_.get());
    if (size < 0 || static_cast<std::uint64_t>(size) <= offset) {
      return 0;  // the reader's own read says what is there
    }
    count = static_cast<std::size_t>(
        std::min<std::uint64_t>(count, static_cast<std::uint64_t>(size) - offset));
  }
  return count;
}

bool CatalogReader::FillFromView() {
  // The size now, not when opened: a file that shrank ends where it ends now.
  const std::int64_t size = host::FileSize(file_.get());
  if (size <= 0) {
    // A size of nothing may be a file's way of not telling it (the files of procfs, some network
    // file systems): reads find where it really ends.
    views_ = nullptr;
    return false;
  }
  if (offset_ >= static_cast<std::uint64_t>(size)) {
    return false;
  }
  const std::uint64_t start = offset_ - offset_ % views_->Granularity();
  const auto length = static_cast<std::size_t>(
      std::min<std::uint64_t>(views_->Window(), static_cast<std::uint64_t>(size) - start));
  const unsigned char* view = views_->Map(file_.get(), start, length);
  if (view == nullptr) {
    views_ = nullptr;  // read from here on
    return false;
  }
  bytes_ = view;
  viewMapped_ = true;
  blockStart_ = start;
  blockLength_ = length;
  return true;
}

void CatalogReader::ReleaseView() {
  if (!viewMapped_) {
    return;
  }
  viewMapped_ = false;
  const std::uint64_t end = blockStart_ + blockLength_;
  blockLength_ = 0;
  if (!views_->Unmap()) {
    const std::int64_t size = host::FileSize(file_.get());
    viewFailed_ = viewFailed_ || (size >= 0 && static_cast<std::uint64_t>(size) >= end);
  }
}

bool CatalogReader::ViewFailed() {
  ReleaseView();
  return viewFailed_;
}

void CatalogReader::Seek(std::uint64_t offset) {
  offset_ = offset;
  ended_ = false;
  failed_ = false;
}

void CatalogReader::StepBack() {
  if (offset_ > 0) {
    --offset_;
  }
}

std::size_t CatalogReader::ReadLine(char* line, int limit) {
  if (limit <= 0) {
    return 0;  // no room even for the terminating zero
  }
  std::size_t stored = 0;
  if (ended_ || failed_) {
    failed_ = true;
    line[0] = '\0';
    return 0;
  }
  const auto room = static_cast<std::size_t>(limit - 1);
  while (stored < room) {
    if (!HoldsNext() && !Fill()) {
      ended_ = true;
      if (stored == 0) {
        failed_ = true;
      }
      break;
    }
    CATASSIST_ASSERT(offset_ >= blockStart_ && offset_ - blockStart_ < blockLength_ &&
                     (viewMapped_ || lent_ || blockLength_ <= blockSize_));
    const unsigned char* from = bytes_ + static_cast<std::size_t>(offset_ - blockStart_);
    const std::size_t available = blockLength_ - static_cast<std::size_t>(offset_ - blockStart_);
    const std::size_t want = std::min(available, room - stored);
    const void* feed = std::memchr(from, '\n', want);
    const std::size_t take =
        feed != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(feed) - from)
                        : want;
    std::memcpy(line + stored, from, take);
    stored += take;
    offset_ += take;
    if (feed != nullptr) {
      ++offset_;  // the line feed ends the line and is not stored
      break;
    }
  }
  CATASSIST_ASSERT(stored <= room);
  line[stored] = '\0';
  return stored;
}

std::span<const unsigned char> CatalogReader::Buffered() const {
  if (ended_ || failed_ || !HoldsNext()) {
    return {};
  }
  const auto at = static_cast<std::size_t>(offset_ - blockStart_);
  CATASSIST_ASSERT(viewMapped_ || lent_ || blockLength_ <= blockSize_);
  return {bytes_ + at, blockLength_ - at};
}

void CatalogReader::Consume(std::size_t count) {
  CATASSIST_ASSERT(count <= Buffered().size());
  offset_ += std::min(count, Buffered().size());
}

int CatalogReader::GetCharFilling() {
  if (ended_ || failed_) {
    return kEndOfFile;
  }
  if (!Fill()) {
    ended_ = true;
    failed_ = true;
    return kEndOfFile;
  }
  // Fill() made offset_ - blockStart_ smaller than blockLength_, a size_t.
  CATASSIST_ASSERT(offset_ >= blockStart_ && offset_ - blockStart_ < blockLength_);
  const unsigned char byte = bytes_[static_cast<std::size_t>(offset_ - blockStart_)];
  ++offset_;
  return byte;
}

}  // namespace catalog
