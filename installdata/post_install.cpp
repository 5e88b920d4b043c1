#include "installdata/post_install.h"

#include <array>

#include "installdata/PerlRegEx.h"
#include "installdata/install_data.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace ovsetup::installdata {

using installer::ExportContext;
using installer::ExportShape;
using installer::FailureReport;

// A failure inside these helpers is a fault of ours, not the user's: the
// installer goes on with the answer "no", and the debug output tells why.
const ExportShape kCheckShape{"", 0, FailureReport::kDebugOnly, true};
const ExportShape kRedirectDomainShape{"GetRedirectDomain: ", 0, FailureReport::kDebugOnly, false};
const ExportShape kSetLoginKeyShape{"SetLoginKey: ", 0, FailureReport::kDebugOnly, true};
const ExportShape kDesktopIconShape{"CreateOVDiveDesktopIcon: ", 0, FailureReport::kDebugOnly,
                                    false};
const ExportShape kLaunchStartPageShape{"LaunchStartPage: ", 0, FailureReport::kDebugOnly, false};

bool ReadFileText(platform::Files& files, std::string_view path, std::string* text) {
  if (path.empty()) return false;
  return platform::ReadWholeFile(files, path, text) == platform::kErrorSuccess;
}

bool WriteFileText(platform::Files& files, std::string_view path, std::string_view text) {
  if (path.empty()) return false;
  return platform::ReplaceWholeFile(files, path, text) == platform::kErrorSuccess;
}

std::string ReplaceSubstring(std::string_view text, std::string_view old_text,
                             std::string_view new_text, bool first_only) {
  if (old_text.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(old_text, from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at - from));
    out.append(new_text);
    from = at + old_text.size();
    if (first_only) break;
  }
  out.append(text.substr(from));
  return out;
}

std::string FindLinkDomain(platform::Locale& locale, std::string_view text) {
  TPerlRegEx link(kLinkPattern, locale);
  if (!link.Match(text)) return {};
  return link.NamedGroup("domain");
}

bool IsSingleLine(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsPlainFileTitle(std::string_view title) {
  // With the separators refused below, ".." inside a title cannot leave the
  // folder; a title of dots and blanks alone names the folder or its parent.
  if (title.find_first_not_of(". ") == std::string_view::npos) return false;
  for (unsigned char c : title) {
    if (c < 0x20) return false;
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default:
        break;
    }
  }
  // A device name stays a device whatever extension follows it.
  std::string_view stem = title;
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  std::string upper;
  for (char c : stem) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  static const std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : kDevices) {
    if (upper == device) return false;
  }
  if (upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) &&
      upper[3] >= '1' && upper[3] <= '9') {
    return false;
  }
  return true;
}

namespace {

std::int32_t Check(ExportContext& context, std::string_view variable, std::string_view pattern) {
  return MatchesPattern(context.os.Loc(), pattern, context.Get(variable)) ? -1 : 0;
}

}  // namespace

std::int32_t CheckEmailAddressBody(ExportContext& context) {
  return Check(context, "USER_NAME", kEmailPattern);
}

std::int32_t CheckUsernameBody(ExportContext& context) {
  return Check(context, "USER_NAME", kUserNamePattern);
}

std::int32_t CheckPasswordBody(ExportContext& context) {
  const std::size_t length = context.Get("PASSWORD").size();
  return length >= 1 && length <= kMaxPasswordLength ? -1 : 0;
}

std::int32_t GetRedirectDomainBody(ExportContext& context) {
  std::string link = context.Get("PORTALLINK");
  if (link.empty()) link = context.Get("GENERICURL");
  context.Set("REDIRECTDOMAIN", FindLinkDomain(context.os.Loc(), link));
  return 0;
}

std::int32_t SetLoginKeyBody(ExportContext& context) {
  const std::string page = context.Get("HTMLFILE");
  const std::string key = context.Get("LOGINKEY");
  std::string text;
  if (!ReadFileText(context.os.Fs(), page, &text)) return 0;
  text = ReplaceSubstring(text, "%LOGINKEY%", key, false);
  return WriteFileText(context.os.Fs(), page, text) ? -1 : 0;
}

std::int32_t CreateOVDiveDesktopIconBody(ExportContext& context) {
  const std::string link = context.Get("PORTALLINK");
  const std::string title = context.Get("PORTALTITLE");
  const std::string icon = context.Get("MAINDIR") + "\\icon.ico";
  const std::string desktop = context.Get("DESKTOPDIR");
  if (!IsPlainFileTitle(title)) return 0;
  // A line break in a value would add keys or sections of its own to the
  // shortcut; such a value is refused before anything is written.
  if (!IsSingleLine(link) || !IsSingleLine(icon)) return 0;
  const std::string shortcut = desktop + "\\" + title + ".url";
  const std::array<std::pair<std::string_view, std::string_view>, 3> keys = {{
      {"URL", link},
      {"IconIndex", "0"},
      {"IconFile", icon},
  }};
  for (const auto& [key, value] : keys) {
    if (context.os.Ini().WriteProfileString(shortcut, "InternetShortcut", key, value) !=
        platform::kErrorSuccess) {
      return 0;
    }
  }
  return -1;
}

std::int32_t LaunchStartPageBody(ExportContext& context) {
  platform::Registry& registry = context.os.Reg();
  platform::UniqueRegKey key;
  if (platform::OpenKey(registry, platform::kHkeyLocalMachine, kClientKey,
                        platform::kKeyRead | platform::kKeyWow64_32Key,
                        &key) != platform::kErrorSuccess) {
    return 0;
  }
  std::string page;
  if (platform::ReadStringValue(registry, key.get(), "installdir", &page) !=
      platform::kErrorSuccess) {
    page.clear();
  }
  page = WithTrailingBackslash(page);
  page += kStartPage;
  if (!context.module.Unattended) {
    (void)context.os.Sh().Execute("open", page, "", "", platform::kSwShowMaximized);
  }
  return 0;
}

}  // namespace ovsetup::installdata
