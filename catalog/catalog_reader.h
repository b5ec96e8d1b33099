// Reads a catalogue file as lines, byte for byte: no newline translation, carriage returns kept,
// lines cut at a fixed length. The callers count lines, compare whole lines and come back to
// remembered offsets, so these rules are part of what the module does, not a detail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "host/platform.h"

namespace catalog {

// A line is read in pieces of at most kMaxPieceLength characters: a longer line is read as several.
// Callers read a piece with ReadLine(line, kPieceReadLimit) (its characters and the terminating
// zero) into an array of kPieceBufferSize bytes, one more than that needs.
inline constexpr std::size_t kMaxPieceLength = 198;
inline constexpr int kPieceReadLimit = static_cast<int>(kMaxPieceLength) + 1;
inline constexpr std::size_t kPieceBufferSize = kMaxPieceLength + 2;
// ReadLine's limit for a guessed title: at most 78 characters.
inline constexpr int kGuessLimit = 79;

// GetChar's answer at the end of the file.
inline constexpr int kEndOfFile = -1;

// Mapped views of the catalogue, for a program that owns its process and has guarded them (see
// host::GuardFileViews): where page faults cost less than copying, the reader then presents views
// instead of read() blocks. The module never gives one.
class ViewSource {
 public:
  // View offsets are multiples of Granularity(); a view holds at most Window() bytes, a multiple of
  // it.
  virtual std::size_t Granularity() const = 0;
  virtual std::size_t Window() const = 0;
  // Maps `length` bytes of `file` from `start`: the first byte, or nullptr when it cannot (the
  // reader then reads instead, for good). One view at a time.
  virtual const unsigned char* Map(host::File* file, std::uint64_t start, std::size_t length) = 0;
  // Unmaps the view. False when a fault turned part of it into zeros (the file shrank or failed).
  virtual bool Unmap() = 0;
  // False once a fault has turned part of the current view into zeros: bytes copied out of it
  // since it was mapped may then be zeros that the file never held.
  virtual bool Whole() const = 0;

 protected:
  ViewSource() = default;
  ViewSource(const ViewSource&) = default;
  ViewSource& operator=(const ViewSource&) = default;
  ViewSource(ViewSource&&) = default;
  ViewSource& operator=(ViewSource&&) = default;
  ~ViewSource() = default;
};

class CatalogReader {
 public:
  // Bytes read from the file at a time, unless the reader is made with another size. Large enough
  // that a scan costs few system calls.
  static constexpr std::size_t kBlockSize = std::size_t{1} << 18;
  // Where the block starts: the system copies out of its page cache up to a fifth faster into a
  // buffer aligned to a cache line than into the 16-byte alignment an allocator gives.
  static constexpr std::size_t kBlockAlignment = 64;
  // The first kBlockAlignment-aligned address in `storage`: a block of n bytes placed there needs
  // storage of n + kBlockAlignment - 1.
  static unsigned char* AlignBlock(unsigned char* storage) {
    const auto address = reinterpret_cast<std::uintptr_t>(storage);
    return storage + (kBlockAlignment - address % kBlockAlignment) % kBlockAlignment;
  }

  CatalogReader() = default;
  // A reader that reads `blockSize` (at least 1) bytes at a time: a small block suits a reader
  // that seeks from entry to entry, which would otherwise copy a large block for a few lines.
  explicit CatalogReader(std::size_t blockSize) : blockSize_(blockSize > 0 ? blockSize : 1) {}
  CatalogReader(const CatalogReader&) = delete;
  CatalogReader& operator=(const CatalogReader&) = delete;
  CatalogReader(CatalogReader&&) = delete;
  CatalogReader& operator=(CatalogReader&&) = delete;
  ~CatalogReader() { Close(); }

  // Opens an existing regular file read-only; never creates one. Failure, also when the read
  // block cannot be allocated, sets failed, and the system's reason in `*error` when given. With
  // `views` (which must outlive the reader's use of it), bytes come from mapped views of the file.
  bool Open(const char* path, host::FileError* error = nullptr, ViewSource* views = nullptr);
  void Close();

  // True when ended or failed, or when no byte is left at the current offset. Consumes nothing
  // and changes neither condition.
  bool AtEnd() { return ended_ || failed_ || !(HoldsNext() || Fill()); }

  // Offset of the next unread byte.
  std::uint64_t Tell() const { return offset_; }

  // Moves to an absolute offset and clears ended and failed, so that an entry can be read again
  // from its first line after an earlier attempt ran into the end of the file.
  void Seek(std::uint64_t offset);

  // Moves one byte back (no-op at offset 0).
  void StepBack();

  // Where reading stands: the next byte's offset and both conditions. Reading on from a place
  // put back with Return reads what it read from there before, as long as the file is unchanged.
  struct Place {
    std::uint64_t offset = 0;
    bool ended = false;
    bool failed = false;
  };
  Place Here() const { return {offset_, ended_, failed_}; }
  void Return(const Place& place) {
    offset_ = place.offset;
    ended_ = place.ended;
    failed_ = place.failed;
  }

  // Reads at most limit - 1 bytes up to the next line feed into `line` (room for `limit` bytes),
  // zero-terminated. The line feed is consumed but not stored; when limit - 1 bytes were stored the
  // byte after them stays unread, even a line feed. Returns the number of bytes stored.
  std::size_t ReadLine(char* line, int limit);

  // The next byte (0..255), or kEndOfFile, which sets ended and failed.
  int GetChar() {
    if (ended_ || failed_ || !HoldsNext()) {
      return GetCharFilling();
    }
    return bytes_[static_cast<std::size_t>(offset_++ - blockStart_)];
  }

  // The bytes already in the read buffer from Tell() on, for a caller that searches them in place
  // rather than line by line: empty when ended or failed, or when the buffer does not hold the
  // byte at Tell() (nothing has been read there yet; AtEnd() makes it hold it when there is one).
  // The span stays valid until the next call that reads, seeks, closes or consumes.
  std::span<const unsigned char> Buffered() const;

  // Changes whenever the bytes the reader holds may change: spans from Buffered() taken while it
  // stays the same lie over the same, unchanged bytes. A sibling's read block held in place
  // changes with the sibling's.
  std::uint64_t Generation() const {
    return lent_ ? generation_ + (sibling_->generation_ - lentGeneration_) : generation_;
  }

  // From now on, bytes that `sibling` (a reader of the same file, which must outlive this use of
  // it) holds are taken from there instead of read from the file again; null ends that. For a
  // reader that parses entries a reader passing over the whole file has just read: no system call
  // for every entry. A sibling's read block is read in place, for as long as it holds the same
  // bytes (its Generation() tells); its mapped view is copied from, a few lines at a time, while
  // it is whole and up to where the file ends now: bytes a fault turned into zeros, and the rest
  // of a page past the end of a file cut short, are never taken for the file's.
  void ShareFrom(const CatalogReader* sibling);

  // Passes over the first `count` bytes of Buffered(), as reads that delivered them would have:
  // Tell() grows by `count`, and neither condition changes. Requires count <= Buffered().size().
  void Consume(std::size_t count);

  bool Ended() const { return ended_; }
  bool Failed() const { return failed_; }

  // True when a read of the file has failed since Open (it was taken for the end of the file, as
  // the module takes it), with the system's error number for the first such read. Seek does not
  // clear it: a caller that wants to tell a true end from a failing disk asks after the scan.
  bool ReadFailed() const { return readFailed_; }
  int ReadError() const { return readError_; }

  // False only when both readers are open and the system tells that their files differ: a path
  // opened twice may have been given to another file between the two opens.
  bool SameFileAs(const CatalogReader& other) const {
    return !file_ || !other.file_ || host::SameFile(file_.get(), other.file_.get());
  }

  // The file's size when opened, for progress reports; 0 when unknown.
  std::uint64_t Size() const { return size_; }

  // The file's size now (-1 when unknown or not open): a caller that must tell a file that
  // changed while it was read from one that ended compares it with Size().
  std::int64_t CurrentSize() const { return file_ ? host::FileSize(file_.get()) : -1; }

  // True when a mapped view failed while the file kept its size (an I/O error, which reading
  // reports as the end of the file). A file that shrank just ends.
  bool ViewFailed();

 private:
  struct FileCloser {
    void operator()(host::File* file) const { host::CloseFile(file); }
  };
  struct BlockReleaser {
    void operator()(unsigned char* block) const { host::Release(block); }
  };

  // Makes offset_ readable from the block: true when block_[offset_ - blockStart_] is a byte of
  // the file. A read error counts as the end of the file.
  bool Fill();
  // True when the bytes held include the one at `offset`, and for a lent block still are.
  bool Holds(std::uint64_t offset) const {
    return blockLength_ > 0 && offset >= blockStart_ && offset - blockStart_ < blockLength_ &&
           LentBlockCurrent();
  }
  // Holds(offset_): Fill() would return true at once. Asked inline first, since most reads of an
  // entry's lines find their bytes held.
  bool HoldsNext() const { return Holds(offset_); }
  // GetChar when the byte is not held, or the reader has ended or failed.
  int GetCharFilling();
  // Fill from a mapped view; false when there is no byte at offset_ or no view can be had.
  bool FillFromView();
  // Copies to `into` up to `limit` bytes from `offset` on that the read block or the mapped view
  // holds; returns how many (0 when it holds no byte at `offset`, or when the view is not whole).
  std::size_t CopyHeld(std::uint64_t offset, unsigned char* into, std::size_t limit) const;
  // Unmaps the current view, noting a view that failed.
  void ReleaseView();
  // True while the sibling's read block held in place is still the one it held then.
  bool LentBlockCurrent() const { return !lent_ || sibling_->generation_ == lentGeneration_; }
  // Lets go of a sibling's read block held in place; Generation() moves on past every value it
  // gave meanwhile.
  void ReturnLentBlock();

  // The open file; null before Open, after Close and after a failed Open.
  std::unique_ptr<host::File, FileCloser> file_;
  // Bytes read at a time; at least 1.
  std::size_t blockSize_ = kBlockSize;
  // blockSize_ + kBlockAlignment - 1 bytes, allocated on the first Open and kept across Seek.
  std::unique_ptr<unsigned char[], BlockReleaser> block_;
  // The read block: blockSize_ bytes inside block_, at its first kBlockAlignment-aligned address.
  // Null while block_ is.
  unsigned char* alignedBlock_ = nullptr;
  // The bytes at blockStart_: block_, the mapped view, or the sibling's read block (lent_).
  const unsigned char* bytes_ = nullptr;
  ViewSource* views_ = nullptr;             // null: read() blocks
  const CatalogReader* sibling_ = nullptr;  // see ShareFrom
  bool viewMapped_ = false;                 // bytes_ is a view of views_
  // bytes_ is sibling_'s read block, as it was at its generation lentGeneration_; sibling_ is then
  // not null, and the block is the reader's only while that generation lasts.
  bool lent_ = false;
  std::uint64_t lentGeneration_ = 0;
  bool viewFailed_ = false;
  // File offset of block_[0]. Meaningful only while blockLength_ > 0.
  std::uint64_t blockStart_ = 0;
  // Valid bytes at bytes_: at most blockSize_, or a view's or a lent block's length; 0 means
  // nothing is held.
  std::size_t blockLength_ = 0;
  // Offset of the next unread byte. May lie outside the block (after Seek or at the end); it is
  // never past the end of the file as last seen, except after Seek to such an offset.
  std::uint64_t offset_ = 0;
  std::uint64_t generation_ = 0;  // see Generation(); grows when the held bytes are let go
  std::uint64_t size_ = 0;        // size when opened; informational only, never trusted for reading
  bool ended_ = false;            // a read met the end of the file
  bool failed_ = false;           // open failed, or a read had nothing to deliver
  bool readFailed_ = false;       // a read of the file returned an error since Open
  int readError_ = 0;             // the system's error number for the first one
};

}  // namespace catalog
