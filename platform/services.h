// The service control manager: OpenSCManagerA, OpenServiceA, CreateServiceA,
// ChangeServiceConfigA, QueryServiceConfigA, DeleteService,
// QueryServiceStatus, ControlService and CloseServiceHandle, with the
// manager's access masks, constants and error numbers. (Members keep the A of
// the ANSI calls, which <windows.h> makes no macros of.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win_error.h"

namespace ovsetup::platform {

// SC_HANDLE, of the manager or of a service.
using ScHandle = std::uintptr_t;

inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kScManagerCreateService = 0x0002;
inline constexpr std::uint32_t kScManagerEnumerateService = 0x0004;
inline constexpr std::uint32_t kScManagerAllAccess = 0xF003F;

inline constexpr std::uint32_t kServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t kServiceChangeConfig = 0x0002;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStart = 0x0010;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kServiceInterrogate = 0x0080;
inline constexpr std::uint32_t kDelete = 0x00010000;
inline constexpr std::uint32_t kServiceAllAccess = 0xF01FF;

// SERVICE_NO_CHANGE, for the numbers of ChangeServiceConfigA.
inline constexpr std::uint32_t kServiceNoChange = 0xFFFFFFFFu;

inline constexpr std::uint32_t kServiceKernelDriver = 0x01;
inline constexpr std::uint32_t kServiceFileSystemDriver = 0x02;
inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceWin32ShareProcess = 0x20;

inline constexpr std::uint32_t kServiceBootStart = 0;
inline constexpr std::uint32_t kServiceSystemStart = 1;
inline constexpr std::uint32_t kServiceAutoStart = 2;
inline constexpr std::uint32_t kServiceDemandStart = 3;
inline constexpr std::uint32_t kServiceDisabled = 4;

inline constexpr std::uint32_t kServiceErrorIgnore = 0;
inline constexpr std::uint32_t kServiceErrorNormal = 1;

inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceContinuePending = 5;
inline constexpr std::uint32_t kServicePausePending = 6;
inline constexpr std::uint32_t kServicePaused = 7;

inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
inline constexpr std::uint32_t kServiceAcceptStop = 0x1;

// The group prefix of a name in a dependency list (SC_GROUP_IDENTIFIER).
inline constexpr char kScGroupIdentifier = '+';

inline constexpr WinError kErrorDependentServicesRunning = 1051;
inline constexpr WinError kErrorInvalidServiceControl = 1052;
inline constexpr WinError kErrorServiceRequestTimeout = 1053;
inline constexpr WinError kErrorServiceAlreadyRunning = 1056;
inline constexpr WinError kErrorInvalidServiceAccount = 1057;
inline constexpr WinError kErrorServiceDisabled = 1058;
inline constexpr WinError kErrorServiceDoesNotExist = 1060;
inline constexpr WinError kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr WinError kErrorServiceNotActive = 1062;
inline constexpr WinError kErrorDatabaseDoesNotExist = 1065;
inline constexpr WinError kErrorServiceMarkedForDelete = 1072;
inline constexpr WinError kErrorServiceExists = 1073;
inline constexpr WinError kErrorDuplicateServiceName = 1078;

// SERVICE_STATUS.
struct ServiceStatus {
  std::uint32_t dwServiceType = 0;
  std::uint32_t dwCurrentState = 0;
  std::uint32_t dwControlsAccepted = 0;
  std::uint32_t dwWin32ExitCode = 0;
  std::uint32_t dwServiceSpecificExitCode = 0;
  std::uint32_t dwCheckPoint = 0;
  std::uint32_t dwWaitHint = 0;
};

// QUERY_SERVICE_CONFIGA, its strings held here instead of after the record.
struct ServiceConfig {
  std::uint32_t dwServiceType = 0;
  std::uint32_t dwStartType = 0;
  std::uint32_t dwErrorControl = 0;
  std::string lpBinaryPathName;
  std::string lpLoadOrderGroup;
  std::uint32_t dwTagId = 0;
  // The list as Windows lays it out: each name with its NUL, then one more
  // NUL ("Tcpip\0Afd\0\0"; "\0" when there is none). Groups carry the
  // kScGroupIdentifier prefix.
  std::string lpDependencies;
  std::string lpServiceStartName;
  std::string lpDisplayName;
};

// The size of QUERY_SERVICE_CONFIGA in the 32-bit library: nine 4-byte
// members; the strings follow it in the caller's buffer.
inline constexpr std::uint32_t kQueryServiceConfigRecordSize = 36;

// The bytes QueryServiceConfigA needs for `config` in a 32-bit process: the
// record, then each string with its NUL (the dependency list as it stands).
[[nodiscard]] std::uint32_t QueryServiceConfigBytes(const ServiceConfig& config);

class Services {
 public:
  virtual ~Services() = default;

  // OpenSCManagerA on the local machine's active database (the machine and
  // database names are always null). *manager set only on success.
  [[nodiscard]] virtual WinError OpenSCManagerA(std::uint32_t access, ScHandle* manager) = 0;
  // OpenServiceA: kErrorServiceDoesNotExist for a name the database lacks.
  [[nodiscard]] virtual WinError OpenServiceA(ScHandle manager, std::string_view name,
                                             std::uint32_t access, ScHandle* service) = 0;
  // CreateServiceA. An empty group, account or password is none (null);
  // `dependencies` is a list laid out as ServiceConfig::lpDependencies, or
  // empty for none. A non-null `tag_id` asks for a tag in the group and
  // receives it. kErrorServiceExists when the name is taken.
  [[nodiscard]] virtual WinError CreateServiceA(
      ScHandle manager, std::string_view name, std::string_view display_name,
      std::uint32_t access, std::uint32_t service_type, std::uint32_t start_type,
      std::uint32_t error_control, std::string_view binary_path, std::string_view load_order_group,
      std::uint32_t* tag_id, std::string_view dependencies, std::string_view account,
      std::string_view password, ScHandle* service) = 0;
  // ChangeServiceConfigA: kServiceNoChange numbers and null (nullopt)
  // strings leave a setting as it is; `dependencies` as in CreateService.
  [[nodiscard]] virtual WinError ChangeServiceConfigA(
      ScHandle service, std::uint32_t service_type, std::uint32_t start_type,
      std::uint32_t error_control, std::optional<std::string_view> binary_path,
      std::optional<std::string_view> load_order_group, std::uint32_t* tag_id,
      std::optional<std::string_view> dependencies, std::optional<std::string_view> account,
      std::optional<std::string_view> password, std::optional<std::string_view> display_name) = 0;
  // QueryServiceConfigA into a buffer of `buffer_size` bytes: when that is
  // less than the service needs, kErrorInsufficientBuffer with
  // *bytes_needed set (so a first call with 0 and a null config probes the
  // size); otherwise *config is filled.
  [[nodiscard]] virtual WinError QueryServiceConfigA(ScHandle service, ServiceConfig* config,
                                                    std::uint32_t buffer_size,
                                                    std::uint32_t* bytes_needed) = 0;
  // DeleteService: the service is marked for deletion, and goes once it is
  // stopped and its handles are closed.
  [[nodiscard]] virtual WinError DeleteService(ScHandle service) = 0;
  // QueryServiceStatus.
  [[nodiscard]] virtual WinError QueryServiceStatus(ScHandle service, ServiceStatus* status) = 0;
  // ControlService: *status is the service's status after the control was
  // delivered (filled also for some refusals, as on Windows).
  [[nodiscard]] virtual WinError ControlService(ScHandle service, std::uint32_t control,
                                                ServiceStatus* status) = 0;
  // CloseServiceHandle, of a service or the manager.
  virtual WinError CloseServiceHandle(ScHandle handle) = 0;
};

}  // namespace ovsetup::platform
