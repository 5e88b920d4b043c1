#include "platform/locale.h"

namespace ovsetup::platform {

WinError RecodeText(Locale& locale, std::uint32_t from, std::uint32_t to, std::string_view text,
                    std::string* out) {
  std::u16string wide;
  if (WinError e = locale.MultiByteToWideChar(from, text, &wide)) return e;
  return locale.WideCharToMultiByte(to, wide, out);
}

}  // namespace ovsetup::platform
