// The SOAP 1.1 runtime of the library: RPC-style, section-5 encoded calls
// over the platform's Internet facility. Port types, operations and complex
// types are data (registered once when the library loads, see
// soap_contract.h); a client is built for one port type and sends any of its
// operations from those declarations, so no operation has XML of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "installer/failure.h"
#include "platform/platform.h"
#include "service/uWinINetGet.h"

namespace ovsetup::service::soap {

inline constexpr std::string_view kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr std::string_view kSchemaNamespace = "http://www.w3.org/2001/XMLSchema";
inline constexpr std::string_view kInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// ---- Declarations -------------------------------------------------------

enum class Kind : std::uint8_t { kInt, kLong, kString, kBoolean, kDateTime, kComplex, kArray };

struct ComplexType;
struct ArrayType;

struct TypeRef {
  Kind kind = Kind::kString;
  const ComplexType* complex = nullptr;  // for kComplex
  const ArrayType* array = nullptr;      // for kArray
};

struct Field {
  std::string name;
  TypeRef type;
};

// A complex type travels under `name` in `xml_namespace`; a type declared
// without a registered XML name has an empty namespace and is only read
// (by field names, whatever type name the message gives it).
struct ComplexType {
  std::string name;
  std::string xml_namespace;
  std::vector<Field> fields;  // in declaration order, the order they are sent
};

struct ArrayType {
  std::string name;
  std::string xml_namespace;
  TypeRef element;
};

struct Parameter {
  std::string name;
  TypeRef type;
};

struct Operation {
  std::string name;
  std::vector<Parameter> parameters;  // in declaration order
  TypeRef result;
};

struct PortType {
  std::string name;                 // "registerClientPortType"
  std::string interface_namespace;  // the namespace of the operation elements
  std::string default_action;       // empty: namespace + "#" + operation
  std::string encoding = "ISO-8859-1";
  std::vector<Operation> operations;

  // nullptr when the port type has no such operation.
  [[nodiscard]] const Operation* Find(std::string_view operation) const;
  // The default action with every "%operationName%" replaced, or the
  // namespace, "#" and the operation name.
  [[nodiscard]] std::string SoapAction(const Operation& operation) const;
};

// ---- Values ---------------------------------------------------------------

// An XML Schema dateTime with its offset from UTC. The text form is
// "YYYY-MM-DDThh:mm:ss.zzz" and "+hh:mm"/"-hh:mm", the offset left out when
// both parts are 0; for a negative offset both parts are negative or 0.
struct DateTime {
  std::int32_t year = 0, month = 0, day = 0;
  std::int32_t hour = 0, minute = 0, second = 0, millisecond = 0;
  std::int32_t hour_offset = 0, minute_offset = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

[[nodiscard]] std::string FormatDateTime(const DateTime& value);
// nullopt for text that is not of that form (a missing fraction or offset,
// or "Z", is accepted as the schema allows).
[[nodiscard]] std::optional<DateTime> ParseDateTime(std::string_view text);

struct Value;

struct Object {
  const ComplexType* type = nullptr;
  std::vector<Value> fields;  // one per field of the type, in its order
};

struct Array {
  const ArrayType* type = nullptr;
  std::vector<Value> items;
};

// A parameter or result. std::monostate is "no value": a date-time the
// server left out, or a result an operation does not have.
struct Value {
  std::variant<std::monostate, std::int32_t, std::int64_t, std::string, bool, DateTime, Object,
               Array>
      v;

  Value() = default;
  Value(std::int32_t x) : v(x) {}
  Value(std::int64_t x) : v(x) {}
  Value(std::string x) : v(std::move(x)) {}
  Value(const char* x) : v(std::string(x)) {}
  Value(bool x) : v(x) {}
  Value(DateTime x) : v(x) {}
  Value(Object x) : v(std::move(x)) {}
  Value(Array x) : v(std::move(x)) {}
};

// An object of `type` with every field at its default (empty string, 0,
// false, no date, an empty array, an object of defaults).
[[nodiscard]] Object MakeObject(const ComplexType& type);
// The default of any declared type: 0, an empty string, false, no date, an
// empty array of the type, or MakeObject's object.
[[nodiscard]] Value DefaultValue(const TypeRef& type);
// The value of the named field; throws Failure when the type has none.
[[nodiscard]] const Value& FieldOf(const Object& object, std::string_view field);
[[nodiscard]] Value& FieldOf(Object& object, std::string_view field);

// ---- Messages ---------------------------------------------------------------

// The request document of one call, as UTF-8 bytes (ANSI text converted
// from the system code page by the caller before it is given here).
[[nodiscard]] std::string BuildRequest(const PortType& port, const Operation& operation,
                                       std::span<const Value> arguments);

// A fault from the service: the message is its "faultstring".
class ERemotableException : public installer::Failure {
 public:
  ERemotableException(std::string fault_string, std::string fault_code, std::string fault_actor,
                      std::string detail);
  std::string FaultCode;
  std::string FaultActor;
  std::string Detail;  // the detail element's content as XML text
};

// The return value of `operation` from a response document; throws
// ERemotableException for a fault, Failure for a document that is no SOAP
// response ("Invalid SOAP Response", "DocumentElement %s:%s expected, %s:%s
// found", "Invalid SOAP request").
[[nodiscard]] Value ReadResponse(std::string_view document, const Operation& operation);

// ---- Transport and client ---------------------------------------------------

// The SOAP transport: POST text/xml with the SOAPAction header, the whole
// response read; 500 is a message (a fault), other statuses of 300 or more
// an EStatusException; failures of the Internet facility worded "%s -
// URL:%s - SOAPAction:%s". The connection is kept for the next request and
// dropped after a failure.
class THTTPReqResp : public TSimpleHTTPReqResp {
 public:
  explicit THTTPReqResp(platform::Platform& os);

  std::string SoapAction;

  // Sends `request` to URL and returns the response body.
  [[nodiscard]] std::string Execute(std::string_view request);

 protected:
  void RaiseLastError(platform::WinError code) override;
};

// A client for one port type: the endpoint in URL, one operation per call.
class THTTPRIO {
 public:
  THTTPRIO(platform::Platform& os, const PortType& port);

  // The endpoint; only http and https are accepted ("Invalid url '%s' -
  // only supports 'http' and 'https' schemes").
  void SetURL(std::string_view url);
  [[nodiscard]] const std::string& URL() const { return transport_.URL; }
  [[nodiscard]] const PortType& Port() const { return port_; }
  THTTPReqResp& HTTPWebNode() { return transport_; }

  // Sends the operation with its arguments (one per parameter, in order)
  // and returns its result; throws on every failure.
  Value Call(std::string_view operation, std::vector<Value> arguments);

 private:
  platform::Platform& os_;
  const PortType& port_;
  THTTPReqResp transport_;
};

}  // namespace ovsetup::service::soap
