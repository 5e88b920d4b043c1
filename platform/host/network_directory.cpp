#include "platform/host/network_directory.h"

namespace ovsetup::platform::host {

const NetworkDomain* NetworkDirectory::FindDomain(std::string_view) const { return nullptr; }

const NetworkDomain* NetworkDirectory::FindController(std::string_view) const { return nullptr; }

bool ReadNetworkDirectory(const nlohmann::json&, std::uint32_t, NetworkDirectory* directory,
                          std::string*) {
  *directory = NetworkDirectory{};
  return true;
}

void WriteAccountRights(const NetworkDirectory&, std::uint32_t, nlohmann::json*) {}

}  // namespace ovsetup::platform::host
