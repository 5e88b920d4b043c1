#include "drivers/tdi_driver.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "drivers/group_order_list.h"

namespace ovsetup::drivers {
namespace {

using namespace std::string_view_literals;
using platform::kErrorSuccess;
using platform::ScHandle;
using platform::Services;
using platform::WinError;

constexpr std::string_view kTdiBinaryPath = "system32\\drivers\\ovtdimon.sys";
constexpr std::string_view kTcpipDependency = "tcpip\0\0"sv;
// The longest "PNP_TDI" value an install reads (a count and 97 tags, so that
// two more still fit) and a removal reads (two more).
constexpr std::uint32_t kInstallReadLimit = 392;
constexpr std::uint32_t kRemoveReadLimit = 400;

// Closes a service manager handle when the scope ends; declared in the
// order the handles are opened, so they close the other way round.
class ScopedService {
 public:
  explicit ScopedService(Services& services) : services_(services) {}
  ScopedService(const ScopedService&) = delete;
  ScopedService& operator=(const ScopedService&) = delete;
  ~ScopedService() {
    if (handle_ != 0) (void)services_.CloseServiceHandle(handle_);
  }
  ScHandle* out() { return &handle_; }
  [[nodiscard]] ScHandle get() const { return handle_; }

 private:
  Services& services_;
  ScHandle handle_ = 0;
};

// QueryServiceConfigA in two steps: a probe with no buffer, which must ask
// for more room, then the query with the size it asked for.
WinError QueryConfig(Services& services, ScHandle service, platform::ServiceConfig* config) {
  std::uint32_t needed = 0;
  const WinError probe = services.QueryServiceConfigA(service, nullptr, 0, &needed);
  if (probe != platform::kErrorInsufficientBuffer) {
    // A probe that succeeds with no room cannot be trusted to have said
    // anything; it is a failure, never an install.
    return probe == kErrorSuccess ? platform::kErrorInvalidData : probe;
  }
  std::uint32_t again = 0;
  return services.QueryServiceConfigA(service, config, needed, &again);
}

WinError OpenManager(Services& services, ScopedService* manager) {
  return services.OpenSCManagerA(platform::kScManagerAllAccess, manager->out());
}

// Reads "PNP_TDI" (at most `limit` bytes), edits it and writes it back with
// the type it had.
template <typename Edit>
WinError EditGroupOrderList(platform::Registry& registry, std::uint32_t limit, Edit edit) {
  platform::UniqueRegKey key;
  if (WinError e = platform::OpenKey(registry, platform::kHkeyLocalMachine, kGroupOrderListKey,
                                     platform::kKeyQueryValue | platform::kKeySetValue, &key)) {
    return e;
  }
  std::vector<std::uint8_t> data(limit);
  std::uint32_t type = 0;
  std::uint32_t size = limit;
  if (WinError e = registry.QueryValue(key.get(), kTdiGroup, &type, data.data(), &size)) return e;
  data.resize(std::min(size, limit));
  const std::vector<std::uint8_t> edited = edit(data);
  return registry.SetValue(key.get(), kTdiGroup, type, edited.data(),
                           static_cast<std::uint32_t>(edited.size()));
}

WinError CreateTdiService(Services& services, ScHandle manager, std::uint32_t start_type,
                          std::uint32_t* tag, std::string_view dependencies,
                          ScopedService* service) {
  return services.CreateServiceA(manager, kTdiServiceName, kTdiServiceName,
                                 platform::kServiceAllAccess, platform::kServiceKernelDriver,
                                 start_type, platform::kServiceErrorNormal, kTdiBinaryPath,
                                 kTdiGroup, tag, dependencies, "", "", service->out());
}

WinError SetDependencies(Services& services, ScHandle service, std::string_view list) {
  const std::uint32_t same = platform::kServiceNoChange;
  return services.ChangeServiceConfigA(service, same, same, same, std::nullopt, std::nullopt,
                                       nullptr, list, std::nullopt, std::nullopt, std::nullopt);
}

}  // namespace

std::vector<std::string> SplitDependencies(std::string_view list) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = std::min(list.find('\0', at), list.size());
    if (end == at) break;  // the empty name ends the list
    names.emplace_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

std::string JoinDependencies(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    list += name;
    list += '\0';
  }
  list += '\0';
  return list;
}

WinError InstallTDIService2000(platform::Platform& os) {
  Services& services = os.Svc();
  ScopedService manager(services);
  ScopedService created(services);
  ScopedService tcpip(services);
  if (WinError e = OpenManager(services, &manager)) return e;
  std::uint32_t tag = 0;
  if (WinError e = CreateTdiService(services, manager.get(), platform::kServiceSystemStart, &tag,
                                    kTcpipDependency, &created)) {
    return e == platform::kErrorServiceExists ? kErrorSuccess : e;
  }
  if (WinError e =
          services.OpenServiceA(manager.get(), "TCPIP", platform::kServiceAllAccess, tcpip.out())) {
    return e;
  }
  platform::ServiceConfig config;
  if (WinError e = QueryConfig(services, tcpip.get(), &config)) return e;
  const std::uint32_t tcpip_tag = config.dwTagId;
  return EditGroupOrderList(os.Reg(), kInstallReadLimit, [&](const auto& data) {
    return PlaceTagAfter(data, tcpip_tag, tag);
  });
}

WinError InstallTDIServiceNT4(platform::Platform& os) {
  Services& services = os.Svc();
  ScopedService manager(services);
  ScopedService created(services);
  ScopedService netbt(services);
  if (WinError e = OpenManager(services, &manager)) return e;
  if (WinError e = CreateTdiService(services, manager.get(), platform::kServiceAutoStart, nullptr,
                                    "", &created)) {
    return e == platform::kErrorServiceExists ? kErrorSuccess : e;
  }
  // NT 4.0 takes the service's own dependency only afterwards; whether it
  // took it changes nothing about the load order NetBT keeps.
  (void)SetDependencies(services, created.get(), kTcpipDependency);
  if (WinError e =
          services.OpenServiceA(manager.get(), "NETBT", platform::kServiceAllAccess, netbt.out())) {
    return e;
  }
  platform::ServiceConfig config;
  if (WinError e = QueryConfig(services, netbt.get(), &config)) return e;
  std::vector<std::string> names = SplitDependencies(config.lpDependencies);
  names.emplace_back(kTdiServiceName);
  return SetDependencies(services, netbt.get(), JoinDependencies(names));
}

WinError RemoveTDIService2000(platform::Platform& os) {
  Services& services = os.Svc();
  ScopedService manager(services);
  ScopedService service(services);
  if (WinError e = OpenManager(services, &manager)) return e;
  if (WinError e = services.OpenServiceA(manager.get(), kTdiServiceName,
                                         platform::kServiceAllAccess, service.out())) {
    return e;
  }
  platform::ServiceConfig config;
  if (WinError e = QueryConfig(services, service.get(), &config)) return e;
  const std::uint32_t tag = config.dwTagId;
  if (WinError e = EditGroupOrderList(os.Reg(), kRemoveReadLimit,
                                      [&](const auto& data) { return RemoveTag(data, tag); })) {
    return e;
  }
  return services.DeleteService(service.get());
}

WinError RemoveTDIServiceNT4(platform::Platform& os) {
  Services& services = os.Svc();
  ScopedService manager(services);
  ScopedService service(services);
  ScopedService netbt(services);
  if (WinError e = OpenManager(services, &manager)) return e;
  if (WinError e = services.OpenServiceA(manager.get(), kTdiServiceName,
                                         platform::kServiceAllAccess, service.out())) {
    return e;
  }
  if (WinError e =
          services.OpenServiceA(manager.get(), "NETBT", platform::kServiceAllAccess, netbt.out())) {
    return e;
  }
  platform::ServiceConfig config;
  if (WinError e = QueryConfig(services, netbt.get(), &config)) return e;
  const std::vector<std::string> names = SplitDependencies(config.lpDependencies);
  // NetBT without dependencies has nothing of ours to lose; the service is
  // deleted all the same, so a removal never leaves it behind.
  if (!names.empty()) {
    std::vector<std::string> kept;
    for (const std::string& name : names) {
      if (name != kTdiServiceName) kept.push_back(name);
    }
    (void)SetDependencies(services, netbt.get(), JoinDependencies(kept));
  }
  return services.DeleteService(service.get());
}

}  // namespace ovsetup::drivers
