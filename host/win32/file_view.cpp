// Mapped views of a file on Windows. There is no guard: a view's read error raises an in-page
// exception, and the pages of a view cannot be replaced by zeros, so GuardFileViews says no and
// views are not read where a file may fail.
#include <cstdint>

#include "host/platform.h"
#include "host/win32/file_handle.h"

namespace host {

struct FileView {
  HANDLE mapping;
  void* base;
};

std::size_t ViewGranularity() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwAllocationGranularity;
}

FileView* MapFileView(File* file, std::uint64_t offset, std::size_t size,
                      const unsigned char*& data) {
  if (file == nullptr || size == 0) {
    return nullptr;
  }
  HANDLE mapping = ::CreateFileMappingA(file->handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    return nullptr;
  }
  void* base = ::MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(offset >> 32U),
                               static_cast<DWORD>(offset & 0xFFFFFFFFU), size);
  if (base == nullptr) {
    ::CloseHandle(mapping);
    return nullptr;
  }
  data = static_cast<const unsigned char*>(base);
  return new FileView{mapping, base};
}

void UnmapFileView(FileView* view) {
  if (view == nullptr) {
    return;
  }
  ::UnmapViewOfFile(view->base);
  ::CloseHandle(view->mapping);
  delete view;
}

bool GuardFileViews() {
  return false;
}

bool FaultedView(const FileView*) {
  return false;
}

}  // namespace host
