// Mapped views of a file on POSIX systems, and the guard that turns a fault on a view into zeros.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>

#include "host/platform.h"
#include "host/posix/file_handle.h"

namespace host {
namespace {

// A view the guard knows of. The signal handler can reach nothing but static storage, so the views
// are registered here; a view that finds no free slot is not mapped at all.
struct ViewSlot {
  std::atomic<char*> base{nullptr};  // the view's first byte, while it is mapped
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<std::uintptr_t> page{0};
  std::atomic<bool> faulted{false};
};

constexpr std::size_t kViewSlots = 16;

ViewSlot* Slots() {
  static ViewSlot slots[kViewSlots];  // NOLINT(cppcoreguidelines-avoid-c-arrays)
  return slots;
}

// A fault inside a registered view: the rest of the view, from the faulting page on, becomes
// anonymous zero pages, and the access is made again. Any other fault gets the default action.
void OnBusError(int /*signal*/, siginfo_t* info, void* /*context*/) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  ViewSlot* slots = Slots();
  for (std::size_t i = 0; i < kViewSlots; ++i) {
    const std::uintptr_t begin = slots[i].begin.load();
    const std::uintptr_t end = slots[i].end.load();
    if (begin <= at && at < end) {
      // The faulting page, as an offset from the view's first byte (a page boundary).
      const std::uintptr_t offset = at - begin - (at - begin) % slots[i].page.load();
      void* zeros = ::mmap(slots[i].base.load() + offset, end - begin - offset, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (zeros != MAP_FAILED) {
        slots[i].faulted.store(true);
        return;
      }
    }
  }
  ::signal(SIGBUS, SIG_DFL);
}

}  // namespace

struct FileView {
  void* base;
  std::size_t length;
  ViewSlot* slot;
};

std::size_t ViewGranularity() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

FileView* MapFileView(File* file, std::uint64_t offset, std::size_t size,
                      const unsigned char*& data) {
  if (file == nullptr || size == 0 || offset > static_cast<std::uint64_t>(INT64_MAX)) {
    return nullptr;
  }
  ViewSlot* slot = nullptr;
  ViewSlot* slots = Slots();
  for (std::size_t i = 0; i < kViewSlots && slot == nullptr; ++i) {
    std::uintptr_t none = 0;
    // A slot is taken by setting its page size; its range follows once the view exists.
    if (slots[i].page.compare_exchange_strong(none, ViewGranularity())) {
      slot = &slots[i];
    }
  }
  if (slot == nullptr) {
    return nullptr;
  }
#ifdef SEEK_HOLE
  // A hole read through a mapping becomes memory of the file's on tmpfs, kept after the run and
  // counted against the file system: a range with a hole is read instead. (The file's offset that
  // this moves is used by no read: they all say where they read.)
  const off_t hole = ::lseek(file->fd, static_cast<off_t>(offset), SEEK_HOLE);
  if (hole >= 0 && static_cast<std::uint64_t>(hole) < offset + size) {
    slot->page.store(0);
    return nullptr;
  }
#endif
  int flags = MAP_SHARED;
#ifdef MAP_POPULATE
  flags |= MAP_POPULATE;  // one call brings in the pages that a fault each would
#endif
  void* base = ::mmap(nullptr, size, PROT_READ, flags, file->fd, static_cast<off_t>(offset));
  if (base == MAP_FAILED) {
    slot->page.store(0);
    return nullptr;
  }
  slot->faulted.store(false);
  slot->base.store(static_cast<char*>(base));
  slot->begin.store(reinterpret_cast<std::uintptr_t>(base));
  slot->end.store(reinterpret_cast<std::uintptr_t>(base) + size);
  data = static_cast<const unsigned char*>(base);
  return new FileView{base, size, slot};
}

void UnmapFileView(FileView* view) {
  if (view == nullptr) {
    return;
  }
  view->slot->begin.store(0);
  view->slot->end.store(0);
  view->slot->base.store(nullptr);
  ::munmap(view->base, view->length);
  view->slot->page.store(0);
  delete view;
}

bool GuardFileViews() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  ::sigemptyset(&action.sa_mask);
  return ::sigaction(SIGBUS, &action, nullptr) == 0;
}

bool FaultedView(const FileView* view) {
  return view != nullptr && view->slot->faulted.load();
}

}  // namespace host
