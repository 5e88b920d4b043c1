// The text form of SIDs, the same on every backend.
#include "platform/accounts.h"

#include <cstdio>
#include <vector>

namespace ovsetup::platform {
namespace {

// A run of decimal digits at `text`'s front, at most `max`; false on no
// digits or overflow.
bool TakeNumber(std::string_view* text, std::uint64_t max, std::uint64_t* value) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  bool hex = false;
  if (text->size() > 2 && (*text)[0] == '0' && ((*text)[1] == 'x' || (*text)[1] == 'X')) {
    hex = true;
    i = 2;
  }
  const std::size_t first = i;
  for (; i < text->size(); ++i) {
    const char c = (*text)[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    const std::uint64_t base = hex ? 16 : 10;
    if (v > (max - digit) / base) return false;
    v = v * base + digit;
  }
  if (i == first) return false;
  text->remove_prefix(i);
  *value = v;
  return true;
}

}  // namespace

std::optional<std::string> CanonicalSidText(std::string_view sid) {
  if (sid.size() < 2 || (sid[0] != 'S' && sid[0] != 's') || sid[1] != '-') return std::nullopt;
  sid.remove_prefix(2);
  std::uint64_t revision = 0;
  if (!TakeNumber(&sid, 0xFF, &revision) || revision != 1) return std::nullopt;
  if (sid.empty() || sid.front() != '-') return std::nullopt;
  sid.remove_prefix(1);
  std::uint64_t authority = 0;
  if (!TakeNumber(&sid, 0xFFFFFFFFFFFFull, &authority)) return std::nullopt;
  std::vector<std::uint32_t> subs;
  while (!sid.empty()) {
    if (sid.front() != '-' || subs.size() == 15) return std::nullopt;
    sid.remove_prefix(1);
    if (sid.size() > 1 && sid[0] == '0' && (sid[1] == 'x' || sid[1] == 'X')) return std::nullopt;
    std::uint64_t sub = 0;
    if (!TakeNumber(&sid, 0xFFFFFFFFu, &sub)) return std::nullopt;
    subs.push_back(static_cast<std::uint32_t>(sub));
  }
  char buffer[32];
  if (authority <= 0xFFFFFFFFu) {
    std::snprintf(buffer, sizeof buffer, "S-1-%llu", static_cast<unsigned long long>(authority));
  } else {
    std::snprintf(buffer, sizeof buffer, "S-1-0x%012llX",
                  static_cast<unsigned long long>(authority));
  }
  std::string text = buffer;
  for (std::uint32_t sub : subs) text += "-" + std::to_string(sub);
  return text;
}

}  // namespace ovsetup::platform
