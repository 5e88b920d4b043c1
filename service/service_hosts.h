// The hosts of the web service and of the downloads: settings of the build.
#pragma once

#include <string_view>

namespace ovsetup::service {

[[nodiscard]] std::string_view ProductionServiceHost();
[[nodiscard]] std::string_view DataServiceHost();
[[nodiscard]] std::string_view SettingsServiceHost();
[[nodiscard]] std::string_view TestServiceHost();
[[nodiscard]] std::string_view SchemaNamespaceHost();
[[nodiscard]] std::string_view DownloadHost();

}  // namespace ovsetup::service
