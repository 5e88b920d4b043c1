#include "installer/version_choice.h"

namespace ovsetup::installer {

const ExportShape kDecideVersionShape{"Error in DecideVersion - ", 0, FailureReport::kDebugOnly,
                                      false};
const ExportShape kGetFileVersionShape{"Error in GetFileVersion - ", 0,
                                       FailureReport::kDebugOnly, false};

void DownloadCompatModule(platform::Platform&, const ModuleState&, std::string_view) {}

std::vector<std::string> GetFileVersionStrings(platform::Platform&, std::string_view,
                                               const std::vector<std::string>& names) {
  return std::vector<std::string>(names.size());
}

std::int32_t DecideVersionBody(ExportContext&) { return 0; }
std::int32_t GetFileVersionBody(ExportContext&) { return 0; }

}  // namespace ovsetup::installer
