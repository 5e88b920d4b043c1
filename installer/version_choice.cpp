#include "installer/version_choice.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>

#include "installer/export.h"
#include "installer/text.h"
#include "platform/trust.h"
#include "service/service_hosts.h"
#include "service/uOVFileDownloader.h"

namespace ovsetup::installer {

const ExportShape kDecideVersionShape{"Error in DecideVersion - ", 0, FailureReport::kDebugOnly,
                                      false};
const ExportShape kGetFileVersionShape{"Error in GetFileVersion - ", 0,
                                       FailureReport::kDebugOnly, false};

namespace {

// The module's one entry: stdcall, the callee removing its arguments. The
// boolean argument and result are whole 32-bit slots of which only the low
// byte counts, so they are taken as 32-bit numbers and masked here rather
// than trusting the module to clear the upper bytes.
using DoCompatTestFunction = std::uint32_t(OVSETUP_STDCALL*)(const char* title,
                                                            const char* version,
                                                            const char* portal,
                                                            std::int32_t* version_to_install,
                                                            std::uint32_t unattended);

// What GetTempPathA leaves in a buffer of 255 characters: a longer folder
// does not fit, and is no folder to keep a module in.
constexpr std::size_t kTempPathBuffer = 255;

std::string TempFolder(platform::Platform& os) {
  std::string temp;
  if (platform::WinError e = os.Fs().TempPath(&temp)) throw OSFailure(e);
  if (temp.size() >= kTempPathBuffer) throw OSFailure(platform::kErrorInsufficientBuffer);
  return temp;
}

std::string CompatModuleAddress() {
  return "http://" + std::string(service::DownloadHost()) + "/" + kCompatModuleName;
}

// The module in the temporary folder, or empty when that folder cannot be
// had (then there is no module to trust).
std::string CompatModulePath(platform::Platform& os) {
  try {
    std::string folder = TempFolder(os);
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder + kCompatModuleName;
  } catch (const std::exception&) {
    return {};
  }
}

// True when the file at `path` carries a signature that verifies and whose
// signer is the one this build accepts. A signer the machine merely trusts
// is not enough: any code-signing certificate under a trusted root would
// otherwise choose the client version. Says why in the debug output when not.
bool IsTrustedCompatModule(const ExportContext& ctx, const std::string& path) {
  platform::SignerCertificate signer;
  if (platform::WinError e = ctx.os.Wintrust().VerifyFileSignature(path, &signer)) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(e));
    ctx.Debug("Signature of " + path + " not accepted (" + number + ") - " +
              platform::SystemMessage(e));
    return false;
  }
  if (signer.sha256.empty() || !SameTextAscii(signer.sha256, CompatModuleSigner())) {
    ctx.Debug("Signature of " + path + " is by " + signer.subject + " (SHA-256 " + signer.sha256 +
              "), not the accepted signer");
    return false;
  }
  return true;
}

// Loads the trusted module and finds its entry; null when either fails. The
// module is left loaded: nothing says when the module is done with itself.
DoCompatTestFunction LoadCompatTest(const ExportContext& ctx, const std::string& path) {
  if (path.empty()) return nullptr;
  // Held open from the check to the load, sharing reads alone, so that no
  // one can write, replace or delete the file in between: the module
  // loaded is the one whose signature was checked.
  platform::UniqueFile guard;
  if (platform::WinError e = platform::OpenFile(ctx.os.Fs(), path, platform::kGenericRead,
                                                platform::kFileShareRead, platform::kOpenExisting,
                                                &guard)) {
    ctx.Debug("Cannot open " + path + " - " + platform::SystemMessage(e));
    return nullptr;
  }
  if (!IsTrustedCompatModule(ctx, path)) return nullptr;
  platform::ModuleHandle handle = 0;
  if (ctx.os.Mod().Load(path, &handle) != platform::kErrorSuccess) return nullptr;
  platform::WinError ignored = 0;
  return reinterpret_cast<DoCompatTestFunction>(
      ctx.os.Mod().GetProcAddress(handle, "DoCompatTest", &ignored));
}

}  // namespace

void DownloadCompatModule(platform::Platform& os, const ModuleState& module,
                          std::string_view last_modified) {
  os.Debug().Write("Getting " + CompatModuleAddress());
  try {
    const std::string folder = TempFolder(os);
    (void)service::GetFile(os, module, "http://" + std::string(service::DownloadHost()) + "/",
                           kCompatModuleName, folder, kCompatModuleName, true, last_modified);
  } catch (const std::exception& failure) {
    // The choice goes on with whatever module the folder already holds.
    os.Debug().Write(std::string("Error downloading dll - ") + failure.what());
  }
}

std::vector<std::string> GetFileVersionStrings(platform::Platform& os, std::string_view path,
                                               const std::vector<std::string>& names) {
  std::vector<std::string> results(names.size());
  platform::FileVersions& versions = os.FileVer();
  platform::WinError error = 0;
  const std::uint32_t size = versions.GetFileVersionInfoSizeA(path, &error);
  if (size == 0) return results;
  std::vector<char> block(static_cast<std::size_t>(size) + 1, '\0');
  if (versions.GetFileVersionInfoA(path, size, block.data()) != platform::kErrorSuccess) {
    return results;
  }
  const void* value = nullptr;
  std::uint32_t length = 0;
  if (!versions.VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) ||
      value == nullptr || length < sizeof(std::uint32_t)) {
    return results;
  }
  std::uint32_t translation = 0;
  std::memcpy(&translation, value, sizeof translation);
  const unsigned language = translation & 0xFFFFu;
  const unsigned code_page = translation >> 16;
  for (std::size_t i = 0; i < names.size(); ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "%04X%04X", language, code_page);
    const std::string sub_block = std::string("\\StringFileInfo\\") + key + "\\" + names[i];
    const void* text = nullptr;
    std::uint32_t text_length = 0;
    if (versions.VerQueryValueA(block.data(), sub_block, &text, &text_length) && text != nullptr) {
      const char* chars = static_cast<const char*>(text);
      const void* end = std::memchr(chars, '\0', text_length);
      results[i].assign(chars, end != nullptr ? static_cast<const char*>(end) - chars
                                              : static_cast<std::ptrdiff_t>(text_length));
    }
  }
  return results;
}

std::int32_t DecideVersionBody(ExportContext& ctx) {
  ctx.Debug("DecideVersion");
  const std::string title = ctx.Get("APPTITLE");
  std::string portal = ctx.Get("GENERICURL");
  if (portal.empty()) portal = ctx.Get("PORTALLINK");
  const std::string version = ctx.Get("VERSION");
  const std::string unattended = ctx.Get("UNATTENDED");
  const std::string v1_command_line = ctx.Get("V1COMMANDLINE");
  const std::string compat_mod = ctx.Get("COMPATMOD");

  std::int32_t version_to_install = v1_command_line == "1" ? 1 : 2;
  const std::uint32_t unattended_argument = unattended == "1" ? 1 : 0;

  DownloadCompatModule(ctx.os, ctx.module, compat_mod);

  ctx.Debug("loading ovcompat.dll");
  const DoCompatTestFunction compat_test = LoadCompatTest(ctx, CompatModulePath(ctx.os));
  if (compat_test == nullptr) {
    // A module that cannot be had or trusted never decides: the current line.
    ctx.Debug("Failed to load ovcompat.dll - going with v2");
    ctx.Set("VERSION_TO_INSTALL", "2");
    return 0;
  }
  ctx.Debug("Calling ovcompat.DoCompatTest");
  const std::uint32_t go_on = compat_test(title.c_str(), version.c_str(), portal.c_str(),
                                          &version_to_install, unattended_argument);
  if ((go_on & 0xFFu) == 0) {
    ctx.Debug("ovcompat.DoCompatTest says abort");
    ctx.Set("ABORT", "Y");
    return 0;
  }
  const std::string chosen = std::to_string(version_to_install);
  ctx.Set("VERSION_TO_INSTALL", chosen);
  ctx.Debug("Version " + chosen + " selected");
  return 0;
}

std::int32_t GetFileVersionBody(ExportContext& ctx) {
  const char* text = ctx.record != nullptr ? ctx.record->ParameterText : nullptr;
  const std::string path = text != nullptr ? text : "";
  ctx.Set("FILEVERSIONRESULT", GetFileVersionStrings(ctx.os, path, {"FileVersion"})[0]);
  return 0;
}

}  // namespace ovsetup::installer
