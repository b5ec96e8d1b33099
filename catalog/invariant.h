// CATASSIST_ASSERT(condition): states an invariant the code relies on, checked where it must
// hold. Builds for testing (the asan and fuzz presets, CMake option CATASSIST_INVARIANTS) check
// it and stop the program with the condition's text when it is broken, so that a fault shows where
// it happens rather than as a wrong result later. Other builds, the module as shipped among them,
// compile it out: the condition is not evaluated, and nothing of it crosses the exported boundary.
#pragma once

#if defined(CATASSIST_CHECK_INVARIANTS)

#include <cstdio>
#include <cstdlib>

namespace invariant {

[[noreturn]] inline void Broken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::abort();
}

}  // namespace invariant

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): needs the condition's text, file and line
#define CATASSIST_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::invariant::Broken(#condition, __FILE__, __LINE__))

#else

// Not evaluated; sizeof keeps the names it uses in use.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage)
#define CATASSIST_ASSERT(condition) static_cast<void>(sizeof(condition))

#endif
