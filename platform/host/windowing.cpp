// Top-level windows of the simulated machine's processes: the "windows" of
// each entry of "processes" (simulation.h), in the order of the processes
// and then of their windows. A window's handle is its "handle", or one made
// from its process's id and its place in the list, so that it stays the
// same from one call to the next. The thread that made a window is the
// process's first thread, whose id is made from the process's.
//
// WM_CLOSE does what the window's "on_close" says: "exit" ends its process
// after "exit_after_ms" (at once when 0 or absent), "ignore" (or no
// "on_close") leaves it running. Other messages are taken and change
// nothing.
#include "platform/host/host_platform.h"
#include "platform/host/simulation.h"

namespace ovsetup::platform::host {
namespace {

using nlohmann::json;

// Windows beyond this many in one process get no handle of their own.
constexpr std::size_t kMaxWindowsPerProcess = 0x3FFF;

std::uint32_t ThreadOf(std::uint32_t process_id) { return process_id + 4; }

struct Window {
  WindowHandle handle = 0;
  std::uint32_t process_id = 0;
  json* entry = nullptr;    // the window's member
  json* process = nullptr;  // its process's entry
};

// Every window of the machine, in order.
std::vector<Window> WindowsOf(Machine* m) {
  std::vector<Window> windows;
  if (m == nullptr) return windows;
  auto list = m->document.find("processes");
  if (list == m->document.end() || !list->is_array()) return windows;
  for (json& process : *list) {
    if (!process.is_object()) continue;
    auto id = process.find("id");
    auto own = process.find("windows");
    std::uint32_t process_id = 0;
    if (id == process.end() || !Number32(*id, &process_id) || own == process.end() ||
        !own->is_array()) {
      continue;
    }
    for (std::size_t i = 0; i < own->size() && i < kMaxWindowsPerProcess; ++i) {
      json& entry = (*own)[i];
      if (!entry.is_object()) continue;
      Window window;
      window.process_id = process_id;
      window.entry = &entry;
      window.process = &process;
      auto handle = entry.find("handle");
      std::uint32_t given = 0;
      if (handle != entry.end() && Number32(*handle, &given) && given != 0) {
        window.handle = given;
      } else {
        window.handle = (static_cast<WindowHandle>(process_id) << 16) | ((i + 1) << 2);
      }
      windows.push_back(window);
    }
  }
  return windows;
}

const Window* FindWindow(const std::vector<Window>& windows, WindowHandle handle) {
  if (handle == 0) return nullptr;
  for (const Window& window : windows) {
    if (window.handle == handle) return &window;
  }
  return nullptr;
}

}  // namespace

WinError HostWindowing::EnumWindows(EnumWindowsProc proc, std::intptr_t lparam) {
  if (proc == nullptr) return kErrorInvalidParameter;
  // The handles are taken first: the callback may close windows, and the
  // walk goes on over those that were there when it began.
  std::vector<WindowHandle> handles;
  for (const Window& window : WindowsOf(owner_.CurrentMachine())) {
    handles.push_back(window.handle);
  }
  for (WindowHandle handle : handles) {
    if (!proc(handle, lparam)) break;
  }
  return kErrorSuccess;
}

std::uint32_t HostWindowing::GetWindowThreadProcessId(WindowHandle window,
                                                      std::uint32_t* process_id) {
  const std::vector<Window> windows = WindowsOf(owner_.CurrentMachine());
  const Window* found = FindWindow(windows, window);
  if (process_id != nullptr) *process_id = found == nullptr ? 0 : found->process_id;
  return found == nullptr ? 0 : ThreadOf(found->process_id);
}

WinError HostWindowing::PostMessageA(WindowHandle window, std::uint32_t message, std::uintptr_t,
                                     std::intptr_t) {
  Machine* m = owner_.CurrentMachine();
  const std::vector<Window> windows = WindowsOf(m);
  const Window* found = FindWindow(windows, window);
  if (found == nullptr) return kErrorInvalidWindowHandle;
  if (message != kWmClose) return kErrorSuccess;
  auto on_close = found->entry->find("on_close");
  if (on_close == found->entry->end() || *on_close != "exit") return kErrorSuccess;

  std::uint64_t after = 0;
  if (auto delay = found->entry->find("exit_after_ms");
      delay != found->entry->end() && delay->is_number_integer() &&
      delay->get<std::int64_t>() > 0) {
    after = delay->get<std::uint64_t>();
  }
  if (after == 0) {
    EndSimulatedProcess(*m, found->process_id);
  } else {
    const std::uint64_t at = VirtualNowMs(owner_) + after;
    json& process = *found->process;
    auto already = process.find("exit_at_ms");
    // A process already due to end earlier keeps that moment.
    if (already == process.end() || !already->is_number_integer() ||
        already->get<std::int64_t>() <= 0 || already->get<std::uint64_t>() > at) {
      process["exit_at_ms"] = at;
    }
  }
  owner_.MarkChanged();
  return kErrorSuccess;
}

bool EndSimulatedProcess(Machine& machine, std::uint32_t process_id) {
  bool found = false;
  auto list = machine.document.find("processes");
  if (list != machine.document.end() && list->is_array()) {
    for (auto it = list->begin(); it != list->end();) {
      std::uint32_t id = 0;
      if (it->is_object() && it->contains("id") && Number32((*it)["id"], &id) &&
          id == process_id) {
        it = list->erase(it);
        found = true;
      } else {
        ++it;
      }
    }
  }
  // Id 0 is the idle process, which hosts nothing: a service with no
  // process names it.
  auto services = machine.document.find("services");
  if (process_id != 0 && services != machine.document.end() && services->is_object()) {
    for (auto& [name, service] : services->items()) {
      std::uint32_t host = 0;
      if (service.is_object() && service.contains("process") &&
          Number32(service["process"], &host) && host == process_id) {
        service["state"] = 1;
        service["process"] = 0;
      }
    }
  }
  return found;
}

}  // namespace ovsetup::platform::host
