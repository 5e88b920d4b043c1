#include "service/uSSPI.h"

namespace ovsetup::service {

platform::ModuleHandle LoadSecurityPackage(platform::Platform&, platform::SecurityFunctionTable**,
                                           std::uint32_t*) {
  return 0;
}

bool BeginAuthSequence(int) { return false; }

bool EndAuthSequence(platform::SecurityFunctionTable*, int) { return false; }

bool AuthSequencesEmpty() { return true; }

bool GenClientContext(platform::SecurityFunctionTable*, int, platform::SecWinntAuthIdentity*,
                      bool*, std::uint32_t*, std::uint8_t*, std::uint32_t, const std::uint8_t*) {
  return false;
}

bool GenServerContext(platform::SecurityFunctionTable*, int, const std::uint8_t*, bool*,
                      std::uint32_t*, std::uint8_t*, std::uint32_t) {
  return false;
}

bool ValidateCredentials(platform::Platform&, std::string_view, std::string_view,
                         std::string_view) {
  return false;
}

}  // namespace ovsetup::service
