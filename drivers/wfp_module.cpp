#include "drivers/wfp_module.h"

#include "installer/export.h"
#include "installer/failure.h"

namespace ovsetup::drivers {
namespace {

// The module's entries: stdcall, the callee removing its argument.
using AddParamFunction = std::int32_t(OVSETUP_STDCALL*)(const char* word);
using ExecuteCommandFunction = std::int32_t(OVSETUP_STDCALL*)();

std::string WithTrailingBackslash(std::string folder) {
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

class LoadedModule {
 public:
  explicit LoadedModule(platform::Modules& modules) : modules_(modules) {}
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  ~LoadedModule() {
    if (handle_ != 0) (void)modules_.FreeLibrary(handle_);
  }
  [[nodiscard]] bool Load(std::string_view path) {
    return modules_.Load(path, &handle_) == platform::kErrorSuccess;
  }
  template <typename Function>
  [[nodiscard]] Function Entry(std::string_view name) {
    platform::WinError ignored = 0;
    return reinterpret_cast<Function>(modules_.GetProcAddress(handle_, name, &ignored));
  }

 private:
  platform::Modules& modules_;
  platform::ModuleHandle handle_ = 0;
};

}  // namespace

std::string WfpModuleInTempFolder(platform::Platform& os) {
  std::string temp;
  if (platform::WinError e = os.Fs().TempPath(&temp)) throw installer::OSFailure(e);
  return WithTrailingBackslash(std::move(temp)) + "ov\\" + std::string(kWfpModuleName);
}

std::string WfpModuleBesideLibrary(platform::Platform& os) {
  std::string own;
  if (platform::WinError e = os.Mod().GetOwnModuleFileName(256, &own)) {
    throw installer::OSFailure(e);
  }
  const std::size_t slash = own.find_last_of('\\');
  const std::string folder = slash == std::string::npos ? std::string() : own.substr(0, slash);
  return WithTrailingBackslash(folder) + std::string(kWfpModuleName);
}

bool RunWfpCommand(const installer::ExportContext& ctx, const std::string& path, const char* word,
                   std::int32_t* result) {
  LoadedModule module(ctx.os.Mod());
  AddParamFunction add_param = nullptr;
  ExecuteCommandFunction execute = nullptr;
  if (module.Load(path)) {
    add_param = module.Entry<AddParamFunction>("AddParam");
    execute = module.Entry<ExecuteCommandFunction>("ExecuteCommand");
  }
  if (add_param == nullptr || execute == nullptr) {
    ctx.Debug("Failed to load " + path);
    return false;
  }
  ctx.Debug("Calling wfpinstalldll.AddParam(\"" + std::string(word) + "\")");
  (void)add_param(word);
  ctx.Debug("Calling wfpinstalldll.ExecuteCommand");
  *result = execute();
  return true;
}

std::optional<std::string_view> FilterForSuggestion(std::uint32_t code) {
  switch (code) {
    case 0:
    case 3:
    case 4: return "WFP";
    case 1:
    case 2: return "LSP";
    default: return std::nullopt;
  }
}

}  // namespace ovsetup::drivers
