// A double for the platform's file reads, put into the platform's table of file functions
// (host::FileFunctionsTable) the first time Faults() is called: from a chosen offset on, reads
// fail as a failing disk or a dropped network share would, and reads that start before it stop
// short of it. Until a failing offset is set, reads go through to the platform untouched.
#pragma once

#include <cstdint>
#include <limits>

namespace testing_support {

struct ReadFaults {
  std::uint64_t failFrom = std::numeric_limits<std::uint64_t>::max();  // max: no fault
  int failedReads = 0;  // reads answered with an error
  int reads = 0;        // reads asked of the double, answered or failed
};

// The one setting the double obeys; each test resets it.
ReadFaults& Faults();

}  // namespace testing_support
