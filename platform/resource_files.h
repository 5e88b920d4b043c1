// Resources of a module file on disk: the file opened as a data file
// (LoadLibraryExA with LOAD_LIBRARY_AS_DATAFILE), its resources enumerated
// (EnumResourceTypesA, EnumResourceNamesA, EnumResourceLanguagesA) and read
// (FindResourceExA, SizeofResource, LoadResource); and the resources of a
// file replaced (BeginUpdateResourceA, UpdateResourceA, EndUpdateResourceA).
// (The members' names differ where <windows.h> makes the call's name a
// macro without the A.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_error.h"

namespace ovsetup::platform {

// A resource type or name: a number (MAKEINTRESOURCE) when `name` is
// empty, else a name (compared without regard to case, kept in upper case
// by Windows).
struct ResourceId {
  std::uint16_t number = 0;
  std::string name;

  [[nodiscard]] bool IsNumber() const { return name.empty(); }
  static ResourceId Number(std::uint16_t n) { return ResourceId{n, {}}; }
  static ResourceId Named(std::string_view text) { return ResourceId{0, std::string(text)}; }
  friend bool operator==(const ResourceId&, const ResourceId&) = default;
};

inline constexpr std::uint16_t kRtIcon = 3;
inline constexpr std::uint16_t kRtRcData = 10;
inline constexpr std::uint16_t kRtGroupIcon = 14;
inline constexpr std::uint16_t kRtVersion = 16;
inline constexpr std::uint16_t kRtManifest = 24;

inline constexpr WinError kErrorResourceLangNotFound = 1815;

using DataModuleHandle = std::uintptr_t;
using ResourceUpdateHandle = std::uintptr_t;

class ResourceFiles {
 public:
  virtual ~ResourceFiles() = default;

  // LoadLibraryExA(path, LOAD_LIBRARY_AS_DATAFILE): the file's image read,
  // nothing of it run. *module is set only on success; kErrorFileNotFound
  // (and the other file errors) or kErrorBadExeFormat for a file that is no
  // module.
  [[nodiscard]] virtual WinError LoadDataFile(std::string_view path, DataModuleHandle* module) = 0;
  // FreeLibrary of such a module.
  virtual WinError FreeDataFile(DataModuleHandle module) = 0;

  // The enumerations, in the order Windows' callbacks see them (the order of
  // the resource directory: named entries, then numbered ones). A module
  // without resources gives kErrorResourceDataNotFound; an unknown type
  // kErrorResourceTypeNotFound, an unknown name kErrorResourceNameNotFound.
  [[nodiscard]] virtual WinError EnumResourceTypesA(DataModuleHandle module,
                                                    std::vector<ResourceId>* types) = 0;
  [[nodiscard]] virtual WinError EnumResourceNamesA(DataModuleHandle module,
                                                    const ResourceId& type,
                                                    std::vector<ResourceId>* names) = 0;
  [[nodiscard]] virtual WinError EnumResourceLanguagesA(DataModuleHandle module,
                                                        const ResourceId& type,
                                                        const ResourceId& name,
                                                        std::vector<std::uint16_t>* languages) = 0;
  // FindResourceExA, SizeofResource and LoadResource with LockResource: a
  // copy of the resource's bytes. kErrorResourceLangNotFound for a language
  // the name lacks.
  [[nodiscard]] virtual WinError LoadResourceData(DataModuleHandle module, const ResourceId& type,
                                                  const ResourceId& name, std::uint16_t language,
                                                  std::string* data) = 0;

  // Whether this system has working update-resource functions (the NT
  // family; Windows 9x has none).
  [[nodiscard]] virtual bool HasUpdateResource() = 0;
  // BeginUpdateResourceA: *update is set only on success.
  [[nodiscard]] virtual WinError BeginUpdateResourceA(std::string_view path, bool delete_existing,
                                                      ResourceUpdateHandle* update) = 0;
  // UpdateResourceA: adds or replaces one resource; empty data with
  // `remove` deletes it.
  [[nodiscard]] virtual WinError UpdateResourceA(ResourceUpdateHandle update,
                                                 const ResourceId& type, const ResourceId& name,
                                                 std::uint16_t language, std::string_view data,
                                                 bool remove = false) = 0;
  // EndUpdateResourceA: writes the file (discard = false) or drops the
  // pending update (discard = true); the handle is gone either way.
  [[nodiscard]] virtual WinError EndUpdateResourceA(ResourceUpdateHandle update,
                                                    bool discard) = 0;
};

}  // namespace ovsetup::platform
