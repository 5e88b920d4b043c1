#include "installdata/uResourceEditor.h"

#include <exception>
#include <string>

#include "installdata/unitNTModule.h"
#include "installdata/unitResourceVersionInfo.h"
#include "installer/failure.h"

namespace ovsetup::installdata {
namespace {

using installer::CheckOS;

platform::FileTime FileAge(platform::Files& files, std::string_view path) {
  platform::UniqueFile file;
  CheckOS(platform::OpenFile(files, path, platform::kGenericRead, platform::kFileShareRead,
                             platform::kOpenExisting, &file));
  platform::FileTime time = 0;
  CheckOS(files.LastWriteTime(path, &time));
  (void)file.Close();
  return time;
}

void SetFileAge(platform::Files& files, std::string_view path, platform::FileTime time) {
  platform::UniqueFile file;
  CheckOS(platform::OpenFile(files, path, platform::kGenericWrite, platform::kFileShareRead,
                             platform::kOpenExisting, &file));
  CheckOS(files.SetLastWriteTime(file.get(), time));
  CheckOS(file.Close());
}

void Update(platform::Platform& os, std::string_view file_name, std::string_view description,
            std::string_view company, std::string_view copyright, std::string_view product) {
  const platform::FileTime age = FileAge(os.Fs(), file_name);
  TNTModule module(os);
  module.LoadFromFile(file_name);
  TVersionInfoResourceDetails* version = nullptr;
  for (std::size_t i = 0; i < module.ResourceCount() && version == nullptr; ++i) {
    TResourceDetails& details = module.ResourceDetails(i);
    if (details.ResourceTypeText() == "16") {
      version = dynamic_cast<TVersionInfoResourceDetails*>(&details);
    }
  }
  if (version == nullptr) return;
  const std::pair<const char*, std::string_view> keys[] = {
      {"FileDescription", description},
      {"ProductName", product},
      {"LegalCopyright", copyright},
      {"CompanyName", company},
  };
  for (const auto& [key, value] : keys) {
    if (!value.empty()) version->SetKeyValue(os.Loc(), key, value);
  }
  module.SaveToFile(file_name);
  SetFileAge(os.Fs(), file_name, age);
}

}  // namespace

void TOVResourceEditor::UpdateVerInfo(platform::Platform& os, std::string_view file_name,
                                      std::string_view file_description,
                                      std::string_view company_name,
                                      std::string_view legal_copyright,
                                      std::string_view product_name) {
  try {
    Update(os, file_name, file_description, company_name, legal_copyright, product_name);
  } catch (const std::exception& e) {
    os.Debug().Write("TOVResourceEditor.UpdateVerInfo on " + std::string(file_name) +
                     " failed - " + e.what());
  }
}

}  // namespace ovsetup::installdata
