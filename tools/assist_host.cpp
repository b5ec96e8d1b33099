// The reference host: plays the download manager. It loads the module at run time by its exported
// names, calls it as the host would, and prints what came back.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "tools/host_common.h"

namespace {

using reference_host::Arguments;
using reference_host::CallModule;
using reference_host::HostMain;

using SetupFunction = int (*)(void*);
using StartFunction = int (*)(void*, char*, char*, char*, char*);

// The module's file name, made into a path beside this program by BesideThisProgram before it is
// loaded.
constexpr char kModuleName[] = "libcatalog_assistant.so";

constexpr char kHelp[] =
    "usage: assist-host [--module PATH] FILE-NAME\n"
    "       assist-host [--module PATH] --setup\n"
    "\n"
    "Plays the download manager for the catalogue assistant module. It loads the module\n"
    "(default: libcatalog_assistant.so beside this program) and looks up _StartAssist and\n"
    "_SetupAssistant by name.\n"
    "\n"
    "With FILE-NAME it allocates the abstract, keywords and title buffers at their minimum\n"
    "sizes (%d, %d and %d bytes, zero-filled), passes a writable copy of the name and calls\n"
    "_StartAssist. The module asks for a catalogue in its open-file dialog (on a terminal, or\n"
    "from standard input when that is not one). Then it prints the result code, the name as the\n"
    "module left it, and the three outputs; control characters are shown as \\r, \\n or \\xNN.\n"
    "With --setup it calls _SetupAssistant and prints its result.\n"
    "\n"
    "The host library (libtarvlib.so) reads the dialog's starting directory from the entry\n"
    "'Area One' of section [Download Directorys] in the INI file named by TARVLIB_INI\n"
    "(default: $HOME/.config/tarvlib/tarvlib.ini).\n"
    "\n"
    "Exit status: 0 result 1 (found), 1 result 0 (cancelled or not found), 2 result -1 (dialog\n"
    "error), 3 result -2 (catalogue cannot be opened), 64 usage error, 69 module not loaded.\n";

// Reads this program's own path from /proc/self/exe and swaps its last component for `name`, so
// /opt/bin/assist-host gives /opt/bin/libcatalog_assistant.so; when readlink fails or returns
// nothing, the bare name goes to dlopen, which then searches its own library path.
std::string BesideThisProgram(const char* name) {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so one byte is held back for the one written below.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    return name;
  }
  self[length] = '\0';
  std::string path(self);
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, which leaves just `name`.
  return path.substr(0, path.rfind('/') + 1) + name;
}

class Module {
 public:
  // RTLD_NOW binds every symbol at load time, so a module with an unresolved dependency fails here
  // with a message rather than later inside a call.
  explicit Module(const std::string& path)
      : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) {
      // The message is copied at once because a later dl call may replace it.
      const char* why = ::dlerror();
      error_ = why != nullptr ? why : "unknown error";
    }
  }
  bool Loaded() const { return handle_ != nullptr; }
  std::string LoadError() const { return error_; }
  template <typename Function>
  Function Find(const char* name) const {
    // Gives a null pointer when the name is not exported; the pointer goes to CallModule as it is.
    return reinterpret_cast<Function>(::dlsym(handle_.get(), name));
  }

 private:
  struct Unload {
    void operator()(void* handle) const { ::dlclose(handle); }
  };
  // The deleter runs only for a non-null handle, so a failed load is never passed to dlclose;
  // owning it also makes Module non-copyable.
  std::unique_ptr<void, Unload> handle_;
  std::string error_;  // why dlopen failed
};

}  // namespace

int main(int argc, char** argv) {
  return HostMain<Module>(argc, argv, kHelp, BesideThisProgram(kModuleName),
                          [](const Arguments& arguments, const Module& module) {
                            // The host's own window does not exist on a terminal; the module only
                            // passes it on.
                            void* const owner = nullptr;
                            // Both names are looked up up front, so each call sees what the module
                            // exports.
                            return CallModule(arguments, owner,
                                              module.Find<SetupFunction>("_SetupAssistant"),
                                              module.Find<StartFunction>("_StartAssist"));
                          });
}
