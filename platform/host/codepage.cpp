// ANSI code page <-> UTF-8 for the machine file, through the C library's
// iconv (the simulated machine's one use of it), one converter per code
// page and direction for each thread.
#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/host/machine.h"

namespace ovsetup::platform::host {
namespace {

std::string IconvName(std::uint32_t code_page) {
  switch (code_page) {
    case 65001: return "UTF-8";
    case 28591: return "ISO-8859-1";
    case 20127: return "ASCII";
    default: return "CP" + std::to_string(code_page);
  }
}

// One direction of one code page: iconv's descriptor opened once for the
// thread and reset before each use, and whether the code page writes ASCII
// as ASCII, so that plain ASCII text needs no converter at all.
class Converter {
 public:
  Converter(const std::string& from, const std::string& to)
      : cd_(iconv_open(to.c_str(), from.c_str())) {
    if (!usable()) return;
    // Every ASCII character alone, then all of them together: some code
    // pages (EBCDIC, 7-bit national sets) move them, stateful ones shift.
    std::string all;
    for (int c = 1; c < 0x80; ++c) all.push_back(static_cast<char>(c));
    std::string out;
    ascii_as_is_ = Run(all, &out) && out == all;
  }
  ~Converter() {
    if (usable()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  bool ascii_as_is() const { return ascii_as_is_; }

  // Converts all of `in`; false when iconv cannot (invalid or unmappable
  // input).
  bool Run(std::string_view in, std::string* out) {
    if (!usable()) return false;
    // Back to the initial state whatever the last use left.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string result;
    result.reserve(in.size() + in.size() / 2);
    // iconv's input is not const in its declaration only.
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char buffer[512];
    while (src_left > 0) {
      char* dst = buffer;
      std::size_t dst_left = sizeof buffer;
      std::size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
      result.append(buffer, sizeof buffer - dst_left);
      if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
    }
    // Stateful converters (CP1255, CP1258 compose letters with their marks)
    // hold back the last character until told the input has ended.
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    if (iconv(cd_, nullptr, nullptr, &dst, &dst_left) == static_cast<std::size_t>(-1)) {
      return false;
    }
    result.append(buffer, sizeof buffer - dst_left);
    *out = std::move(result);
    return true;
  }

 private:
  iconv_t cd_;
  bool ascii_as_is_ = false;
};

// The thread's converters, by code page and direction. A machine file
// converts every name and string it holds; opening a converter for each
// cost more than the rest of its load.
Converter& ConverterFor(std::uint32_t code_page, bool to_utf8) {
  thread_local std::map<std::pair<std::uint32_t, bool>, std::unique_ptr<Converter>> converters;
  auto& slot = converters[{code_page, to_utf8}];
  if (!slot) {
    const std::string name = IconvName(code_page);
    slot = to_utf8 ? std::make_unique<Converter>(name, "UTF-8")
                   : std::make_unique<Converter>("UTF-8", name);
  }
  return *slot;
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Text through one direction of a code page; plain ASCII as it is where the
// code page writes it so (a NUL passes through every converter too).
bool Convert(std::uint32_t code_page, bool to_utf8, std::string_view in, std::string* out) {
  Converter& converter = ConverterFor(code_page, to_utf8);
  if (converter.ascii_as_is() && IsAscii(in)) {
    out->assign(in);
    return true;
  }
  return converter.Run(in, out);
}

void AppendUtf8(std::uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string AnsiToUtf8(std::string_view text, std::uint32_t code_page) {
  std::string out;
  if (Convert(code_page, true, text, &out)) return out;
  // Byte by byte: a byte the code page leaves undefined keeps its own
  // number as a code point, as MultiByteToWideChar does for them.
  out.clear();
  for (unsigned char byte : text) {
    std::string one;
    if (Convert(code_page, true, std::string_view(reinterpret_cast<char*>(&byte), 1), &one)) {
      out += one;
    } else {
      AppendUtf8(byte, &out);
    }
  }
  return out;
}

bool Utf8ToAnsi(std::string_view text, std::uint32_t code_page, std::string* out) {
  return Convert(code_page, false, text, out);
}

bool CodePageKnown(std::uint32_t code_page) {
  return ConverterFor(code_page, true).usable() && ConverterFor(code_page, false).usable();
}

}  // namespace ovsetup::platform::host
