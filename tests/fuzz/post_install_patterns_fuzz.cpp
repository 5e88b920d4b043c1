// The account checks and the portal's domain over any text, in the ANSI
// code pages a machine may have. Besides not crashing, what passes must be
// what the patterns allow: an e-mail address of ASCII only, a user name of
// the code page's word characters, a domain that stands in the text after
// "://" and holds only ASCII letters, digits, hyphens and dots. A locale
// whose case tables paired an ASCII letter with another byte would break
// these.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "installdata/PerlRegEx.h"
#include "installdata/post_install.h"
#include "installer/failure.h"
#include "platform/host/host_platform.h"

namespace {

namespace host = ovsetup::platform::host;
using namespace ovsetup::installdata;

constexpr std::uint32_t kCodePages[] = {1252, 1250, 1251, 1253, 1254, 1255, 1256, 1257,
                                        1258, 874,  932,  936,  949,  950,  437,  850};

// One simulated machine per code page, kept: describing a code page's 256
// characters is the slow part.
host::HostPlatform& MachineWith(std::uint32_t code_page) {
  static std::map<std::uint32_t, std::unique_ptr<host::HostPlatform>> machines;
  auto& slot = machines[code_page];
  if (!slot) {
    host::Machine m;
    m.ansi_code_page = code_page;
    slot = std::make_unique<host::HostPlatform>(std::move(m), host::HostPorts{});
  }
  return *slot;
}

bool AsciiIn(std::string_view text, std::string_view allowed) {
  for (char c : text) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && allowed.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

[[noreturn]] void Fault(const char* what, std::uint32_t code_page) {
  std::fprintf(stderr, "code page %u: %s\n", code_page, what);
  std::abort();
}

// A pattern may give up on a subject (PCRE's match limits): the helpers
// then answer "no", which is fine.
template <typename F>
bool Try(F&& f) {
  try {
    return f();
  } catch (const ovsetup::installer::Failure&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t code_page = kCodePages[data[0] % std::size(kCodePages)];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  ovsetup::platform::Locale& locale = MachineWith(code_page).Loc();

  if (Try([&] { return MatchesPattern(locale, kEmailPattern, text); })) {
    if (!AsciiIn(text, "._%-@") || text.find('@') == std::string_view::npos) {
      Fault("an e-mail address passed with other characters", code_page);
    }
  }

  if (Try([&] { return MatchesPattern(locale, kUserNamePattern, text); })) {
    // "$" also matches before one line feed that ends the subject.
    std::string_view name = text;
    if (!name.empty() && name.back() == '\n') name.remove_suffix(1);
    if (name.size() < 5 || name.size() > 120) Fault("a user name of a wrong length passed", code_page);
    std::uint16_t types[120];
    if (locale.CharTypes(name, types) != ovsetup::platform::kErrorSuccess) {
      Fault("the locale cannot classify the name", code_page);
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
      const bool word = (types[i] & (ovsetup::platform::kC1Alpha | ovsetup::platform::kC1Digit)) != 0;
      if (!word && std::string_view("_@.'").find(name[i]) == std::string_view::npos) {
        Fault("a user name passed with a character that is not a word character", code_page);
      }
    }
  }

  std::string domain;
  (void)Try([&] {
    domain = FindLinkDomain(locale, text);
    return true;
  });
  if (!domain.empty()) {
    if (!AsciiIn(domain, "-.")) Fault("a domain holds other characters", code_page);
    if (text.find("://" + domain) == std::string_view::npos) {
      Fault("a domain that does not follow :// in the text", code_page);
    }
  }
  return 0;
}
