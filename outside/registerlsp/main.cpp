// RegisterLSP and RegisterLSP64, the registration programs the setup library
// carries in its LSP package: "-b -d DLLPATH" installs the client's layered
// provider, "-f" removes it (registration.h). One call of the platform
// brackets the work, so on the simulated machine the catalogue is the
// machine file's, loaded at the start and saved at the end.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "outside/registerlsp/registration.h"

#if defined(OVSETUP_HOST_BACKEND)
#include "platform/host/host_platform.h"
#else
#include "platform/win32/win32_platform.h"
#endif

namespace {

#if defined(OVSETUP_REGISTERLSP_64BIT)
constexpr const char* kProgram = "RegisterLSP64";
#else
constexpr const char* kProgram = "RegisterLSP";
#endif

int Fail(const std::string& message) {
  std::fputs((std::string(kProgram) + ": " + message + "\n").c_str(), stderr);
  return ovsetup::registerlsp::kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string out, err;
  int code = ovsetup::registerlsp::kExitDone;
  // Usage errors and the help come before any machine or catalogue.
  if (ovsetup::registerlsp::AnswerWithoutCatalogue(kProgram, args, &code, &out, &err)) {
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return code;
  }
#if defined(OVSETUP_HOST_BACKEND)
  // The machine is the one the starting process names: the host's
  // CreateProcess sets it. Without one there is no catalogue to work on,
  // and the persistent default machine is not to be changed behind the
  // user's back.
  const char* machine = std::getenv("OVSETUP_MACHINE");
  if (machine == nullptr || *machine == '\0') {
    return Fail("OVSETUP_MACHINE names no machine file");
  }
  auto os = std::make_unique<ovsetup::platform::host::HostPlatform>(
      std::filesystem::path(machine), ovsetup::platform::host::StandardErrorPorts());
#if defined(OVSETUP_REGISTERLSP_64BIT)
  os->SetProcessIs64Bit(true);
#endif
#else
  auto os = std::make_unique<ovsetup::platform::win32::Win32Platform>();
#endif
  std::string error;
  if (!os->BeginCall(&error)) return Fail(error);
  code = ovsetup::registerlsp::Run(*os, kProgram, args, &out, &err);
  if (!os->EndCall(&error)) {
    // What the run did is not kept: its report would not be true.
    std::fputs(err.c_str(), stderr);
    return Fail(error);
  }
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return code;
}
