// ovsetup-service's SOAP request reader on raw bytes, against the ports of
// the contract (the first byte picks one): every body is a call or a Client
// fault of one line; a call has one argument per parameter, of its declared
// kind; a fault and an answer echoing a text of the request read back as
// documents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "installer/xml_reader.h"
#include "outside/service/soap_message.h"
#include "service/soap_contract.h"

using namespace ovsetup::service;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool HoldsKind(const soap::Value& v, const soap::TypeRef& type) {
  switch (type.kind) {
    case soap::Kind::kInt: return std::holds_alternative<std::int32_t>(v.v);
    case soap::Kind::kLong: return std::holds_alternative<std::int64_t>(v.v);
    case soap::Kind::kString: return std::holds_alternative<std::string>(v.v);
    case soap::Kind::kBoolean: return std::holds_alternative<bool>(v.v);
    case soap::Kind::kDateTime:  // its text, or nothing for nil
      return std::holds_alternative<std::string>(v.v) ||
             std::holds_alternative<std::monostate>(v.v);
    case soap::Kind::kComplex: return std::holds_alternative<soap::Object>(v.v);
    case soap::Kind::kArray: {
      const auto* a = std::get_if<soap::Array>(&v.v);
      return a && a->items.size() <= kMaxSoapArrayItems;
    }
  }
  return false;
}

void CheckDocument(const std::string& text) {
  try {
    (void)ovsetup::installer::ReadXmlDocument(text, ovsetup::installer::XmlEncodingRule::kXml);
  } catch (...) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& ports = soap::Contract().Ports();
  const soap::PortType& port = *ports[data[0] % ports.size()];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto r = ReadSoapCall(body, port);
  if (const auto* f = std::get_if<SoapFault>(&r)) {
    Check(f->code == "SOAP-ENV:Client" && !f->text.empty());
    Check(f->text.find('\n') == std::string::npos);
    CheckDocument(WriteSoapFault(*f));
    return 0;
  }
  const SoapCall& call = std::get<SoapCall>(r);
  Check(call.operation != nullptr);
  Check(call.arguments.size() == call.operation->parameters.size());
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    Check(HoldsKind(call.arguments[i], call.operation->parameters[i].type));
  }
  for (const soap::Value& a : call.arguments) {
    if (const auto* text = std::get_if<std::string>(&a.v)) {
      const soap::TypeRef string_result{soap::Kind::kString};
      soap::Operation echo{call.operation->name, {}, string_result};
      CheckDocument(WriteSoapResponse(port, echo, *text));
      break;
    }
  }
  return 0;
}
