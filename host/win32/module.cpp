// What the Windows DLL carries besides the host's two entry points: its own entry point, the two
// procedures of the old window framework that a plug-in's export table lists, and the C++
// run-time pieces that the module's code needs.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <new>

#include "host/platform.h"

// The DLL's entry point, called by the system's loader. The module keeps no state between calls
// and starts no threads, so there is nothing to set up or tear down, and no C runtime start-up
// code is linked in (which would bring thread-local storage callbacks that old systems refuse).
extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE /*module*/, DWORD /*reason*/,
                                         LPVOID /*reserved*/) {
  return TRUE;
}

// A window procedure that handles nothing itself.
extern "C" LRESULT CALLBACK InitWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcA(window, message, wParam, lParam);
}

// A dialog procedure that handles no message: the dialog manager's defaults apply.
extern "C" INT_PTR CALLBACK StdDlgProc(HWND /*dialog*/, UINT /*message*/, WPARAM /*wParam*/,
                                       LPARAM /*lParam*/) {
  return FALSE;
}

// The module takes memory only through host::Allocate, and the DLL is linked without the C++
// library, so that no allocation can throw: a `new` anywhere in the module fails the link. The
// standard containers that the module's code names but never fills still call these.
void operator delete(void* block) noexcept {
  host::Release(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept {
  host::Release(block);
}

#if defined(_WIN64)
// 64-bit Windows keeps unwind data for every function, and the linker keeps every function that
// has some, used or not. So the many-name search's containers, which the module never fills,
// still name the C++ library's allocation functions and its reports of impossible sizes; they
// are given here in the module's terms. None of them is reached from the entry points.
void* operator new(std::size_t size) {
  return host::Allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return host::Allocate(size);
}

namespace std {
// NOLINTBEGIN(cert-dcl58-cpp): the library's own names, which the library is not linked to give
const nothrow_t nothrow{};

[[noreturn]] void __throw_bad_alloc() {
  __builtin_trap();
}

[[noreturn]] void __throw_length_error(const char* /*what*/) {
  __builtin_trap();
}
// NOLINTEND(cert-dcl58-cpp)
}  // namespace std
#endif
