// A plain model of CatalogReader: its line rules, byte by byte, with nothing buffered. The reader's
// tests and its fuzz target hold every answer of the real reader against it.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/catalog_reader.h"

namespace testing_support {

// The reading rules, one byte at a time over the whole file held in a string, to hold the buffered
// reader against. A reader without an open file behaves as one over an empty file.
struct ModelReader {
  std::string bytes;
  bool open = false;
  std::uint64_t at = 0;
  bool ended = false;
  bool failed = false;

  bool ByteLeft() const { return open && at < bytes.size(); }

  void Open(bool succeeds) {
    open = succeeds;
    at = 0;
    ended = false;
    failed = !succeeds;
  }
  bool AtEnd() const { return ended || failed || !ByteLeft(); }
  void Seek(std::uint64_t offset) {
    at = offset;
    ended = false;
    failed = false;
  }
  void StepBack() {
    if (at > 0) {
      --at;
    }
  }
  // The bytes stored, terminator excluded; nothing at all for a limit with no room.
  std::string ReadLine(int limit) {
    std::string line;
    if (limit <= 0) {
      return line;
    }
    if (ended || failed) {
      failed = true;
      return line;
    }
    while (line.size() < static_cast<std::size_t>(limit - 1)) {
      if (!ByteLeft()) {
        ended = true;
        failed = failed || line.empty();
        break;
      }
      const char c = bytes[at++];
      if (c == '\n') {
        break;
      }
      line.push_back(c);
    }
    return line;
  }
  int GetChar() {
    if (ended || failed) {
      return catalog::kEndOfFile;
    }
    if (!ByteLeft()) {
      ended = true;
      failed = true;
      return catalog::kEndOfFile;
    }
    return static_cast<unsigned char>(bytes[at++]);
  }
};

// The text of a line the model stored: up to its first zero byte, as a zero-terminated line reads.
inline std::string TextOf(const std::string& stored) {
  return stored.substr(0, stored.find('\0'));
}

}  // namespace testing_support
