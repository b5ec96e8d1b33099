#include "tests/support/faulty_reads.h"

#include <cerrno>
#include <cstddef>

#include "host/platform.h"

namespace testing_support {
namespace {

using ReadAtFunction = decltype(host::FileFunctions::readAt);

// The platform's own read, as the table held it before the double took its place.
ReadAtFunction& RealReadAt() {
  static ReadAtFunction real = nullptr;
  return real;
}

std::int64_t FaultyReadAt(host::File* file, std::uint64_t offset, void* buffer, std::size_t size) {
  ReadFaults& faults = Faults();
  ++faults.reads;
  if (offset >= faults.failFrom) {
    ++faults.failedReads;
    errno = EIO;  // what a failing disk reports
    return -1;
  }
  const std::uint64_t before = faults.failFrom - offset;
  return RealReadAt()(file, offset, buffer,
                      before < size ? static_cast<std::size_t>(before) : size);
}

bool InstallFaultyReads() {
  host::FileFunctions& table = host::FileFunctionsTable();
  RealReadAt() = table.readAt;
  table.readAt = &FaultyReadAt;
  return true;
}

}  // namespace

ReadFaults& Faults() {
  static ReadFaults faults;
  static const bool installed = InstallFaultyReads();
  static_cast<void>(installed);
  return faults;
}

}  // namespace testing_support
