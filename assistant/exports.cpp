// The functions the host calls, by these names. Nothing else of the module is visible outside it.
#include "assistant/assistant.h"
#include "assistant/start_assist.h"

namespace {

// Only result codes leave the module. The module as shipped is built without exceptions; a build
// with them (the Linux module, with its terminal dialog and a host library in C++) ends any
// exception that reaches the boundary here, as a call that did nothing: `failure`.
template <typename Call>
int Guarded(int failure, Call call) {
#if defined(__cpp_exceptions)
  try {
    return call();
  } catch (...) {
    return failure;
  }
#else
  static_cast<void>(failure);
  return call();
#endif
}

}  // namespace

extern "C" ASSIST_API int ASSIST_CALL _SetupAssistant(void* owner) {
  return Guarded(0, [&] { return assistant::SetupAssistant(owner); });
}

extern "C" ASSIST_API int ASSIST_CALL _StartAssist(void* owner, char* fileName, char* abstract,
                                                   char* keywords, char* title) {
  return Guarded(kAssistNotFound, [&] {
    return assistant::StartAssist(owner, fileName, abstract, keywords, title);
  });
}
