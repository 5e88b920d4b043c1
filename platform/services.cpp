#include "platform/services.h"

namespace ovsetup::platform {

std::uint32_t QueryServiceConfigBytes(const ServiceConfig& config) {
  std::uint64_t bytes = kQueryServiceConfigRecordSize;
  for (const std::string* text : {&config.lpBinaryPathName, &config.lpLoadOrderGroup,
                                  &config.lpServiceStartName, &config.lpDisplayName}) {
    bytes += text->size() + 1;
  }
  // The list carries its own NULs; an empty one is still its final NUL.
  bytes += config.lpDependencies.empty() ? 1 : config.lpDependencies.size();
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
}

}  // namespace ovsetup::platform
