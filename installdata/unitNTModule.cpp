#include "installdata/unitNTModule.h"

#include "installdata/unitResourceVersionInfo.h"
#include "installer/failure.h"

namespace ovsetup::installdata {
namespace {

using installer::CheckOS;
using platform::kErrorSuccess;
using platform::ResourceId;
using platform::WinError;

// Frees the data module on every path.
class DataFile {
 public:
  DataFile(platform::ResourceFiles& files, platform::DataModuleHandle module)
      : files_(files), module_(module) {}
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  ~DataFile() { (void)files_.FreeDataFile(module_); }

 private:
  platform::ResourceFiles& files_;
  platform::DataModuleHandle module_;
};

}  // namespace

void TNTModule::LoadFromFile(std::string_view path) {
  platform::ResourceFiles& files = os_.ResFiles();
  platform::DataModuleHandle module = 0;
  CheckOS(files.LoadDataFile(path, &module));
  const DataFile guard(files, module);

  std::vector<std::unique_ptr<TResourceDetails>> loaded;
  std::vector<ResourceId> types;
  const WinError listed = files.EnumResourceTypesA(module, &types);
  if (listed == platform::kErrorResourceDataNotFound) {
    resources_.clear();
    return;
  }
  CheckOS(listed);
  for (const ResourceId& type : types) {
    std::vector<ResourceId> names;
    CheckOS(files.EnumResourceNamesA(module, type, &names));
    for (const ResourceId& name : names) {
      std::vector<std::uint16_t> languages;
      CheckOS(files.EnumResourceLanguagesA(module, type, name, &languages));
      for (std::uint16_t language : languages) {
        std::string data;
        CheckOS(files.LoadResourceData(module, type, name, language, &data));
        if (type.IsNumber() && type.number == platform::kRtVersion) {
          loaded.push_back(std::make_unique<TVersionInfoResourceDetails>(type, name, language,
                                                                         std::move(data)));
        } else {
          loaded.push_back(
              std::make_unique<TResourceDetails>(type, name, language, std::move(data)));
        }
      }
    }
  }
  resources_ = std::move(loaded);
}

void TNTModule::SaveToFile(std::string_view path) {
  platform::ResourceFiles& files = os_.ResFiles();
  if (!files.HasUpdateResource()) {
    throw installer::Failure("Must use Windows NT, 2000 or XP to update resources");
  }
  platform::ResourceUpdateHandle update = 0;
  CheckOS(files.BeginUpdateResourceA(path, true, &update));
  for (const auto& resource : resources_) {
    const WinError e =
        files.UpdateResourceA(update, resource->ResourceType(), resource->ResourceName(),
                              resource->ResourceLanguage(), resource->Data());
    if (e != kErrorSuccess) {
      (void)files.EndUpdateResourceA(update, true);
      throw installer::OSFailure(e);
    }
  }
  CheckOS(files.EndUpdateResourceA(update, false));
}

}  // namespace ovsetup::installdata
