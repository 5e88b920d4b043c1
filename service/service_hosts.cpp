/*
 * Each function answers a host name fixed at build time by its OVSETUP_*_HOST macro, so changing a
 * host means rebuilding, not editing this code.
 */
#include "service/service_hosts.h"

namespace ovsetup::service {

std::string_view ProductionServiceHost() { return OVSETUP_PRODUCTION_SERVICE_HOST; }
std::string_view DataServiceHost() { return OVSETUP_DATA_SERVICE_HOST; }
std::string_view SettingsServiceHost() { return OVSETUP_SETTINGS_SERVICE_HOST; }
std::string_view TestServiceHost() { return OVSETUP_TEST_SERVICE_HOST; }
std::string_view SchemaNamespaceHost() { return OVSETUP_SCHEMA_NAMESPACE_HOST; }
std::string_view DownloadHost() { return OVSETUP_DOWNLOAD_HOST; }

}  // namespace ovsetup::service
