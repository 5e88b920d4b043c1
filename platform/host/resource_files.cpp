// Module files' resources on the simulated machine.
#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

WinError HostResourceFiles::LoadDataFile(std::string_view, DataModuleHandle*) {
  return kErrorCallNotImplemented;
}
WinError HostResourceFiles::FreeDataFile(DataModuleHandle) { return kErrorInvalidHandle; }
WinError HostResourceFiles::EnumResourceTypesA(DataModuleHandle, std::vector<ResourceId>*) {
  return kErrorCallNotImplemented;
}
WinError HostResourceFiles::EnumResourceNamesA(DataModuleHandle, const ResourceId&,
                                               std::vector<ResourceId>*) {
  return kErrorCallNotImplemented;
}
WinError HostResourceFiles::EnumResourceLanguagesA(DataModuleHandle, const ResourceId&,
                                                   const ResourceId&, std::vector<std::uint16_t>*) {
  return kErrorCallNotImplemented;
}
WinError HostResourceFiles::LoadResourceData(DataModuleHandle, const ResourceId&,
                                             const ResourceId&, std::uint16_t, std::string*) {
  return kErrorCallNotImplemented;
}
bool HostResourceFiles::HasUpdateResource() { return false; }
WinError HostResourceFiles::BeginUpdateResourceA(std::string_view, bool, ResourceUpdateHandle*) {
  return kErrorCallNotImplemented;
}
WinError HostResourceFiles::UpdateResourceA(ResourceUpdateHandle, const ResourceId&,
                                            const ResourceId&, std::uint16_t, std::string_view,
                                            bool) {
  return kErrorCallNotImplemented;
}
WinError HostResourceFiles::EndUpdateResourceA(ResourceUpdateHandle, bool) {
  return kErrorCallNotImplemented;
}

}  // namespace ovsetup::platform::host
