// Responses of any bytes read for an operation whose result is a complex
// value holding a nested one and an array, and for one whose result is the
// array itself (which a response may leave out): every input reads or fails
// with a Failure, and what reads has the declared shape. The same bytes as
// a dateTime text: what parses formats back to text that parses to the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "installer/failure.h"
#include "service/soap.h"

namespace {

using namespace ovsetup::service::soap;

void Check(bool ok) {
  if (!ok) std::abort();
}

const ComplexType kItem{"ctItem", "urn:t", {{"name", {Kind::kString}}, {"n", {Kind::kInt}}}};
const ArrayType kItems{"ctItems", "urn:t", {Kind::kComplex, &kItem}};
const ComplexType kResult{"ctResult",
                          "urn:t",
                          {{"ok", {Kind::kBoolean}},
                           {"when", {Kind::kDateTime}},
                           {"item", {Kind::kComplex, &kItem}},
                           {"items", {Kind::kArray, nullptr, &kItems}},
                           {"big", {Kind::kLong}}}};
const Operation kOperation{"check", {}, {Kind::kComplex, &kResult}};
const Operation kListOperation{"list", {}, {Kind::kArray, nullptr, &kItems}};

void CheckShape(const Object& o, const ComplexType& type) {
  Check(o.type == &type && o.fields.size() == type.fields.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const Value v = ReadResponse(text, kOperation);
    const Object& o = std::get<Object>(v.v);
    CheckShape(o, kResult);
    CheckShape(std::get<Object>(o.fields[2].v), kItem);
    const Array& items = std::get<Array>(o.fields[3].v);
    Check(items.type == &kItems);
    for (const Value& item : items.items) CheckShape(std::get<Object>(item.v), kItem);
  } catch (const ovsetup::installer::Failure&) {
  }
  try {
    const Value v = ReadResponse(text, kListOperation);
    const Array& items = std::get<Array>(v.v);
    Check(items.type == &kItems);
    for (const Value& item : items.items) CheckShape(std::get<Object>(item.v), kItem);
  } catch (const ovsetup::installer::Failure&) {
  }

  if (const auto d = ParseDateTime(text)) {
    const auto again = ParseDateTime(FormatDateTime(*d));
    Check(again.has_value() && *again == *d);
  }
  return 0;
}
