// The SOAP transport over the GET transport's connection, and the client
// that turns one operation's arguments into a request and its response into
// the result, in the system's ANSI code page on both sides.
#include <algorithm>

#include "service/soap.h"

namespace ovsetup::service::soap {
namespace {

using installer::Failure;

// The most of a response that is read; a service's answers are a few
// kilobytes, so anything near this is no answer at all.
constexpr std::size_t kMaxResponseBytes = 16 * 1024 * 1024;

// The body as it arrives, refused as soon as it passes the bound.
class BoundedBody final : public installdata::Stream {
 public:
  BoundedBody(const std::string& url, const std::string& action) : url_(url), action_(action) {}

  std::size_t Read(void*, std::size_t) override { return 0; }
  void Write(const void* buffer, std::size_t count) override {
    if (count > kMaxResponseBytes - bytes.size()) {
      throw Failure("The response is larger than " + std::to_string(kMaxResponseBytes) +
                    " bytes - URL:" + url_ + " - SOAPAction:" + action_);
    }
    bytes.append(static_cast<const char*>(buffer), count);
  }
  std::uint64_t Position() const override { return bytes.size(); }
  void Seek(std::uint64_t) override {}
  std::uint64_t Size() const override { return bytes.size(); }

  std::string bytes;

 private:
  const std::string& url_;
  const std::string& action_;
};

// Bytes below 0x80 are the same characters in UTF-8 and in every ANSI code
// page Windows has; most text a service is sent or sends is nothing else,
// and needs no trip through UTF-16.
bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string Recode(platform::Locale& locale, std::uint32_t from, std::uint32_t to,
                   std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  std::string out;
  if (platform::WinError e = platform::RecodeText(locale, from, to, text, &out)) {
    throw installer::OSFailure(e);
  }
  return out;
}

// Every string in `value`, however deep, from one code page to the other.
void RecodeStrings(platform::Locale& locale, std::uint32_t from, std::uint32_t to, Value& value) {
  if (auto* s = std::get_if<std::string>(&value.v)) {
    if (!IsAscii(*s)) *s = Recode(locale, from, to, *s);
  } else if (auto* o = std::get_if<Object>(&value.v)) {
    for (Value& f : o->fields) RecodeStrings(locale, from, to, f);
  } else if (auto* a = std::get_if<Array>(&value.v)) {
    for (Value& item : a->items) RecodeStrings(locale, from, to, item);
  }
}

}  // namespace

THTTPReqResp::THTTPReqResp(platform::Platform& os) : TSimpleHTTPReqResp(os) {
  Agent = "Borland SOAP 1.1";
}

void THTTPReqResp::RaiseLastError(platform::WinError code) {
  try {
    RaiseLastWinINetError(os_, code, URL);
  } catch (const installer::Failure& e) {
    throw installer::Failure(std::string(e.what()) + " - SOAPAction:" + SoapAction);
  }
}

std::string THTTPReqResp::Execute(std::string_view request) {
  if (URL.empty()) throw Failure("No URL was specified for 'POST'");
  Connect();
  platform::InternetHandle handle = 0;
  try {
    std::uint32_t flags = platform::kInternetFlagNoCacheWrite;
    if (Scheme == platform::kInternetSchemeHttps) flags |= platform::kInternetFlagSecure;
    if (platform::WinError e =
            os_.Net().OpenRequest(Connection, "POST", URLPath, {"text/xml"}, flags,
                                  reinterpret_cast<std::uintptr_t>(this), &handle)) {
      handle = 0;
      RaiseLastError(e);
    }
    LimitRequest(handle);
    constexpr std::uint32_t kAdd = platform::kHttpAddreqFlagAdd | platform::kHttpAddreqFlagReplace;
    if (platform::WinError e = os_.Net().AddRequestHeaders(
            handle, "SOAPAction: \"" + SoapAction + "\"\r\n", kAdd)) {
      RaiseLastError(e);
    }
    if (platform::WinError e =
            os_.Net().AddRequestHeaders(handle, "Content-Type: text/xml\r\n", kAdd)) {
      RaiseLastError(e);
    }
    if (platform::WinError e = os_.Net().SendRequest(handle, {}, request)) RaiseLastError(e);
    // A fault comes with status 500 and is read like any other answer.
    BoundedBody body(URL, SoapAction);
    ReadResponse(handle, body, 500);
    (void)os_.Net().CloseHandle(handle);
    return std::move(body.bytes);
  } catch (...) {
    if (handle != 0) (void)os_.Net().CloseHandle(handle);
    Disconnect();
    throw;
  }
}

THTTPRIO::THTTPRIO(platform::Platform& os, const PortType& port)
    : os_(os), port_(port), transport_(os) {}

void THTTPRIO::SetURL(std::string_view url) {
  // An empty address is the GET transport's "none yet"; a client is always
  // given its endpoint.
  if (url.empty()) {
    throw Failure("Invalid url '' - only supports 'http' and 'https' schemes");
  }
  transport_.SetURL(url);
}

Value THTTPRIO::Call(std::string_view operation, std::vector<Value> arguments) {
  const Operation* op = port_.Find(operation);
  if (op == nullptr) {
    throw Failure("The port type '" + port_.name + "' has no operation '" +
                  std::string(operation) + "'");
  }
  if (arguments.size() != op->parameters.size()) {
    throw Failure("The operation '" + op->name + "' takes " +
                  std::to_string(op->parameters.size()) + " arguments, not " +
                  std::to_string(arguments.size()));
  }
  platform::Locale& locale = os_.Loc();
  for (Value& a : arguments) RecodeStrings(locale, platform::kCpAcp, platform::kCpUtf8, a);
  const std::string request = BuildRequest(port_, *op, arguments);
  transport_.SoapAction = port_.SoapAction(*op);
  const std::string response = transport_.Execute(request);
  // A call that fails in any way leaves no connection behind; one that
  // succeeds keeps it for the next call.
  try {
    Value result = ReadResponse(response, *op);
    RecodeStrings(locale, platform::kCpUtf8, platform::kCpAcp, result);
    return result;
  } catch (const ERemotableException& fault) {
    transport_.Disconnect();
    throw ERemotableException(Recode(locale, platform::kCpUtf8, platform::kCpAcp, fault.what()),
                              Recode(locale, platform::kCpUtf8, platform::kCpAcp, fault.FaultCode),
                              Recode(locale, platform::kCpUtf8, platform::kCpAcp, fault.FaultActor),
                              Recode(locale, platform::kCpUtf8, platform::kCpAcp, fault.Detail));
  } catch (...) {
    transport_.Disconnect();
    throw;
  }
}

}  // namespace ovsetup::service::soap
