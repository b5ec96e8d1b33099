// What the Linux and Windows reference hosts share: their command line, their exit statuses, and
// the call of the module with what they print of it. Each host adds only how it loads the module
// and what it passes as the owner window.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assistant/assistant.h"

namespace reference_host {

// Host exit statuses, one per result of _StartAssist, then the host's own failures.
inline constexpr int kExitFound = 0;
inline constexpr int kExitNotFound = 1;
inline constexpr int kExitDialogError = 2;
inline constexpr int kExitCannotOpen = 3;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitNoModule = 69;

inline int ExitFor(int result) {
  switch (result) {
    case kAssistFound:
      return kExitFound;
    case kAssistNotFound:
      return kExitNotFound;
    case kAssistDialogError:
      return kExitDialogError;
    default:
      return kExitCannotOpen;
  }
}

// Shows control characters as \r, \n or \xNN so that every output reads on one line.
inline std::string Printable(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct Arguments {
  std::string modulePath;
  bool setup = false;
  const char* fileName = nullptr;
};

// Prints the host's help text, a format whose three %d are the buffers' sizes.
inline void PrintHelp(std::FILE* to, const char* help) {
  std::fprintf(to, help, kAssistAbstractCapacity, kAssistKeywordsCapacity, kAssistTitleCapacity);
}

// Reads `[--module PATH] FILE-NAME` or `[--module PATH] --setup`. Returns -1 to go on, otherwise
// the exit status (0 after --help, kExitUsage after a usage error, with the help printed).
inline int ParseArguments(int argc, char** argv, const char* help, Arguments& arguments) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintHelp(stdout, help);
      return 0;
    }
    if (arg == "--module" && i + 1 < argc) {
      arguments.modulePath = argv[++i];
    } else if (arg == "--setup") {
      arguments.setup = true;
    } else if (arg.starts_with("--") || arguments.fileName != nullptr) {
      std::fprintf(stderr, "assist-host: unexpected argument '%s'\n", argv[i]);
      PrintHelp(stderr, help);
      return kExitUsage;
    } else {
      arguments.fileName = argv[i];
    }
  }
  if (arguments.setup == (arguments.fileName != nullptr)) {
    PrintHelp(stderr, help);
    return kExitUsage;
  }
  return -1;
}

// The hosts' main up to the call: reads the command line and loads the module (default:
// `defaultModule`) with `Module`, whose constructor takes the path and which answers Loaded(),
// LoadError() (the system's reason) and Find<Function>(name). Then `call(arguments, module)`
// makes the call and gives the exit status.
template <typename Module, typename Call>
int HostMain(int argc, char** argv, const char* help, const std::string& defaultModule, Call call) {
  Arguments arguments{defaultModule};
  if (const int status = ParseArguments(argc, argv, help, arguments); status >= 0) {
    return status;
  }
  const Module module(arguments.modulePath);
  if (!module.Loaded()) {
    std::fprintf(stderr, "assist-host: cannot load %s: %s\n", arguments.modulePath.c_str(),
                 module.LoadError().c_str());
    return kExitNoModule;
  }
  return call(arguments, module);
}

// Calls _SetupAssistant or _StartAssist, as the command line asked, with `owner` as the host's
// window: _StartAssist with a writable copy of the name and zero-filled buffers of the minimum
// sizes. Prints the result (and the name and the outputs as the module left them) and returns the
// exit status. A null function is one the module does not export.
template <typename Owner, typename SetupFunction, typename StartFunction>
int CallModule(const Arguments& arguments, Owner owner, SetupFunction setupAssistant,
               StartFunction startAssist) {
  if (arguments.setup) {
    if (setupAssistant == nullptr) {
      std::fprintf(stderr, "assist-host: %s has no _SetupAssistant\n",
                   arguments.modulePath.c_str());
      return kExitNoModule;
    }
    std::printf("result: %d\n", setupAssistant(owner));
    std::fflush(stdout);
    return 0;
  }
  if (startAssist == nullptr) {
    std::fprintf(stderr, "assist-host: %s has no _StartAssist\n", arguments.modulePath.c_str());
    return kExitNoModule;
  }
  const char* const fileName = arguments.fileName;
  std::vector<char> name(fileName, fileName + std::strlen(fileName) + 1);
  std::vector<char> abstract(kAssistAbstractCapacity, '\0');
  std::vector<char> keywords(kAssistKeywordsCapacity, '\0');
  std::vector<char> title(kAssistTitleCapacity, '\0');
  const int result =
      startAssist(owner, name.data(), abstract.data(), keywords.data(), title.data());
  std::printf("result: %d\nname: %s\ntitle: %s\nkeywords: %s\nabstract: %s\n", result,
              Printable(name.data()).c_str(), Printable(title.data()).c_str(),
              Printable(keywords.data()).c_str(), Printable(abstract.data()).c_str());
  std::fflush(stdout);
  return ExitFor(result);
}

}  // namespace reference_host
