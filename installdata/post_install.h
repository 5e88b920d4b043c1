// The helpers the installer calls once the files are in place: checks of
// what the user typed, the portal's domain, the login key in the start
// page, the desktop shortcut to the portal and the start page itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "installer/uSetupCommon.h"
#include "platform/platform.h"

namespace ovsetup::installdata {

// The patterns, matched without regard to letter case.
inline constexpr std::string_view kEmailPattern =
    R"(\A\b[A-Z0-9._%-]+@[A-Z0-9._%-]+\.[A-Z]{2,4}\b\z)";
inline constexpr std::string_view kUserNamePattern = R"(^[\w@\.']{5,120}$)";
inline constexpr std::string_view kLinkPattern =
    R"(\b(?P<protocol>https?|ftp)://(?P<domain>[-A-Z0-9.]+)(?P<file>/[-A-Z0-9+&@#/%=~_|!:,.;]*)?(?P<parameters>\?[A-Z0-9+&@#/%=~_|!:,.;]*)?)";

// The longest password the client accepts, in bytes.
inline constexpr std::size_t kMaxPasswordLength = 15;

// Where the client's install folder is kept (32-bit registry view).
inline constexpr std::string_view kClientKey = "software\\brevik ltd\\orvalis home";
inline constexpr std::string_view kStartPage = "html\\post_install.html";

// The whole file, byte for byte, opened so that others may read and write
// it meanwhile. False when it cannot be opened or read.
[[nodiscard]] bool ReadFileText(platform::Files& files, std::string_view path, std::string* text);
// Replaces the file's content (creating it when missing) through a new file
// and a replacing move. False when it could not be written.
[[nodiscard]] bool WriteFileText(platform::Files& files, std::string_view path,
                                 std::string_view text);
// `text` with `old_text` replaced by `new_text`, left to right, matching
// letter case exactly; the inserted text is not searched again. With
// `first_only`, only the first occurrence. An empty `old_text` changes
// nothing.
[[nodiscard]] std::string ReplaceSubstring(std::string_view text, std::string_view old_text,
                                           std::string_view new_text, bool first_only);

// The domain of the first link in `text`; empty when there is none.
[[nodiscard]] std::string FindLinkDomain(platform::Locale& locale, std::string_view text);

// Whether `value` holds no line break (CR or LF) and no NUL: what a profile
// file can take as one value without it becoming more lines.
[[nodiscard]] bool IsSingleLine(std::string_view value);

// Whether `title` can be the name of a file in a folder, and only there: no
// path separator, no character Windows does not allow in file names (control
// characters among them), not only dots and blanks, and not a device name
// (CON, NUL, COM1...).
[[nodiscard]] bool IsPlainFileTitle(std::string_view title);

// The bodies. The checks answer -1 when the value passes, 0 when not.
std::int32_t CheckEmailAddressBody(installer::ExportContext& context);
std::int32_t CheckUsernameBody(installer::ExportContext& context);
std::int32_t CheckPasswordBody(installer::ExportContext& context);
// Sets "REDIRECTDOMAIN"; answers 0.
std::int32_t GetRedirectDomainBody(installer::ExportContext& context);
// -1 when the start page was written with the login key, else 0.
std::int32_t SetLoginKeyBody(installer::ExportContext& context);
// -1 when the shortcut file was written, else 0.
std::int32_t CreateOVDiveDesktopIconBody(installer::ExportContext& context);
// Opens the start page unless unattended; the record is not used.
std::int32_t LaunchStartPageBody(installer::ExportContext& context);

extern const installer::ExportShape kCheckShape;
extern const installer::ExportShape kRedirectDomainShape;
extern const installer::ExportShape kSetLoginKeyShape;
extern const installer::ExportShape kDesktopIconShape;
extern const installer::ExportShape kLaunchStartPageShape;

}  // namespace ovsetup::installdata
