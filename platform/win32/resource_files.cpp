// Module files' resources through the Windows API.
#include "platform/win32/win32_platform.h"

namespace ovsetup::platform::win32 {

WinError Win32ResourceFiles::LoadDataFile(std::string_view, DataModuleHandle*) {
  return kErrorCallNotImplemented;
}
WinError Win32ResourceFiles::FreeDataFile(DataModuleHandle) { return kErrorInvalidHandle; }
WinError Win32ResourceFiles::EnumResourceTypesA(DataModuleHandle, std::vector<ResourceId>*) {
  return kErrorCallNotImplemented;
}
WinError Win32ResourceFiles::EnumResourceNamesA(DataModuleHandle, const ResourceId&,
                                               std::vector<ResourceId>*) {
  return kErrorCallNotImplemented;
}
WinError Win32ResourceFiles::EnumResourceLanguagesA(DataModuleHandle, const ResourceId&,
                                                   const ResourceId&, std::vector<std::uint16_t>*) {
  return kErrorCallNotImplemented;
}
WinError Win32ResourceFiles::LoadResourceData(DataModuleHandle, const ResourceId&,
                                             const ResourceId&, std::uint16_t, std::string*) {
  return kErrorCallNotImplemented;
}
bool Win32ResourceFiles::HasUpdateResource() { return false; }
WinError Win32ResourceFiles::BeginUpdateResourceA(std::string_view, bool, ResourceUpdateHandle*) {
  return kErrorCallNotImplemented;
}
WinError Win32ResourceFiles::UpdateResourceA(ResourceUpdateHandle, const ResourceId&,
                                            const ResourceId&, std::uint16_t, std::string_view,
                                            bool) {
  return kErrorCallNotImplemented;
}
WinError Win32ResourceFiles::EndUpdateResourceA(ResourceUpdateHandle, bool) {
  return kErrorCallNotImplemented;
}

}  // namespace ovsetup::platform::win32
