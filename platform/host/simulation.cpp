// The virtual clock of the simulated machine and what falls due as it
// moves: services that stop some time after being asked, processes that
// end at a set time.
#include "platform/host/simulation.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host/host_platform.h"
#include "platform/host/service_database.h"

namespace ovsetup::platform::host {

using nlohmann::json;

std::uint64_t VirtualClockAdvancedMs(const Machine& machine) {
  auto clock = machine.document.find("clock");
  if (clock == machine.document.end()) return 0;
  return std::min(WholeNumber(*clock, "advanced_ms").value_or(0), kMaxVirtualAdvanceMs);
}

std::uint64_t VirtualNowMs(HostPlatform& os) { return os.Time().Now() / 10000; }

void AdvanceVirtualClock(HostPlatform& os, std::uint32_t milliseconds) {
  Machine* machine = os.CurrentMachine();
  if (machine == nullptr) return;
  const std::uint64_t advanced = VirtualClockAdvancedMs(*machine);
  json& clock = machine->document["clock"];
  // A member of another shape holds no time to keep.
  if (!clock.is_object()) clock = json::object();
  clock["advanced_ms"] = std::min(advanced + milliseconds, kMaxVirtualAdvanceMs);
  os.MarkChanged();
  SettleMachine(os, VirtualNowMs(os));
}

void SettleMachine(HostPlatform& os, std::uint64_t now_ms) {
  Machine* machine = os.CurrentMachine();
  if (machine == nullptr) return;
  // What fell due, earliest first: a process that ends stops the services
  // it hosts, a service that stops may end its process, so each event is
  // checked again when its turn comes.
  struct Due {
    std::uint64_t at_ms;
    bool is_process;
    std::uint32_t process_id;
    std::string service;
  };
  std::vector<Due> due;
  if (auto processes = machine->document.find("processes");
      processes != machine->document.end() && processes->is_array()) {
    for (const json& process : *processes) {
      const auto at = WholeNumber(process, "exit_at_ms");
      const auto id = WholeNumber(process, "id");
      if (at && id && *at <= now_ms && *id <= 0xFFFFFFFFu) {
        due.push_back({*at, true, static_cast<std::uint32_t>(*id), {}});
      }
    }
  }
  if (auto services = machine->document.find("services");
      services != machine->document.end() && services->is_object()) {
    for (const auto& [name, entry] : services->items()) {
      const auto at = WholeNumber(entry, "stop_at_ms");
      if (at && *at <= now_ms && ServiceStateOf(&entry) == kServiceStopPending) {
        due.push_back({*at, false, 0, name});
      }
    }
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const Due& a, const Due& b) { return a.at_ms < b.at_ms; });
  bool changed = false;
  for (const Due& event : due) {
    if (event.is_process) {
      changed = EndSimulatedProcess(*machine, event.process_id) || changed;
    } else if (ServiceStateOf(ServiceStateEntry(*machine, event.service)) != kServiceStopped) {
      StopSimulatedService(*machine, event.service);
      changed = true;
    }
  }
  if (changed) os.MarkChanged();
}

void StopSimulatedService(Machine& machine, const std::string& name) {
  json* entry = ServiceStateEntry(machine, name);
  std::optional<std::uint64_t> process;
  if (entry != nullptr && entry->is_object()) {
    process = WholeNumber(*entry, "process");
    (*entry)["state"] = kServiceStopped;
    entry->erase("process");
    entry->erase("stop_at_ms");
  }
  // A service marked for deletion goes once it has stopped.
  std::string stored;
  if (RegistryNode* key = FindServiceKey(machine, name, &stored);
      key != nullptr && key->values.count("DeleteFlag") != 0) {
    RemoveServiceRecord(machine, stored);
  }
  if (!process || *process > 0xFFFFFFFFu) return;
  // A shared process goes on while another of its services runs.
  if (auto services = machine.document.find("services");
      services != machine.document.end() && services->is_object()) {
    for (const auto& [other, state] : services->items()) {
      if (ServiceStateOf(&state) != kServiceStopped && WholeNumber(state, "process") == process) {
        return;
      }
    }
  }
  (void)EndSimulatedProcess(machine, static_cast<std::uint32_t>(*process));
}

}  // namespace ovsetup::platform::host
