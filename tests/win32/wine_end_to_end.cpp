// End-to-end tests of the Windows module with the real window system (run under Wine by CTest).
// This program plays the host: it opens a top-level window as the owner, loads catassist.dll by
// its file name and finds the entry points by their exported names. A second thread plays the
// user: it finds each dialog and message box as it comes up (class #32770), reads it, and
// answers it as a person would, by typing a path into the file-name box and pressing a button.
//
// usage: catassist-e2e MODULE-DIR EXAMPLE-CATALOGUE [--host ASSIST-HOST-EXE] [--shots DIR]
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// The dialog's control identifiers and messages.
#include <commdlg.h>
#include <dlgs.h>
// The dialog's extended error codes.
#include <cderr.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/output_capacities.h"
#include "tests/support/expected_messages.h"

namespace {

using SetupFunction = int(__cdecl*)(HWND);
using StartFunction = int(__cdecl*)(HWND, char*, char*, char*, char*);

constexpr char kDialogTitle[] = "Load Library/catalogue File";
constexpr int kMessageTextId = 0xFFFF;  // the text of a message box
constexpr char kOwnerClass[] = "CatassistTestHostWindow";

// Waits and limits in milliseconds, stretched by CATASSIST_E2E_TIME_FACTOR (a whole number) where
// Wine itself runs slowly, as under an emulator.
DWORD Patience(DWORD milliseconds) {
  char factor[16] = {};
  const DWORD length =
      ::GetEnvironmentVariableA("CATASSIST_E2E_TIME_FACTOR", factor, sizeof factor);
  const long times = length > 0 && length < sizeof factor ? std::strtol(factor, nullptr, 10) : 1;
  return milliseconds * static_cast<DWORD>(times > 1 && times <= 100 ? times : 1);
}

// ---------------------------------------------------------------------------------------------
// What the user meets and does.

// One window the user met, as read from the screen.
struct Seen {
  std::string kind;     // "dialog" or "box"
  std::string caption;  // the window's title
  std::string text;     // a box's text; for the dialog, the folder it shows at first
  std::string buttons;  // a box's buttons: "OK", "Yes No"
  bool ownedByHost = false;
};

// What the user does with the next window.
struct Act {
  enum class Kind { Type, Cancel, Press } kind;
  std::string text;            // Type: the name typed into the file-name box
  int button = 0;              // Press: the button pressed in a message box
  const char* shot = nullptr;  // a file name: take a picture of the window before acting
};

Act Type(std::string name, const char* shot = nullptr) {
  return {Act::Kind::Type, std::move(name), 0, shot};
}
Act Cancel() {
  return {Act::Kind::Cancel, {}, 0, nullptr};
}
Act Press(int button, const char* shot = nullptr) {
  return {Act::Kind::Press, {}, button, shot};
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// A folder as the dialog reports it: compared without case and without a trailing backslash.
std::string FolderKey(std::string folder) {
  while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) {
    folder.pop_back();
  }
  return Lower(folder);
}

std::string ClassOf(HWND window) {
  char name[64] = {};
  ::GetClassNameA(window, name, sizeof name);
  return name;
}

std::string TextOf(HWND window) {
  char text[2048] = {};
  ::GetWindowTextA(window, text, sizeof text);
  return text;
}

// Saves the screen area of `window` and of the host window behind it as a 24-bit BMP.
void TakePicture(HWND window, HWND host, const std::string& path) {
  RECT area{};
  RECT other{};
  ::GetWindowRect(window, &area);
  if (host != nullptr && ::GetWindowRect(host, &other)) {
    ::UnionRect(&area, &area, &other);
  }
  area.left = area.left < 0 ? 0 : area.left;
  area.top = area.top < 0 ? 0 : area.top;
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  if (width <= 0 || height <= 0) {
    return;
  }
  const HDC screen = ::GetDC(nullptr);
  const HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ previous = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY | CAPTUREBLT);
  ::GdiFlush();
  const DWORD stride = (static_cast<DWORD>(width) * 3U + 3U) & ~3U;
  const DWORD size = stride * static_cast<DWORD>(height);
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;  // "BM"
  header.bfOffBits = sizeof header + sizeof info.bmiHeader;
  header.bfSize = header.bfOffBits + size;
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(&header, sizeof header, 1, file);
    std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, file);
    std::fwrite(bits, 1, size, file);
    std::fclose(file);
  }
  ::SelectObject(memory, previous);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
}

// The user, on a thread of its own: answers the windows of process `process` with `acts`, in
// order, and writes down what each window showed. Windows beyond the script are closed the way
// that ends the call soonest (Cancel, OK or No), and written down too, so a test sees them.
class User {
 public:
  User(DWORD process, HWND host, std::vector<Act> acts, std::string shotDir)
      : process_(process), host_(host), acts_(std::move(acts)), shotDir_(std::move(shotDir)) {
    thread_ = ::CreateThread(nullptr, 0, &User::Run, this, 0, nullptr);
  }
  User(const User&) = delete;
  User& operator=(const User&) = delete;
  ~User() { Finish(); }

  // Stops the user once the call under test has returned, and hands over what it saw.
  const std::vector<Seen>& Finish() {
    stop_ = true;
    if (thread_ != nullptr) {
      ::WaitForSingleObject(thread_, INFINITE);
      ::CloseHandle(thread_);
      thread_ = nullptr;
    }
    return seen_;
  }

 private:
  static DWORD WINAPI Run(void* self) {
    static_cast<User*>(self)->Loop();
    return 0;
  }

  struct Search {
    User* user;
    HWND found;
  };

  static BOOL CALLBACK Consider(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == search->user->process_ && ::IsWindowVisible(window) &&
        ::IsWindowEnabled(window) && ClassOf(window) == "#32770" &&
        search->user->handled_.count(window) == 0) {
      search->found = window;
      return FALSE;
    }
    return TRUE;
  }

  HWND NextWindow() {
    Search search{this, nullptr};
    ::EnumWindows(&User::Consider, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  // The file-name box of the dialog: an edit control or a combo box, depending on the system.
  static HWND FileNameBox(HWND dialog) {
    for (const int id : {edt1, cmb13}) {
      if (const HWND box = ::GetDlgItem(dialog, id)) {
        return box;
      }
    }
    return nullptr;
  }

  static void Click(HWND window, int button) {
    ::PostMessageA(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(window, button)));
  }

  void Loop() {
    while (!stop_) {
      Unstick();
      const HWND window = NextWindow();
      if (window == nullptr) {
        ::Sleep(30);
        continue;
      }
      ::Sleep(Patience(200));  // as a person would, let it finish drawing before reading it
      handled_.insert(window);
      answered_.emplace_back(window, ::GetTickCount());
      Handle(window);
    }
  }

  // A window still waiting for the user 5 s after it was answered did not take the answer (a
  // button it does not have, say): it is written down as stuck and closed, so that the call ends
  // and the test fails instead of hanging.
  void Unstick() {
    for (auto& [window, when] : answered_) {
      if (::IsWindow(window) && ::IsWindowVisible(window) && ::IsWindowEnabled(window) &&
          ::GetTickCount() - when > Patience(5000)) {
        seen_.push_back({"stuck", TextOf(window), "", "", false});
        const bool isDialog = FileNameBox(window) != nullptr;
        Click(window, isDialog ? IDCANCEL : (::GetDlgItem(window, IDNO) ? IDNO : IDOK));
        ::PostMessageA(window, WM_CLOSE, 0, 0);
        when = ::GetTickCount();
      }
    }
  }

  void Handle(HWND window) {
    Seen seen;
    seen.caption = TextOf(window);
    const HWND owner = ::GetWindow(window, GW_OWNER);
    seen.ownedByHost =
        owner != nullptr && (owner == host_ || (host_ == nullptr && ClassOf(owner) != "#32770"));
    const HWND nameBox = FileNameBox(window);
    const bool isDialog = nameBox != nullptr && seen.caption == kDialogTitle;
    seen.kind = isDialog ? "dialog" : "box";
    if (isDialog) {
      char folder[MAX_PATH] = {};
      DWORD_PTR ignored = 0;
      // Only this process's own dialog can be asked: the message carries a pointer.
      DWORD process = 0;
      ::GetWindowThreadProcessId(window, &process);
      if (process == ::GetCurrentProcessId()) {
        ::SendMessageTimeoutA(window, CDM_GETFOLDERPATH, sizeof folder,
                              reinterpret_cast<LPARAM>(folder), SMTO_BLOCK, Patience(5000),
                              &ignored);
      }
      seen.text = folder;
    } else {
      char text[2048] = {};
      ::GetDlgItemTextA(window, kMessageTextId, text, sizeof text);
      seen.text = text;
      for (const auto& [id, name] : {std::pair{IDOK, "OK"}, std::pair{IDYES, "Yes"},
                                     std::pair{IDNO, "No"}, std::pair{IDCANCEL, "Cancel"}}) {
        if (::GetDlgItem(window, id) != nullptr) {
          seen.buttons += seen.buttons.empty() ? name : std::string(" ") + name;
        }
      }
    }
    seen_.push_back(seen);

    const std::optional<Act> act =
        next_ < acts_.size() ? std::optional<Act>(acts_[next_++]) : std::nullopt;
    if (act && act->shot != nullptr && !shotDir_.empty()) {
      TakePicture(window, host_, shotDir_ + "\\" + act->shot);
    }
    if (!act) {
      Click(window, isDialog ? IDCANCEL : (::GetDlgItem(window, IDNO) ? IDNO : IDOK));
    } else if (act->kind == Act::Kind::Type && isDialog) {
      DWORD_PTR ignored = 0;
      ::SendMessageTimeoutA(nameBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(act->text.c_str()),
                            SMTO_BLOCK, Patience(5000), &ignored);
      Click(window, IDOK);
    } else if (act->kind == Act::Kind::Press && !isDialog) {
      Click(window, act->button);
    } else {
      Click(window, IDCANCEL);
    }
  }

  DWORD process_;
  HWND host_;
  std::vector<Act> acts_;
  std::string shotDir_;
  std::size_t next_ = 0;
  std::set<HWND> handled_;
  std::vector<std::pair<HWND, DWORD>> answered_;  // each window answered, and when
  std::vector<Seen> seen_;
  std::atomic<bool> stop_{false};
  HANDLE thread_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// A dialog result injected into the module: the system's dialog under Wine cannot be made to fail
// with an extended error (a typed path longer than its buffer crashes it instead), so for that
// path the module's import of the dialog is pointed at a stand-in that fails at once.

struct InjectedDialogState {
  DWORD error = 0;  // what CommDlgExtendedError reports after the failure
  int calls = 0;
  DWORD structSize = 0;
  HWND owner = nullptr;
  DWORD flags = 0;
  std::string filter;  // the whole list, zero bytes included, up to and with the empty text
  DWORD filterIndex = 0;
  bool customFilter = false;
  std::string initialDirectory;
  std::string defaultExtension;
  std::string title;
  DWORD fileNameCapacity = 0;
  std::string fileNameAtStart;
  bool hasTemplate = false;
  bool hasHook = false;
};

InjectedDialogState& InjectedDialog() {
  static InjectedDialogState state;
  return state;
}

BOOL WINAPI FakeGetOpenFileNameA(LPOPENFILENAMEA dialog) {
  InjectedDialogState& d = InjectedDialog();
  ++d.calls;
  d.structSize = dialog->lStructSize;
  d.owner = dialog->hwndOwner;
  d.flags = dialog->Flags;
  d.filter.clear();
  for (const char* p = dialog->lpstrFilter; p != nullptr; p += std::strlen(p) + 1) {
    d.filter.append(p, std::strlen(p) + 1);
    if (*p == '\0') {
      break;
    }
  }
  d.filterIndex = dialog->nFilterIndex;
  d.customFilter = dialog->lpstrCustomFilter != nullptr;
  d.initialDirectory = dialog->lpstrInitialDir != nullptr ? dialog->lpstrInitialDir : "";
  d.defaultExtension = dialog->lpstrDefExt != nullptr ? dialog->lpstrDefExt : "";
  d.title = dialog->lpstrTitle != nullptr ? dialog->lpstrTitle : "";
  d.fileNameCapacity = dialog->nMaxFile;
  d.fileNameAtStart = dialog->lpstrFile != nullptr ? dialog->lpstrFile : "";
  d.hasTemplate = (dialog->Flags & (OFN_ENABLETEMPLATE | OFN_ENABLETEMPLATEHANDLE)) != 0 ||
                  dialog->lpTemplateName != nullptr;
  d.hasHook = (dialog->Flags & OFN_ENABLEHOOK) != 0 || dialog->lpfnHook != nullptr;
  if (d.error == FNERR_BUFFERTOOSMALL && dialog->lpstrFile != nullptr && dialog->nMaxFile >= 2) {
    // As the system does: the size the path would have needed, in the buffer's first two bytes.
    const WORD needed = 300;
    std::memcpy(dialog->lpstrFile, &needed, sizeof needed);
  }
  return FALSE;
}

DWORD WINAPI FakeCommDlgExtendedError() {
  return InjectedDialog().error;
}

// Memory refused to the module: its import of HeapAlloc is pointed at a stand-in that refuses
// every block of `from` bytes or more, as a system out of memory would.
struct RefusedMemoryState {
  SIZE_T from = 0;
  int refused = 0;
};

RefusedMemoryState& RefusedMemory() {
  static RefusedMemoryState state;
  return state;
}

LPVOID WINAPI RefusingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  if (size >= RefusedMemory().from) {
    ++RefusedMemory().refused;
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return ::HeapAlloc(heap, flags, size);
}

// Windows 95 as the module meets it: the system's version (4.0, build 950; the top bit marks
// Windows 95, 98 and Me), and ReadFile failing for a disk file whenever it is given an OVERLAPPED
// structure, since those systems read files only at the handle's own position. Wine answers both
// as a later Windows would, so the module's imports of the two are pointed at these stand-ins.
struct Windows95State {
  int reads = 0;    // ReadFile calls without an OVERLAPPED structure
  int refused = 0;  // ReadFile calls refused for having one
};

Windows95State& Windows95() {
  static Windows95State state;
  return state;
}

DWORD WINAPI Windows95GetVersion() {
  return 0xC3B60004U;
}

BOOL WINAPI Windows95ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got,
                              LPOVERLAPPED overlapped) {
  if (overlapped != nullptr) {
    ++Windows95().refused;
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ++Windows95().reads;
  return ::ReadFile(file, buffer, size, got, nullptr);
}

#if defined(__i386__)
// Calls `start` with the stack `offset` (4, 8 or 12) bytes off the 16-byte alignment that this
// compiler keeps: 32-bit Windows and the compilers of the hosts' day keep only 4, and the module
// must not fault whatever it gets.
int StartWithStackOff(StartFunction start, unsigned offset, HWND owner, char* name, char* abstract,
                      char* keywords, char* title) {
  struct Call {
    StartFunction start;
    void* arguments[5];
    unsigned pad;  // below the arguments, so that the callee's stack pointer + 4 is off by offset
  } call{start, {owner, name, abstract, keywords, title}, (12U - offset) & 15U};
  int result = 0;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl 24(%%edi), %%esp\n\t"
      "pushl 20(%%edi)\n\t"
      "pushl 16(%%edi)\n\t"
      "pushl 12(%%edi)\n\t"
      "pushl 8(%%edi)\n\t"
      "pushl 4(%%edi)\n\t"
      "call *(%%edi)\n\t"
      "movl %%esi, %%esp"
      : "=a"(result)
      : "D"(&call)
      : "ecx", "edx", "esi", "memory", "cc");
  return result;
}
#endif

// Points one imported function of a loaded module at a replacement, for this object's lifetime.
class ImportPatch {
 public:
  ImportPatch(HMODULE module, const char* dll, const char* function, void* replacement) {
    auto* const base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
      return;
    }
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
      if (::lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) {
        continue;
      }
      const auto* names =
          reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
      for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
          continue;
        }
        const auto* byName =
            reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
          slot_ = &slots->u1.Function;
        }
      }
    }
    if (slot_ != nullptr) {
      original_ = *slot_;
      Write(reinterpret_cast<ULONG_PTR>(replacement));
    }
  }
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;
  ~ImportPatch() {
    if (slot_ != nullptr) {
      Write(original_);
    }
  }
  bool Applied() const { return slot_ != nullptr; }

 private:
  void Write(ULONG_PTR value) {
    DWORD previous = 0;
    ::VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &previous);
    *slot_ = value;
    ::VirtualProtect(slot_, sizeof *slot_, previous, &previous);
  }
  decltype(IMAGE_THUNK_DATA::u1.Function)* slot_ = nullptr;
  decltype(IMAGE_THUNK_DATA::u1.Function) original_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The host side.

class OwnerWindow {
 public:
  OwnerWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = ::DefWindowProcA;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kOwnerClass;
    ::RegisterClassA(&windowClass);
    handle_ = ::CreateWindowExA(0, kOwnerClass, "Download Manager", WS_OVERLAPPEDWINDOW, 40, 40,
                                640, 480, nullptr, nullptr, windowClass.hInstance, nullptr);
    ::ShowWindow(handle_, SW_SHOWNORMAL);
    ::UpdateWindow(handle_);
  }
  OwnerWindow(const OwnerWindow&) = delete;
  OwnerWindow& operator=(const OwnerWindow&) = delete;
  ~OwnerWindow() { ::DestroyWindow(handle_); }
  HWND handle() const { return handle_; }

 private:
  HWND handle_ = nullptr;
};

class Module {
 public:
  explicit Module(const std::string& path)
      : handle_(::LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {}
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module() {
    if (handle_ != nullptr) {
      ::FreeLibrary(handle_);
    }
  }
  HMODULE handle() const { return handle_; }
  template <typename Function>
  Function Find(const char* name) const {
    return handle_ == nullptr ? nullptr
                              : reinterpret_cast<Function>(
                                    reinterpret_cast<void*>(::GetProcAddress(handle_, name)));
  }

 private:
  HMODULE handle_;
};

// A folder of fixtures, removed with everything in it at the end.
class WorkFolder {
 public:
  WorkFolder() {
    char temp[MAX_PATH] = {};
    ::GetTempPathA(sizeof temp, temp);
    path_ = std::string(temp) + "catassist-e2e-" + std::to_string(::GetCurrentProcessId());
    ::CreateDirectoryA(path_.c_str(), nullptr);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder() {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
      if (!::DeleteFileA(it->c_str())) {
        ::RemoveDirectoryA(it->c_str());
      }
    }
    ::RemoveDirectoryA(path_.c_str());
  }
  const std::string& path() const { return path_; }

  std::string Folder(const std::string& name) {
    const std::string full = path_ + "\\" + name;
    ::CreateDirectoryA(full.c_str(), nullptr);
    files_.push_back(full);
    return full;
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string full = path_ + "\\" + name;
    if (std::FILE* file = std::fopen(full.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), file);
      std::fclose(file);
    }
    files_.push_back(full);
    return full;
  }
  // A name to remove at the end, should a test create it.
  std::string Name(const std::string& name) {
    files_.push_back(path_ + "\\" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

std::string ReadWhole(const std::string& path) {
  std::string bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char block[4096];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
      bytes.append(block, got);
    }
    std::fclose(file);
  }
  return bytes;
}

// A Unix path as Wine's drive Z: sees it; Windows paths pass unchanged.
std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
  }
  for (char& c : path) {
    c = c == '/' ? '\\' : c;
  }
  return path;
}

std::string Shown(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The cases.

// A window the user should meet: caption, text ("" for a dialog: then `folder` is checked) and
// buttons; message boxes of the module are owned by the host's window.
struct Expect {
  std::string kind;
  std::string caption;
  std::string text;
  std::string buttons;
  bool ownedByHost = true;
};

Expect Dialog(std::string folder) {
  return {"dialog", kDialogTitle, std::move(folder), "", true};
}
Expect Box(std::string caption, std::string text, std::string buttons = "OK") {
  return {"box", std::move(caption), std::move(text), std::move(buttons), true};
}

struct Outputs {
  std::string title, keywords, abstract;
};

struct Case {
  std::string name;
  std::string fileName;
  std::optional<std::string> setting;  // the host's download directory; none: no setting
  std::string currentDirectory;
  std::vector<Act> acts;
  int result = 0;
  std::vector<Expect> windows;
  Outputs before;                // what the host passes in
  std::optional<Outputs> after;  // nullopt: the outputs stay as passed in
  std::string fileNameAfter;
  // Replaces the system's dialog by one that fails at once with this extended error (0: the
  // user cancelled), and checks the settings the module gave it.
  std::optional<DWORD> injectedError;
};

using testing_support::kUnknownFormatText;
using testing_support::OpenErrorText;
using testing_support::QuestionText;

class Runner {
 public:
  Runner(HMODULE module, StartFunction start, const std::string& iniPath, std::string shots)
      : module_(module), start_(start), iniPath_(iniPath), shots_(std::move(shots)) {}

  bool Run(const Case& c) {
    failures_.clear();
    if (c.setting) {
      ::WritePrivateProfileStringA("Download Directorys", "Area One", c.setting->c_str(),
                                   iniPath_.c_str());
    } else {
      ::DeleteFileA(iniPath_.c_str());
    }
    ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, iniPath_.c_str());  // flush
    ::SetCurrentDirectoryA(c.currentDirectory.c_str());

    const OwnerWindow owner;
    const LONG_PTR procedureBefore = ::GetWindowLongPtrA(owner.handle(), GWLP_WNDPROC);
    std::vector<char> name(c.fileName.begin(), c.fileName.end());
    name.push_back('\0');
    std::vector<char> abstract(kAssistAbstractCapacity, '\0');
    std::vector<char> keywords(kAssistKeywordsCapacity, '\0');
    std::vector<char> title(kAssistTitleCapacity, '\0');
    c.before.abstract.copy(abstract.data(), abstract.size() - 1);
    c.before.keywords.copy(keywords.data(), keywords.size() - 1);
    c.before.title.copy(title.data(), title.size() - 1);

    User user(::GetCurrentProcessId(), owner.handle(), c.acts, shots_);
    std::optional<ImportPatch> dialogPatch;
    std::optional<ImportPatch> errorPatch;
    if (c.injectedError) {
      InjectedDialog() = {};
      InjectedDialog().error = *c.injectedError;
      dialogPatch.emplace(module_, "comdlg32.dll", "GetOpenFileNameA",
                          reinterpret_cast<void*>(&FakeGetOpenFileNameA));
      errorPatch.emplace(module_, "comdlg32.dll", "CommDlgExtendedError",
                         reinterpret_cast<void*>(&FakeCommDlgExtendedError));
      Check(dialogPatch->Applied() && errorPatch->Applied(),
            "the module does not import the dialog from comdlg32.dll");
    }
    std::optional<ImportPatch> memoryPatch;
    if (refuseFrom_) {
      RefusedMemory() = {*refuseFrom_, 0};
      memoryPatch.emplace(module_, "kernel32.dll", "HeapAlloc",
                          reinterpret_cast<void*>(&RefusingHeapAlloc));
      Check(memoryPatch->Applied(), "the module does not import HeapAlloc from kernel32.dll");
    }
    std::optional<ImportPatch> versionPatch;
    std::optional<ImportPatch> readPatch;
    if (windows95_) {
      Windows95() = {};
      versionPatch.emplace(module_, "kernel32.dll", "GetVersion",
                           reinterpret_cast<void*>(&Windows95GetVersion));
      readPatch.emplace(module_, "kernel32.dll", "ReadFile",
                        reinterpret_cast<void*>(&Windows95ReadFile));
      Check(versionPatch->Applied() && readPatch->Applied(),
            "the module does not import GetVersion and ReadFile from kernel32.dll");
    }
    const int result =
#if defined(__i386__)
        stackOffset_ != 0
            ? StartWithStackOff(start_, stackOffset_, owner.handle(), name.data(), abstract.data(),
                                keywords.data(), title.data())
            :
#endif
            start_(owner.handle(), name.data(), abstract.data(), keywords.data(), title.data());
    dialogPatch.reset();
    errorPatch.reset();
    versionPatch.reset();
    readPatch.reset();
    if (windows95_) {
      Check(Windows95().refused == 0,
            std::to_string(Windows95().refused) + " reads refused for an OVERLAPPED structure");
      Check(Windows95().reads > 0 || c.injectedError.has_value(), "the module read nothing");
    }
    if (memoryPatch) {
      memoryPatch.reset();
      Check(RefusedMemory().refused > 0, "the module asked for no memory that could be refused");
    }
    const std::vector<Seen>& seen = user.Finish();

    Check(result == c.result,
          "result " + std::to_string(result) + ", expected " + std::to_string(c.result));
    CheckWindows(seen, c.windows);
    const Outputs expected = c.after.value_or(c.before);
    CheckText("title", title.data(), expected.title);
    CheckText("keywords", keywords.data(), expected.keywords);
    CheckText("abstract", abstract.data(), expected.abstract);
    CheckText("file name", name.data(), c.fileNameAfter);
    Check(::GetWindowLongPtrA(owner.handle(), GWLP_WNDPROC) == procedureBefore,
          "the owner's window procedure changed");
    Check(::IsWindowEnabled(owner.handle()) != FALSE, "the owner was left disabled");
    if (c.injectedError) {
      CheckDialogSettings(owner.handle(), *c.setting);
    }
    return Report(c.name);
  }

  // A case run with the module called on a stack `offset` bytes off 16-byte alignment (32-bit
  // builds; elsewhere the system keeps it aligned and the case runs as it is).
  bool RunWithStackOff(const Case& c, unsigned offset) {
    stackOffset_ = offset;
    const bool passed = Run(c);
    stackOffset_ = 0;
    return passed;
  }

  // A case run as on Windows 95 (see Windows95State).
  bool RunAsWindows95(const Case& c) {
    windows95_ = true;
    const bool passed = Run(c);
    windows95_ = false;
    return passed;
  }

  // A case run with every block of `from` bytes or more refused to the module.
  bool RunWithMemoryRefused(const Case& c, SIZE_T from) {
    refuseFrom_ = from;
    const bool passed = Run(c);
    refuseFrom_.reset();
    return passed;
  }

  // The configuration entry point: one box, then 1.
  bool RunSetup(SetupFunction setup) {
    const OwnerWindow owner;
    User user(::GetCurrentProcessId(), owner.handle(), {Press(IDOK)}, shots_);
    const int result = setup(owner.handle());
    const std::vector<Seen>& seen = user.Finish();
    failures_.clear();
    Check(result == 1, "result " + std::to_string(result));
    CheckWindows(seen, {Box("Message", "No configuration is required for this assistant.")});
    return Report("setup says there is nothing to configure");
  }

  // The old window framework's procedures: the window procedure answers as the default one does,
  // the dialog procedure handles nothing.
  bool RunFrameworkProcedures(WNDPROC window, DLGPROC dialog) {
    failures_.clear();
    Check(window != nullptr && dialog != nullptr, "InitWndProc or StdDlgProc is not exported");
    if (window != nullptr && dialog != nullptr) {
      const OwnerWindow owner;
      char text[64] = {};
      const LRESULT length =
          window(owner.handle(), WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
      Check(length == 16 && std::string(text) == "Download Manager",
            "InitWndProc's WM_GETTEXT gave " + std::to_string(length) + " \"" + text + "\"");
      Check(window(owner.handle(), WM_NCHITTEST, 0, MAKELPARAM(-1000, -1000)) == HTNOWHERE,
            "InitWndProc's WM_NCHITTEST is not the default one");
      for (const UINT message : {UINT{WM_INITDIALOG}, UINT{WM_COMMAND}, UINT{WM_CLOSE}}) {
        Check(dialog(owner.handle(), message, IDOK, 0) == FALSE,
              "StdDlgProc handled message " + std::to_string(message));
      }
      Check(::IsWindow(owner.handle()) != FALSE, "the window is gone");
    }
    return Report("InitWndProc passes messages on to DefWindowProcA, StdDlgProc handles none");
  }

  // The reference host program, run as a process of its own and operated from outside it.
  bool RunHost(const std::string& hostExe, const std::string& catalogue) {
    failures_.clear();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ::CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    std::string command = "\"" + hostExe + "\" tideway.arj";
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process)) {
      Check(false, "cannot start " + hostExe);
      return Report("the reference host");
    }
    ::CloseHandle(writeEnd);
    std::string output;
    {
      User user(process.dwProcessId, nullptr, {Type(catalogue)}, shots_);
      char block[1024];
      DWORD got = 0;
      while (::ReadFile(readEnd, block, sizeof block, &got, nullptr) && got > 0) {
        output.append(block, got);
      }
      ::WaitForSingleObject(process.hProcess, Patience(60000));
      const std::vector<Seen>& seen = user.Finish();
      CheckWindows(seen, {Dialog("")});
    }
    DWORD exitCode = 99;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(readEnd);
    Check(exitCode == 0, "exit status " + std::to_string(exitCode));
    for (const char* line : {"result: 1\r\n", "name: TIDEWAY.ARJ\r\n",
                             "title:    Tideway - tide tables for British ports\r\n",
                             "keywords:  TIDES SAILING TABLES\r\n"}) {
      Check(output.find(line) != std::string::npos,
            "no line '" + Shown(line) + "' in the output:\n" + output);
    }
    return Report("the reference host finds an entry through the real dialog");
  }

 private:
  void Check(bool ok, const std::string& failure) {
    if (!ok) {
      failures_.push_back(failure);
    }
  }
  void CheckText(const char* what, const std::string& got, const std::string& expected) {
    Check(got == expected,
          std::string(what) + " is \"" + Shown(got) + "\", expected \"" + Shown(expected) + "\"");
  }
  void CheckWindows(const std::vector<Seen>& seen, const std::vector<Expect>& expected) {
    for (std::size_t i = 0; i < seen.size() || i < expected.size(); ++i) {
      const std::string label = "window " + std::to_string(i + 1) + ": ";
      if (i >= seen.size()) {
        Check(false,
              label + "never came: " + expected[i].kind + " \"" + expected[i].caption + "\"");
        continue;
      }
      const Seen& s = seen[i];
      if (i >= expected.size()) {
        Check(false,
              label + "unexpected " + s.kind + " \"" + s.caption + "\": \"" + Shown(s.text) + "\"");
        continue;
      }
      const Expect& e = expected[i];
      Check(
          s.kind == e.kind && s.caption == e.caption,
          label + s.kind + " \"" + s.caption + "\", expected " + e.kind + " \"" + e.caption + "\"");
      if (e.kind == "dialog") {
        Check(e.text.empty() || FolderKey(s.text) == FolderKey(e.text),
              label + "the dialog starts in \"" + s.text + "\", expected \"" + e.text + "\"");
      } else if (e.ownedByHost) {  // the dialog's own prompts are worded by the system
        Check(s.text == e.text,
              label + "text \"" + Shown(s.text) + "\", expected \"" + Shown(e.text) + "\"");
        Check(s.buttons == e.buttons,
              label + "buttons \"" + s.buttons + "\", expected \"" + e.buttons + "\"");
      }
      Check(s.ownedByHost == e.ownedByHost,
            label + (e.ownedByHost ? "not owned by the host's window"
                                   : "owned by the host's window, expected the dialog"));
    }
  }
  bool Report(const std::string& name) {
    std::printf("[%s] %s\n", failures_.empty() ? "  OK  " : " FAIL ", name.c_str());
    for (const std::string& failure : failures_) {
      std::printf("         %s\n", failure.c_str());
    }
    std::fflush(stdout);
    return failures_.empty();
  }

  // What the system's dialog was given, field by field.
  void CheckDialogSettings(HWND owner, const std::string& directory) {
    const InjectedDialogState& d = InjectedDialog();
    Check(d.calls == 1, "the dialog ran " + std::to_string(d.calls) + " times");
    // Windows 95, 98, Me and NT 4.0 take only the structure they knew; later systems the whole.
    const DWORD structSize = windows95_ ? OPENFILENAME_SIZE_VERSION_400A : sizeof(OPENFILENAMEA);
    Check(d.structSize == structSize, "lStructSize " + std::to_string(d.structSize) +
                                          ", expected " + std::to_string(structSize));
    Check(d.owner == owner, "the dialog's owner is not the host's window");
    Check(d.flags == 0x82004, "flags " + std::to_string(d.flags));
    constexpr char kFilters[] =
        "Catalog Files (*.CAT)\0*.CAT\0Recent Uploads (*.NEW) \0*.NEW\0Summaries (*.SUM) "
        "\0*.SUM\0All Files (*.*) \0*.*\0Text (*.TXT) \0*.TXT\0";
    Check(d.filter == std::string(kFilters, sizeof kFilters),
          "filters \"" + Shown(d.filter) + "\"");
    Check(d.filterIndex == 1 && !d.customFilter, "filter index or custom filter");
    Check(d.initialDirectory == directory, "initial directory \"" + d.initialDirectory + "\"");
    Check(d.defaultExtension == "CAT", "default extension \"" + d.defaultExtension + "\"");
    Check(d.title == kDialogTitle, "title \"" + d.title + "\"");
    Check(d.fileNameCapacity == 260 && d.fileNameAtStart.empty(),
          "file name buffer of " + std::to_string(d.fileNameCapacity) + " bytes holding \"" +
              d.fileNameAtStart + "\"");
    Check(!d.hasTemplate && !d.hasHook, "a template or hook of the module's own");
  }

  HMODULE module_;
  std::optional<SIZE_T> refuseFrom_;
  bool windows95_ = false;
  unsigned stackOffset_ = 0;
  StartFunction start_;
  std::string iniPath_;
  std::string shots_;
  std::vector<std::string> failures_;
};

// The catalogues and folders the cases use, made in the work folder.
struct CaseFiles {
  std::string dir;        // the work folder: the host's download directory in most cases
  std::string library;    // the example catalogue
  std::string elsewhere;  // a folder with a copy of it
  std::string damaged;    // entries that fit no layout
  std::string guesses;    // title-only lines around a damaged entry
  std::string missing;    // a catalogue that does not exist
};

CaseFiles MakeCaseFiles(WorkFolder& work, const std::string& example) {
  CaseFiles files;
  files.dir = work.path();
  files.library = work.Write("library.cat", example);
  files.elsewhere = work.Folder("elsewhere");
  work.Write("elsewhere\\library.cat", example);
  const std::string damagedEntry = "NAME.ZIP\r\nBytes: 1 Count: 1\r\n\r\nno colon here\r\n";
  files.damaged = work.Write("damaged.cat", damagedEntry + damagedEntry + "x\r\n" + damagedEntry);
  files.guesses =
      work.Write("guesses.cat", "name.zip 1 2 3 First Guess\r\nsee name.zip for more\r\n" +
                                    damagedEntry + "NAME.ZIP 9 9 9 Second Guess\r\n");
  files.missing = work.Name("missing.cat");
  return files;
}

// Memory refused to the module: for the 256 KiB read block only (blocks of at least 64 KiB), then
// for every block, each paired with the smallest block refused. The catalogue cannot be opened;
// the host gets File Error and -2, never a dead process.
std::vector<std::pair<Case, SIZE_T>> MemoryRefusedCases(const CaseFiles& files) {
  std::vector<std::pair<Case, SIZE_T>> cases;
  for (const auto& [what, from] :
       {std::pair{"the read block", SIZE_T{64 * 1024}}, std::pair{"every block", SIZE_T{1}}}) {
    cases.emplace_back(Case{std::string("memory refused for ") + what + ": -2 and File Error",
                            "TIDEWAY.ARJ",
                            files.dir,
                            files.dir,
                            {Type(files.library), Press(IDOK)},
                            -2,
                            {Dialog(files.dir), Box("File Error", OpenErrorText(files.library))},
                            Outputs{"host title", "host keywords", "host abstract"},
                            std::nullopt,
                            "TIDEWAY.ARJ",
                            std::nullopt},
                       from);
  }
  return cases;
}

// A case run again under other conditions: its name after `condition`, its pictures not taken
// again.
Case Again(const Case& c, const std::string& condition) {
  Case again = c;
  again.name = condition + ": " + c.name;
  for (Act& act : again.acts) {
    act.shot = nullptr;
  }
  return again;
}

// The cases run again as on Windows 95: an entry found in a catalogue read whole, guesses and an
// entry read again after a question, a name not found, and the dialog's settings.
std::vector<Case> Windows95Cases(const std::vector<Case>& cases) {
  std::vector<Case> picked;
  for (const Case& c : cases) {
    if (c.name.starts_with("spaced layout") || c.name.starts_with("title guess answered Yes") ||
        c.name.starts_with("not found") || c.name.starts_with("the dialog's settings")) {
      picked.push_back(Again(c, "as on Windows 95"));
    }
  }
  return picked;
}

// Every case of the end-to-end run, in order.
std::vector<Case> Cases(const CaseFiles& files) {
  const std::string& dir = files.dir;
  const std::string& library = files.library;
  const std::string& elsewhere = files.elsewhere;
  const std::string& damaged = files.damaged;
  const std::string& guesses = files.guesses;
  const std::string& missing = files.missing;
  const Outputs host{"host title", "host keywords", "host abstract"};
  const std::string morse = "Morse code trainer with adjustable speed and Farnsworth spacing";
  return {
      {"spaced layout: STARCHRT.ZIP",
       "starchrt.zip",
       dir,
       dir,
       {Type(library, "open-dialog.bmp")},
       1,
       {Dialog(dir)},
       {},
       Outputs{
           "   Star Chart Printer for Dot-Matrix Printers", " ASTRONOMY STARS PRINTER CHART",
           "Prints a map of the night sky for any date, time and latitude on an Epson-compatible "
           "dot-matrix printer. Constellation lines and names are optional; the bright-star "
           "list holds 1,600 stars down to magnitude 5."},
       "STARCHRT.ZIP",
       std::nullopt},
      {"compact layout: TIDEWAY.ARJ",
       "TIDEWAY.ARJ",
       dir,
       dir,
       {Type(library)},
       1,
       {Dialog(dir)},
       {},
       Outputs{"   Tideway - tide tables for British ports", " TIDES SAILING TABLES",
               "Works out high and low water for forty ports from harmonic constants. Prints a "
               "month per page. Shareware, registration brings the Irish ports."},
       "TIDEWAY.ARJ",
       std::nullopt},
      {"headed layout: QUILTPAT.LZH",
       "QuiltPat.lzh",
       dir,
       dir,
       {Type(library)},
       1,
       {Dialog(dir)},
       {},
       Outputs{"Quilt Pattern Designer 2.1", "",
               "Lay out patchwork blocks on a grid, try colourways, and print templates at full "
               "size with seam allowances. Includes thirty traditional blocks."},
       "QUILTPAT.LZH",
       std::nullopt},
      {"title-only line: the guess answered No is taken",
       "MORSEKEY.ZIP",
       dir,
       dir,
       {Type(library), Press(IDNO, "title-question.bmp")},
       1,
       {Dialog(dir), Box(testing_support::kQuestionCaption, QuestionText(morse + "\r"), "Yes No")},
       {},
       Outputs{morse, "", ""},
       "MORSEKEY.ZIP",
       std::nullopt},
      {"title guess answered Yes, then No after an unrecognised entry",
       "name.zip",
       dir,
       dir,
       {Type(guesses), Press(IDYES), Press(IDOK), Press(IDNO)},
       1,
       {Dialog(dir),
        Box(testing_support::kQuestionCaption, QuestionText("First Guess\r"), "Yes No"),
        Box(testing_support::kUnknownFormatCaption, kUnknownFormatText),
        Box(testing_support::kQuestionCaption, QuestionText("Second Guess\r"), "Yes No")},
       {"", "host keywords\r\n", ""},
       Outputs{"Second Guess", "host keywords", ""},
       "NAME.ZIP",
       std::nullopt},
      {"cancel: 0 and no message",
       "TIDEWAY.ARJ",
       dir,
       dir,
       {Cancel()},
       0,
       {Dialog(dir)},
       host,
       std::nullopt,
       "TIDEWAY.ARJ",
       std::nullopt},
      {"a missing file accepted through the create prompt: -2 and File Error",
       "TIDEWAY.ARJ",
       dir,
       dir,
       {Type(missing), Press(IDYES), Press(IDOK)},
       -2,
       {Dialog(dir), Expect{"box", kDialogTitle, "", "Yes No", false},
        Box(testing_support::kOpenErrorCaption, OpenErrorText(missing))},
       host,
       std::nullopt,
       "TIDEWAY.ARJ",
       std::nullopt},
      {"not found: Warning and 0",
       "NOSUCH.ZIP",
       dir,
       dir,
       {Type(library), Press(IDOK)},
       0,
       {Dialog(dir), Box(testing_support::kNotFoundCaption, testing_support::kNotFoundText)},
       host,
       std::nullopt,
       "NOSUCH.ZIP",
       std::nullopt},
      {"Library Format Unknown once per unrecognised mention",
       "name.zip",
       dir,
       dir,
       {Type(damaged), Press(IDOK), Press(IDOK), Press(IDOK), Press(IDOK)},
       0,
       {Dialog(dir), Box(testing_support::kUnknownFormatCaption, kUnknownFormatText),
        Box(testing_support::kUnknownFormatCaption, kUnknownFormatText),
        Box(testing_support::kUnknownFormatCaption, kUnknownFormatText),
        Box(testing_support::kNotFoundCaption, testing_support::kNotFoundText)},
       host,
       std::nullopt,
       "NAME.ZIP",
       std::nullopt},
      {"no host setting: the dialog starts in the current directory",
       "TIDEWAY.ARJ",
       std::nullopt,
       elsewhere,
       {Type("library")},  // a bare name, in the folder shown, with the default extension
       1,
       {Dialog(elsewhere)},
       {},
       Outputs{"   Tideway - tide tables for British ports", " TIDES SAILING TABLES",
               "Works out high and low water for forty ports from harmonic constants. Prints a "
               "month per page. Shareware, registration brings the Irish ports."},
       "TIDEWAY.ARJ",
       std::nullopt},
      {"dialog failure (injected FNERR_BUFFERTOOSMALL): -1 and ERROR with the code",
       "TIDEWAY.ARJ",
       dir,
       dir,
       {Press(IDOK)},
       -1,
       {Box("ERROR", "Error #12291 occurred.")},
       host,
       std::nullopt,
       "TIDEWAY.ARJ",
       FNERR_BUFFERTOOSMALL},
      {"the dialog's settings as the system receives them (injected cancel)",
       "TIDEWAY.ARJ",
       dir,
       dir,
       {},
       0,
       {},
       host,
       std::nullopt,
       "TIDEWAY.ARJ",
       0},
      {"host setting: the dialog starts in the host's download directory",
       "TIDEWAY.ARJ",
       elsewhere,
       dir,
       {Cancel()},
       0,
       {Dialog(elsewhere)},
       host,
       std::nullopt,
       "TIDEWAY.ARJ",
       std::nullopt},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: catassist-e2e MODULE-DIR EXAMPLE-CATALOGUE [--host EXE] [--shots DIR]\n");
    return 64;
  }
  const std::string moduleDir = WindowsPath(argv[1]);
  const std::string example = ReadWhole(WindowsPath(argv[2]));
  std::string hostExe;
  std::string shots;
  std::string only;  // runs only the cases whose names hold this text
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--host") == 0) {
      hostExe = WindowsPath(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--shots") == 0) {
      shots = WindowsPath(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--only") == 0) {
      only = argv[i + 1];
    }
  }
  if (example.empty()) {
    std::fprintf(stderr, "cannot read the example catalogue %s\n", argv[2]);
    return 66;
  }

  WorkFolder work;
  const CaseFiles files = MakeCaseFiles(work, example);
  const std::string& dir = files.dir;
  const std::string& library = files.library;
  const std::string ini = work.Name("tarvlib.ini");
  ::SetEnvironmentVariableA("TARVLIB_INI", ini.c_str());

  const Module module(moduleDir + "\\catassist.dll");
  const auto start = module.Find<StartFunction>("_StartAssist");
  const auto setup = module.Find<SetupFunction>("_SetupAssistant");
  if (start == nullptr || setup == nullptr) {
    std::fprintf(stderr, "cannot load %s\\catassist.dll or find its entry points (error %lu)\n",
                 moduleDir.c_str(), ::GetLastError());
    return 69;
  }

  const std::vector<Case> cases = Cases(files);

  Runner runner(module.handle(), start, ini, shots);
  int failed = 0;
  for (const Case& c : cases) {
    if (c.name.find(only) != std::string::npos) {
      failed += runner.Run(c) ? 0 : 1;
    }
  }
#if defined(__i386__)
  // The module's vector searches, called as hosts that keep the stack aligned to 4 bytes call it.
  for (const unsigned offset : {4U, 8U, 12U}) {
    const Case c =
        Again(cases.front(), "called with the stack " + std::to_string(offset) + " bytes off 16");
    if (c.name.find(only) != std::string::npos) {
      failed += runner.RunWithStackOff(c, offset) ? 0 : 1;
    }
  }
#endif
  for (const Case& c : Windows95Cases(cases)) {
    if (c.name.find(only) != std::string::npos) {
      failed += runner.RunAsWindows95(c) ? 0 : 1;
    }
  }
  for (const auto& [refused, from] : MemoryRefusedCases(files)) {
    if (refused.name.find(only) != std::string::npos) {
      failed += runner.RunWithMemoryRefused(refused, from) ? 0 : 1;
    }
  }
  if (only.empty()) {
    failed += runner.RunSetup(setup) ? 0 : 1;
    failed += runner.RunFrameworkProcedures(module.Find<WNDPROC>("InitWndProc"),
                                            module.Find<DLGPROC>("StdDlgProc"))
                  ? 0
                  : 1;
  }
  ::SetCurrentDirectoryA(dir.c_str());
  if (!hostExe.empty() && only.empty()) {
    ::WritePrivateProfileStringA("Download Directorys", "Area One", dir.c_str(), ini.c_str());
    failed += runner.RunHost(hostExe, library) ? 0 : 1;
  }
  std::printf("%d failed\n", failed);
  return failed == 0 ? 0 : 1;
}
