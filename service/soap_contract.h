// The web service's contract as the library declares it: nine port types
// with their namespaces and actions, every operation with its parameters and
// result, and every complex and array type. Registered once when the library
// loads; the registrations live until it unloads.
#pragma once

#include <deque>
#include <string_view>
#include <vector>

#include "service/soap.h"

namespace ovsetup::service::soap {

class InvRegistry {
 public:
  // Throws Failure naming what is not registered.
  [[nodiscard]] const PortType& Port(std::string_view name) const;
  [[nodiscard]] const ComplexType& Complex(std::string_view name) const;
  [[nodiscard]] const ArrayType& ArrayOf(std::string_view name) const;

  [[nodiscard]] const std::vector<const PortType*>& Ports() const;
  [[nodiscard]] const std::vector<const ComplexType*>& ComplexTypes() const;
  [[nodiscard]] const std::vector<const ArrayType*>& ArrayTypes() const;

 private:
  friend class ContractRegistration;
  InvRegistry() = default;
  InvRegistry(const InvRegistry&) = delete;
  InvRegistry& operator=(const InvRegistry&) = delete;

  // Deques keep the addresses of their elements as they grow: declarations
  // point at each other.
  std::deque<PortType> port_storage_;
  std::deque<ComplexType> complex_storage_;
  std::deque<ArrayType> array_storage_;
  std::vector<const PortType*> ports_;
  std::vector<const ComplexType*> complex_types_;
  std::vector<const ArrayType*> array_types_;
};

// The registrations made at load.
[[nodiscard]] const InvRegistry& Contract();

// Port type names, as the service names them.
inline constexpr std::string_view kDataQueuePort = "dataQueuePortType";
inline constexpr std::string_view kRegisterClientPort = "registerClientPortType";
inline constexpr std::string_view kDeploymentQueuePort = "deploymentQueuePortType";
inline constexpr std::string_view kGetSettingsPort = "getSettingsPortType";
inline constexpr std::string_view kCheckLSPsPort = "checkLSPsPortType";
inline constexpr std::string_view kUpdateAvailablePort = "updateAvailablePortType";
inline constexpr std::string_view kUpdateAVDataPort = "updateAVDataPortType";
inline constexpr std::string_view kMachineNamePort = "machineNamePortType";
inline constexpr std::string_view kGetDateTimePort = "getDateTimePortType";

}  // namespace ovsetup::service::soap
