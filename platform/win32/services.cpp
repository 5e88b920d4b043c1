// The service control manager on the Windows API.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/win32/win32_platform.h"

namespace ovsetup::platform::win32 {
namespace {

SC_HANDLE Raw(ScHandle handle) { return reinterpret_cast<SC_HANDLE>(handle); }

WinError LastError() { return static_cast<WinError>(::GetLastError()); }

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A dependency list as the manager reads it: names ended by an empty one.
// Two more NULs make a list the caller left unended safe to read, and are
// past the end of one that is ended.
std::string DependencyList(std::string_view list) {
  std::string text(list);
  // For example, a list of a and b with only the NUL between them gets two NULs appended, so the
  // manager reads a, b and then the empty name that ends the list.
  text.append(2, '\0');
  return text;
}

// A string argument that may be null: `text` keeps its characters alive.
const char* OrNull(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

// A null string from the manager becomes an empty string, so to the caller an absent value and an
// empty one look the same.
std::string Copy(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// The dependency list up to and including its final empty name; "\0" when
// there is none.
std::string CopyList(const char* list) {
  // Each step skips one name and its NUL. For a, NUL, b, c, NUL, NUL, end moves 2 and then 3 bytes
  // to reach the final NUL, and 5 + 1 = 6 bytes are kept, the last NUL included.
  if (list == nullptr || *list == '\0') return std::string(1, '\0');
  const char* end = list;
  while (*end != '\0') end += std::strlen(end) + 1;
  return std::string(list, static_cast<std::size_t>(end - list) + 1);
}

// Copies one field at a time because ServiceStatus is the platform's own record, not the Windows
// struct.
void Copy(const SERVICE_STATUS& raw, ServiceStatus* status) {
  status->dwServiceType = raw.dwServiceType;
  status->dwCurrentState = raw.dwCurrentState;
  status->dwControlsAccepted = raw.dwControlsAccepted;
  status->dwWin32ExitCode = raw.dwWin32ExitCode;
  status->dwServiceSpecificExitCode = raw.dwServiceSpecificExitCode;
  status->dwCheckPoint = raw.dwCheckPoint;
  status->dwWaitHint = raw.dwWaitHint;
}

}  // namespace

WinError Win32Services::OpenSCManagerA(std::uint32_t access, ScHandle* manager) {
  if (manager == nullptr) return kErrorInvalidParameter;
  // A null machine name and a null database name open the local computer's active services
  // database.
  SC_HANDLE opened = ::OpenSCManagerA(nullptr, nullptr, access);
  if (opened == nullptr) return LastError();
  *manager = reinterpret_cast<ScHandle>(opened);
  return kErrorSuccess;
}

WinError Win32Services::OpenServiceA(ScHandle manager, std::string_view name,
                                     std::uint32_t access, ScHandle* service) {
  if (service == nullptr) return kErrorInvalidParameter;
  // The call would stop at a NUL and open another service than the one named.
  if (HasNul(name)) return kErrorInvalidName;
  const std::string text(name);
  SC_HANDLE opened = ::OpenServiceA(Raw(manager), text.c_str(), access);
  if (opened == nullptr) return LastError();
  *service = reinterpret_cast<ScHandle>(opened);
  return kErrorSuccess;
}

WinError Win32Services::CreateServiceA(ScHandle manager, std::string_view name,
                                       std::string_view display_name, std::uint32_t access,
                                       std::uint32_t service_type, std::uint32_t start_type,
                                       std::uint32_t error_control, std::string_view binary_path,
                                       std::string_view load_order_group, std::uint32_t* tag_id,
                                       std::string_view dependencies, std::string_view account,
                                       std::string_view password, ScHandle* service) {
  if (service == nullptr) return kErrorInvalidParameter;
  // A NUL in the service name reports an invalid name, as in OpenServiceA; a NUL in any other text
  // reports an invalid parameter. Dependencies are left out of the check because their names are
  // separated by NULs.
  if (HasNul(name)) return kErrorInvalidName;
  if (HasNul(display_name) || HasNul(binary_path) || HasNul(load_order_group) ||
      HasNul(account) || HasNul(password)) {
    return kErrorInvalidParameter;
  }
  const std::string name_text(name), display_text(display_name), path_text(binary_path);
  // Empty optional texts reach the manager as null pointers, not as empty strings; a null account
  // makes the service run as LocalSystem.
  const std::optional<std::string> group =
      load_order_group.empty() ? std::nullopt : std::optional<std::string>(load_order_group);
  const std::optional<std::string> depends =
      dependencies.empty() ? std::nullopt : std::optional<std::string>(DependencyList(dependencies));
  const std::optional<std::string> start_name =
      account.empty() ? std::nullopt : std::optional<std::string>(account);
  const std::optional<std::string> secret =
      password.empty() ? std::nullopt : std::optional<std::string>(password);
  // The tag is in/out: its current value goes in, and the manager's answer is written back only
  // when the call succeeds.
  DWORD tag = tag_id != nullptr ? *tag_id : 0;
  SC_HANDLE created = ::CreateServiceA(
      Raw(manager), name_text.c_str(), display_text.c_str(), access, service_type, start_type,
      error_control, path_text.c_str(), OrNull(group), tag_id != nullptr ? &tag : nullptr,
      OrNull(depends), OrNull(start_name), OrNull(secret));
  if (created == nullptr) return LastError();
  if (tag_id != nullptr) *tag_id = tag;
  *service = reinterpret_cast<ScHandle>(created);
  return kErrorSuccess;
}

WinError Win32Services::ChangeServiceConfigA(
    ScHandle service, std::uint32_t service_type, std::uint32_t start_type,
    std::uint32_t error_control, std::optional<std::string_view> binary_path,
    std::optional<std::string_view> load_order_group, std::uint32_t* tag_id,
    std::optional<std::string_view> dependencies, std::optional<std::string_view> account,
    std::optional<std::string_view> password, std::optional<std::string_view> display_name) {
  // A nullopt becomes a null pointer through OrNull, which the manager reads as leave this setting
  // unchanged. An empty view that was given is passed as an empty string.
  const auto text = [](std::optional<std::string_view> value) {
    return value ? std::optional<std::string>(*value) : std::nullopt;
  };
  // Dependencies are left out of this check because their names are separated by NULs.
  for (const auto& value : {binary_path, load_order_group, account, password, display_name}) {
    if (value && HasNul(*value)) return kErrorInvalidParameter;
  }
  const std::optional<std::string> path = text(binary_path), group = text(load_order_group),
                                   start_name = text(account), secret = text(password),
                                   display = text(display_name);
  // An empty list given is one: it takes every dependency away.
  const std::optional<std::string> depends =
      dependencies ? std::optional<std::string>(DependencyList(*dependencies)) : std::nullopt;
  DWORD tag = tag_id != nullptr ? *tag_id : 0;
  if (!::ChangeServiceConfigA(Raw(service), service_type, start_type, error_control,
                              OrNull(path), OrNull(group), tag_id != nullptr ? &tag : nullptr,
                              OrNull(depends), OrNull(start_name), OrNull(secret),
                              OrNull(display))) {
    return LastError();
  }
  if (tag_id != nullptr) *tag_id = tag;
  return kErrorSuccess;
}

// Called with config null and buffer_size 0, it passes a null buffer, so the manager fails with
// insufficient buffer and reports the size needed through bytes_needed. A second call with that
// size fills config.
WinError Win32Services::QueryServiceConfigA(ScHandle service, ServiceConfig* config,
                                            std::uint32_t buffer_size,
                                            std::uint32_t* bytes_needed) {
  // The record holds pointers into the same buffer: aligned for them.
  std::vector<std::uint64_t> buffer(config == nullptr && buffer_size == 0
                                        ? 0
                                        : (buffer_size + sizeof(std::uint64_t) - 1) /
                                              sizeof(std::uint64_t));
  // buffer_size is rounded up to whole 8-byte words, so 10 bytes give 2 words, or 16 bytes, while
  // the manager is still told 10.
  auto* raw = buffer.empty() ? nullptr : reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  DWORD needed = 0;
  if (!::QueryServiceConfigA(Raw(service), raw, buffer_size, &needed)) {
    const WinError error = LastError();
    // bytes_needed is set only on success or on an insufficient buffer; other failures leave it
    // untouched.
    if (error == kErrorInsufficientBuffer && bytes_needed != nullptr) *bytes_needed = needed;
    return error;
  }
  if (bytes_needed != nullptr) *bytes_needed = needed;
  if (config == nullptr || raw == nullptr) return kErrorSuccess;
  config->dwServiceType = raw->dwServiceType;
  config->dwStartType = raw->dwStartType;
  config->dwErrorControl = raw->dwErrorControl;
  // The strings are copied out before buffer is freed on return, because the record's pointers
  // lead into it.
  config->lpBinaryPathName = Copy(raw->lpBinaryPathName);
  config->lpLoadOrderGroup = Copy(raw->lpLoadOrderGroup);
  config->dwTagId = raw->dwTagId;
  config->lpDependencies = CopyList(raw->lpDependencies);
  config->lpServiceStartName = Copy(raw->lpServiceStartName);
  config->lpDisplayName = Copy(raw->lpDisplayName);
  return kErrorSuccess;
}

WinError Win32Services::DeleteService(ScHandle service) {
  return ::DeleteService(Raw(service)) ? kErrorSuccess : LastError();
}

WinError Win32Services::QueryServiceStatus(ScHandle service, ServiceStatus* status) {
  if (status == nullptr) return kErrorInvalidParameter;
  SERVICE_STATUS raw;
  // Zeroed first, so any field the call does not fill reads as zero.
  std::memset(&raw, 0, sizeof raw);
  if (!::QueryServiceStatus(Raw(service), &raw)) return LastError();
  Copy(raw, status);
  return kErrorSuccess;
}

WinError Win32Services::ControlService(ScHandle service, std::uint32_t control,
                                       ServiceStatus* status) {
  if (status == nullptr) return kErrorInvalidParameter;
  SERVICE_STATUS raw;
  std::memset(&raw, 0, sizeof raw);
  const BOOL ok = ::ControlService(Raw(service), control, &raw);
  const WinError error = ok ? kErrorSuccess : LastError();
  // Some refusals (a service that cannot take the control now) still
  // report its status.
  Copy(raw, status);
  return error;
}

WinError Win32Services::CloseServiceHandle(ScHandle handle) {
  return ::CloseServiceHandle(Raw(handle)) ? kErrorSuccess : LastError();
}

}  // namespace ovsetup::platform::win32
