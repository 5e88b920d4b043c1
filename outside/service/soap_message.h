// The service's side of an RPC/encoded SOAP 1.1 exchange: a request body read
// against a port type's declarations, and the response or fault sent back.
// A port type's operations, parameters and types are the library's own
// declarations (service/soap.h), so both ends read one contract.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/soap.h"

namespace ovsetup::service {

// How much of one request the reader takes in; more is a fault.
inline constexpr std::size_t kMaxSoapArrayItems = 4096;
inline constexpr std::size_t kMaxSoapRefDepth = 8;  // href chains and nesting of values

struct SoapFault {
  std::string code;  // "SOAP-ENV:Client" (the request is wrong) or "SOAP-ENV:Server"
  std::string text;  // the faultstring: one line saying what is wrong
};

struct SoapCall {
  const soap::Operation* operation = nullptr;
  std::vector<soap::Value> arguments;  // one per declared parameter, in order
};

// Reads `body` as a call of one of `port`'s operations: an Envelope of the
// SOAP 1.1 namespace (a Header is passed over), its Body whose first element
// is the operation in the port's interface namespace, one unqualified child
// per parameter, found by name, typed by xsi:type where one is given.
// Complex values are read inline or through href="#id" to an element of the
// Body; arrays by their "item" children, whose number must match the count of
// SOAP-ENC:arrayType. A missing complex field keeps its default; a missing,
// repeated, unknown or mistyped parameter is a Client fault, and so is
// anything that is no such envelope. A dateTime argument comes back as its
// text (checked with IsSoapDateTime), which the service keeps as received.
[[nodiscard]] std::variant<SoapCall, SoapFault> ReadSoapCall(std::string_view body,
                                                             const soap::PortType& port);

// The response document of `operation` returning `result`: the response
// element "NS1:<operation>Response" in the port's interface namespace holding
// "return"; a complex result as href="#1" to a multi-ref element after the
// response element (id, xsi:type naming the type in its namespace); an array
// as SOAP-ENC:Array with its arrayType and "item"s, complex items as
// multi-refs. UTF-8. A dateTime is given as its text; one with no value is
// left out.
[[nodiscard]] std::string WriteSoapResponse(const soap::PortType& port,
                                            const soap::Operation& operation,
                                            const soap::Value& result);

// A SOAP-ENV:Fault document with faultcode and faultstring; sent with 500.
[[nodiscard]] std::string WriteSoapFault(const SoapFault& fault);

// Whether `text` is an XML Schema dateTime as the library writes it:
// "YYYY-MM-DDThh:mm:ss", optionally ".fff" (1 to 3 digits), then nothing,
// "Z" or "+hh:mm"/"-hh:mm", every part in its range.
[[nodiscard]] bool IsSoapDateTime(std::string_view text);

}  // namespace ovsetup::service
