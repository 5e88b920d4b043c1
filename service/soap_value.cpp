// The values' defaults and the XML Schema dateTime text. (The port types'
// lookups live with the contract's tables, which build without the runtime.)
#include <cstdio>

#include "service/soap.h"

namespace ovsetup::service::soap {

// ---- dateTime ---------------------------------------------------------------

std::string FormatDateTime(const DateTime& d) {
  // Each field has a fixed width, so 7 March 2005, 09:04:05 and 7 ms gives
  // "2005-03-07T09:04:05.007".
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year, d.month,
                        d.day, d.hour, d.minute, d.second, d.millisecond);
  std::string out(text, static_cast<std::size_t>(n));
  // A zone is written only when an offset is nonzero, so a parsed "Z" comes back with no zone at
  // all. An hour offset of -5 with a minute offset of -30 gives "-05:30", since either negative
  // part sets the sign.
  if (d.hour_offset != 0 || d.minute_offset != 0) {
    const bool negative = d.hour_offset < 0 || d.minute_offset < 0;
    n = std::snprintf(text, sizeof text, "%c%02d:%02d", negative ? '-' : '+',
                      d.hour_offset < 0 ? -d.hour_offset : d.hour_offset,
                      d.minute_offset < 0 ? -d.minute_offset : d.minute_offset);
    out.append(text, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {

// Exactly `digits` decimal digits at `at`, moved past.
bool Digits(std::string_view text, std::size_t& at, std::size_t digits, std::int32_t& value) {
  // The check fails instead of reading past the end. On failure, value may be partly written, but
  // the caller then gives up anyway.
  if (text.size() - at < digits) return false;
  value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += digits;
  return true;
}

bool Expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// Gregorian rule: 1900 is not a leap year, and 2000 is.
bool IsLeapYear(std::int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12. ParseDateTime tests that range before calling this, which keeps the
// index inside kDays.
std::int32_t DaysInMonth(std::int32_t year, std::int32_t month) {
  static constexpr std::int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

// Only the form YYYY-MM-DDThh:mm:ss is accepted, with an optional fraction and an optional zone,
// so negative years and years with five digits are refused. Any deviation returns nullopt.
std::optional<DateTime> ParseDateTime(std::string_view text) {
  // Schema values are whitespace-collapsed: blanks around the value count
  // for nothing.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  DateTime d;
  std::size_t at = 0;
  if (!Digits(text, at, 4, d.year) || !Expect(text, at, '-') || !Digits(text, at, 2, d.month) ||
      !Expect(text, at, '-') || !Digits(text, at, 2, d.day) || !Expect(text, at, 'T') ||
      !Digits(text, at, 2, d.hour) || !Expect(text, at, ':') || !Digits(text, at, 2, d.minute) ||
      !Expect(text, at, ':') || !Digits(text, at, 2, d.second)) {
    return std::nullopt;
  }
  if (at < text.size() && text[at] == '.') {
    ++at;
    // Any number of digits, at least one; milliseconds are the first three
    // (".5" is 500), the rest cut off.
    const std::size_t first = at;
    // Each digit's weight shrinks tenfold. ".123456" adds 100, 20 and 3, and scale is 0 from the
    // fourth digit on, so the digits after that add nothing.
    std::int32_t scale = 100;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      d.millisecond += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  if (at < text.size()) {
    if (text[at] == 'Z') {
      ++at;
    } else if (text[at] == '+' || text[at] == '-') {
      const bool negative = text[at] == '-';
      ++at;
      std::int32_t hours = 0, minutes = 0;
      if (!Digits(text, at, 2, hours) || !Expect(text, at, ':') || !Digits(text, at, 2, minutes)) {
        return std::nullopt;
      }
      // Offsets reach at most 14:00. "+13:59" is accepted and "+14:30" is refused.
      if (hours > 14 || minutes > 59 || (hours == 14 && minutes != 0)) return std::nullopt;
      d.hour_offset = negative ? -hours : hours;
      d.minute_offset = negative ? -minutes : minutes;
    } else {
      return std::nullopt;
    }
  }
  if (at != text.size()) return std::nullopt;
  // The month is tested before DaysInMonth is called. Hour 24 and second 60 are refused.
  // 1900-02-29 fails and 2000-02-29 passes.
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 ||
      d.day > DaysInMonth(d.year, d.month) || d.hour > 23 || d.minute > 59 || d.second > 59) {
    return std::nullopt;
  }
  return d;
}

// ---- Values -----------------------------------------------------------------

namespace {

// Declarations are data and could point at themselves; no declared type
// nests deeper than this.
constexpr int kMaxTypeDepth = 32;

// This is declared ahead because DefaultOf and DefaultObject call each other.
Value DefaultOf(const TypeRef& type, int depth);

// Each complex field one level down adds 1 to depth, so a type whose field names itself throws
// once the depth passes 32.
Object DefaultObject(const ComplexType& type, int depth) {
  if (depth > kMaxTypeDepth) {
    throw installer::Failure("The type '" + type.name + "' nests too deeply");
  }
  Object o;
  o.type = &type;
  // There is one value per declared field, in the same order, so position i matches
  // type.fields[i]. FieldIn depends on this.
  o.fields.reserve(type.fields.size());
  for (const Field& f : type.fields) o.fields.push_back(DefaultOf(f.type, depth + 1));
  return o;
}

Value DefaultOf(const TypeRef& type, int depth) {
  switch (type.kind) {
    case Kind::kInt: return Value(std::int32_t{0});
    case Kind::kLong: return Value(std::int64_t{0});
    case Kind::kString: return Value(std::string());
    case Kind::kBoolean: return Value(false);
    // A dateTime defaults to an empty Value, not to a DateTime.
    case Kind::kDateTime: return Value();
    case Kind::kComplex:
      if (type.complex == nullptr) return Value();
      return Value(DefaultObject(*type.complex, depth));
    // An array starts empty and holds only its element type. It does not recurse, so array types
    // never reach the depth limit.
    case Kind::kArray: {
      Array a;
      a.type = type.array;
      return Value(std::move(a));
    }
  }
  return Value();
}

// One body serves both overloads. For a const Object, auto& becomes a const Value&.
template <typename O>
auto& FieldIn(O& object, std::string_view field) {
  if (object.type != nullptr) {
    // The search goes by name, bounded by both sizes. When names repeat, the first match wins.
    for (std::size_t i = 0; i < object.type->fields.size() && i < object.fields.size(); ++i) {
      if (object.type->fields[i].name == field) return object.fields[i];
    }
  }
  // A missing type shows up as an empty name in the message.
  throw installer::Failure("The type '" + (object.type != nullptr ? object.type->name : "") +
                           "' has no field '" + std::string(field) + "'");
}

}  // namespace

Object MakeObject(const ComplexType& type) { return DefaultObject(type, 0); }

Value DefaultValue(const TypeRef& type) { return DefaultOf(type, 0); }

const Value& FieldOf(const Object& object, std::string_view field) {
  return FieldIn(object, field);
}

Value& FieldOf(Object& object, std::string_view field) { return FieldIn(object, field); }

}  // namespace ovsetup::service::soap
