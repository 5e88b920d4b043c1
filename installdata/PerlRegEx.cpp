#include "installdata/PerlRegEx.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "installer/failure.h"

namespace ovsetup::installdata {
namespace {

// Offsets and bits of PCRE2's table layout.
constexpr std::size_t kLowerCase = 0;
constexpr std::size_t kFlipCase = 256;
constexpr std::size_t kClassBits = 512;
constexpr std::size_t kTypes = kClassBits + 320;

constexpr std::size_t kBitsSpace = 0;
constexpr std::size_t kBitsXdigit = 32;
constexpr std::size_t kBitsDigit = 64;
constexpr std::size_t kBitsUpper = 96;
constexpr std::size_t kBitsLower = 128;
constexpr std::size_t kBitsWord = 160;
constexpr std::size_t kBitsGraph = 192;
constexpr std::size_t kBitsPrint = 224;
constexpr std::size_t kBitsPunct = 256;
constexpr std::size_t kBitsCntrl = 288;

constexpr std::uint8_t kTypeSpace = 0x01;
constexpr std::uint8_t kTypeLetter = 0x02;
constexpr std::uint8_t kTypeLowerLetter = 0x04;
constexpr std::uint8_t kTypeDigit = 0x08;
constexpr std::uint8_t kTypeWord = 0x10;

static_assert(kTypes + 256 == kCharacterTablesSize);

std::string ErrorText(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

CharacterTables BuildCharacterTables(platform::Locale& locale) {
  std::uint16_t types[256] = {};
  unsigned char upper[256], lower[256];
  for (int i = 0; i < 256; ++i) {
    // One byte at a time: in a code page of double-byte characters a lead
    // byte would otherwise join the byte after it.
    const char byte = static_cast<char>(i);
    if (locale.CharTypes(std::string_view(&byte, 1), &types[i]) != platform::kErrorSuccess) {
      types[i] = 0;
    }
    char u = byte, l = byte;
    (void)locale.ToUpper(&u, 1);
    (void)locale.ToLower(&l, 1);
    upper[i] = static_cast<unsigned char>(u);
    lower[i] = static_cast<unsigned char>(l);
  }

  CharacterTables t{};
  for (int i = 0; i < 256; ++i) {
    const std::uint16_t c = types[i];
    const bool is_upper = (c & platform::kC1Upper) != 0, is_lower = (c & platform::kC1Lower) != 0;
    // The other case, when the pair holds both ways.
    int other = i;
    if (is_upper && lower[i] != i && upper[lower[i]] == i) other = lower[i];
    if (is_lower && upper[i] != i && lower[upper[i]] == i) other = upper[i];
    t[kLowerCase + i] = static_cast<std::uint8_t>(is_upper ? other : i);
    t[kFlipCase + i] = static_cast<std::uint8_t>(other);

    const bool alpha = (c & platform::kC1Alpha) != 0, digit = (c & platform::kC1Digit) != 0;
    const bool space = (c & platform::kC1Space) != 0, cntrl = (c & platform::kC1Cntrl) != 0;
    const bool punct = (c & platform::kC1Punct) != 0;
    const bool graph = (alpha || digit || punct) && !space && !cntrl;
    const bool print = graph || (space && !cntrl);
    const bool word = alpha || digit || i == '_';
    auto set = [&](std::size_t bits, bool on) {
      if (on) t[kClassBits + bits + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    };
    set(kBitsSpace, space);
    set(kBitsXdigit, (c & platform::kC1Xdigit) != 0);
    set(kBitsDigit, digit);
    set(kBitsUpper, is_upper);
    set(kBitsLower, is_lower);
    set(kBitsWord, word);
    set(kBitsGraph, graph);
    set(kBitsPrint, print);
    set(kBitsPunct, punct);
    set(kBitsCntrl, cntrl);

    std::uint8_t type = 0;
    if (space) type |= kTypeSpace;
    if (alpha) type |= kTypeLetter;
    if (is_lower) type |= kTypeLowerLetter;
    if (digit) type |= kTypeDigit;
    if (word) type |= kTypeWord;
    t[kTypes + i] = type;
  }
  return t;
}

struct TPerlRegEx::Impl {
  // The compiled pattern points into the tables: they live as long as it.
  CharacterTables tables;
  pcre2_compile_context* context = nullptr;
  pcre2_code* code = nullptr;
  pcre2_match_data* match = nullptr;
  std::string subject;
  bool matched = false;

  ~Impl() {
    pcre2_match_data_free(match);
    pcre2_code_free(code);
    pcre2_compile_context_free(context);
  }
};

TPerlRegEx::TPerlRegEx(std::string_view pattern, platform::Locale& locale)
    : impl_(std::make_unique<Impl>()) {
  impl_->tables = BuildCharacterTables(locale);
  impl_->context = pcre2_compile_context_create(nullptr);
  if (impl_->context == nullptr) throw installer::Failure("Out of memory compiling a pattern");
  pcre2_set_character_tables(impl_->context, impl_->tables.data());
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_CASELESS, &error, &offset, impl_->context);
  if (impl_->code == nullptr) {
    throw installer::Failure("The pattern " + std::string(pattern) + " does not compile at " +
                             std::to_string(offset) + ": " + ErrorText(error));
  }
  impl_->match = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (impl_->match == nullptr) throw installer::Failure("Out of memory matching a pattern");
}

TPerlRegEx::~TPerlRegEx() = default;

bool TPerlRegEx::Match(std::string_view subject) {
  impl_->subject.assign(subject);
  impl_->matched = false;
  if (subject.empty()) return false;
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(impl_->subject.data()),
                             impl_->subject.size(), 0, PCRE2_NOTEMPTY, impl_->match, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) throw installer::Failure("Matching failed: " + ErrorText(rc));
  impl_->matched = true;
  return true;
}

std::string TPerlRegEx::NamedGroup(std::string_view name) const {
  if (!impl_->matched) return {};
  const std::string n(name);
  const int number = pcre2_substring_number_from_name(impl_->code,
                                                      reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  if (number < 0) return {};
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(impl_->match);
  const auto index = static_cast<std::size_t>(number);
  if (index >= pcre2_get_ovector_count(impl_->match)) return {};
  const PCRE2_SIZE start = ovector[2 * index], end = ovector[2 * index + 1];
  if (start == PCRE2_UNSET || end < start) return {};
  return impl_->subject.substr(start, end - start);
}

std::string TPerlRegEx::MatchedText() const {
  if (!impl_->matched) return {};
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(impl_->match);
  return impl_->subject.substr(ovector[0], ovector[1] - ovector[0]);
}

bool MatchesPattern(platform::Locale& locale, std::string_view pattern,
                    std::string_view subject) {
  if (subject.empty()) return false;
  TPerlRegEx regex(pattern, locale);
  return regex.Match(subject);
}

}  // namespace ovsetup::installdata
