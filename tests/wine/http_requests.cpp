// HTTP and HTTPS through the real WinINet (the Win32 backend's Internet
// facility, run under Wine) against the substitute web service on
// loopback: the requests the library makes (a GET of the check file, a
// 404, If-Modified-Since answered 304, a POST with headers and a body),
// the failures it reports (a closed port, a receive time-out, the three
// certificate checks), the option calls, and the connection opened on a
// worker thread awaited with a bound.
//
//   ovsetup_http_requests http=P https=P untrusted=P unknown-issuer=P
//                         wrong-name=P expired=P
//
// Each port is a service on 127.0.0.1: `http` plain, `https` with the good
// certificate (the test CA trusted); `untrusted` presents a certificate with
// the root of a CA nobody trusts, `unknown-issuer` one of that CA alone,
// without its root; `wrong-name` and `expired` are issued by the trusted CA.
// The service serves "/slow" after a delay of seconds, "/posted" with 200
// to a POST, and "/large" as a generated body of kLargeSize bytes.
//
// Where Wine answers otherwise than Windows, a case expects each its own
// number, and says why.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/internet.h"
#include "platform/threads.h"
#include "tests/wine/checks.h"

#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include "platform/win32/win32_platform.h"

namespace {

using namespace ovsetup::platform;
using ovsetup::testing::Checks;

constexpr std::uint32_t kLargeSize = 3 * 1024 * 1024 + 17;
constexpr std::string_view kAgent = "ovsetup-http-requests";

// Wine's ntdll has an export of its own.
bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct Request {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  bool secure = false;
  std::string verb = "GET";
  std::string path = "/installer_check.txt";
  std::string add_headers;   // HttpAddRequestHeadersA, before the send
  std::string send_headers;  // HttpSendRequestA's own
  std::string body;
  std::uint32_t receive_timeout = 0;  // 0: WinINet's default
};

struct Response {
  WinError error = 0;  // the first call that failed
  std::string failed_call;
  std::uint32_t status = 0;
  std::string status_text;
  std::string last_modified;
  std::string body;
};

std::string QueryText(Internet& net, InternetHandle request, std::uint32_t level, WinError* error) {
  char buffer[4096];
  std::uint32_t length = sizeof buffer;
  *error = net.QueryInfo(request, level, buffer, &length, nullptr);
  return *error == kErrorSuccess ? std::string(buffer, length) : std::string();
}

// One request as the library makes it: session, connection, request, send,
// status, body read while data is available; every handle closed after.
Response Fetch(Internet& net, const Request& r) {
  Response out;
  auto fail = [&out](const char* call, WinError error) {
    if (out.error == 0 && error != 0) {
      out.error = error;
      out.failed_call = call;
    }
    return error != 0;
  };
  InternetHandle session = 0, connection = 0, request = 0;
  if (fail("InternetOpen", net.Open(kAgent, kInternetOpenTypePreconfig, 0, &session))) return out;
  if (!fail("InternetConnect", net.Connect(session, r.host, r.port, "", "", kInternetServiceHttp,
                                           0, 0, &connection))) {
    std::uint32_t flags = kInternetFlagNoCacheWrite | kInternetFlagReload;
    if (r.secure) flags |= kInternetFlagSecure;
    if (r.receive_timeout != 0) {
      fail("InternetSetOption",
           net.SetOption(connection, kInternetOptionControlReceiveTimeout, &r.receive_timeout));
    }
    if (out.error == 0 &&
        !fail("HttpOpenRequest",
              net.OpenRequest(connection, r.verb, r.path, {"*/*"}, flags, 0, &request)) &&
        (r.add_headers.empty() ||
         !fail("HttpAddRequestHeaders",
               net.AddRequestHeaders(request, r.add_headers,
                                     kHttpAddreqFlagAdd | kHttpAddreqFlagReplace))) &&
        !fail("HttpSendRequest", net.SendRequest(request, r.send_headers, r.body))) {
      std::uint32_t status = 0, length = sizeof status;
      if (!fail("HttpQueryInfo(status)",
                net.QueryInfo(request, kHttpQueryStatusCode | kHttpQueryFlagNumber, &status,
                              &length, nullptr))) {
        out.status = status;
      }
      WinError error = 0;
      out.status_text = QueryText(net, request, kHttpQueryStatusText, &error);
      fail("HttpQueryInfo(status text)", error);
      out.last_modified = QueryText(net, request, kHttpQueryLastModified, &error);
      std::vector<char> buffer;
      for (;;) {
        std::uint32_t available = 0, read = 0;
        if (fail("InternetQueryDataAvailable", net.QueryDataAvailable(request, &available)) ||
            available == 0) {
          break;
        }
        buffer.resize(available);
        if (fail("InternetReadFile", net.ReadFile(request, buffer.data(), available, &read)) ||
            read == 0) {
          break;
        }
        out.body.append(buffer.data(), read);
      }
    }
  }
  if (request != 0) fail("InternetCloseHandle(request)", net.CloseHandle(request));
  if (connection != 0) fail("InternetCloseHandle(connection)", net.CloseHandle(connection));
  fail("InternetCloseHandle(session)", net.CloseHandle(session));
  return out;
}

std::string Shown(const Response& r) {
  std::string text = "status " + std::to_string(r.status) + " '" + r.status_text + "'";
  if (r.error != 0) text += ", " + r.failed_call + " failed with " + std::to_string(r.error);
  return text;
}

void ExpectStatus(Checks& checks, const std::string& what, const Response& got,
                  std::uint32_t status, const std::string& text) {
  checks.ExpectTrue(what + ": " + std::to_string(status) + " '" + text + "' (got " + Shown(got) +
                        ")",
                    got.error == 0 && got.status == status && got.status_text == text);
}

// The text the library shows for a failure: wininet.dll's, with Windows'
// line break. Wine's wininet.dll has texts for a few of its numbers only
// (of the ones here, none for the untrusted issuer and the revocation
// check), where Windows has one for each.
void ExpectText(Checks& checks, Internet& net, const std::string& what, WinError error) {
  const bool wine_has_none =
      error == kErrorInternetInvalidCa || error == kErrorInternetSecCertRevFailed;
  const std::string text = net.ModuleMessage(error);
  if (UnderWine() && wine_has_none) {
    checks.ExpectTrue(what + ": Wine has no text for " + std::to_string(error) + " (got '" +
                          text + "')",
                      text.empty());
    return;
  }
  checks.ExpectTrue(what + ": a text for " + std::to_string(error) + " ending in CR LF (got '" +
                        text + "')",
                    text.size() > 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
}

void ExpectFailure(Checks& checks, Internet& net, const std::string& what, const Response& got,
                   const char* call, WinError error) {
  checks.Expect(what + " (" + Shown(got) + ")", got.error, error);
  checks.ExpectTrue(what + ": fails in " + call + " (got " + got.failed_call + ")",
                    got.failed_call == call);
  ExpectText(checks, net, what, error);
}

struct Ports {
  std::uint16_t http = 0, https = 0, untrusted = 0, unknown_issuer = 0, wrong_name = 0,
                expired = 0;
};

void Plain(Internet& net, const Ports& ports, Checks& checks) {
  Request check;
  check.port = ports.http;
  const Response hello = Fetch(net, check);
  ExpectStatus(checks, "GET the check file", hello, 200, "OK");
  checks.ExpectTrue("GET the check file: the body is hello (got '" + hello.body + "')",
                    hello.body == "hello");
  checks.ExpectTrue("GET the check file: it has a Last-Modified date",
                    !hello.last_modified.empty());

  // The host name goes through the system's resolver.
  Request named = check;
  named.host = "localhost";
  ExpectStatus(checks, "GET by the name localhost", Fetch(net, named), 200, "OK");

  Request missing = check;
  missing.path = "/no-such-file.txt";
  ExpectStatus(checks, "GET of a missing file", Fetch(net, missing), 404, "Not Found");

  // The service's own date, handed back, is not older than its copy; a
  // date before it is.
  Request cached = check;
  cached.add_headers = "If-Modified-Since: " + hello.last_modified + "\r\n";
  const Response not_modified = Fetch(net, cached);
  ExpectStatus(checks, "If-Modified-Since the file's date", not_modified, 304, "Not Modified");
  checks.ExpectTrue("304: no body", not_modified.body.empty());
  cached.add_headers = "If-Modified-Since: Mon, 01 Jan 1990 00:00:00 GMT\r\n";
  ExpectStatus(checks, "If-Modified-Since an older date", Fetch(net, cached), 200, "OK");

  Request large = check;
  large.path = "/large";
  const Response big = Fetch(net, large);
  ExpectStatus(checks, "GET of a large body", big, 200, "OK");
  checks.ExpectTrue("large body: every byte read (got " + std::to_string(big.body.size()) + ")",
                    big.body.size() == kLargeSize);

  // Its length and the header lines are logged by the service, and
  // checked there by the test's driver.
  Request post = check;
  post.verb = "POST";
  post.path = "/posted";
  post.add_headers = "Content-Type: text/xml; charset=utf-8\r\n";
  post.send_headers = "SOAPAction: \"urn:ovsetup-wine#post\"\r\n";
  post.body = "<posted>" + std::string(1000, 'x') + "</posted>";
  const Response posted = Fetch(net, post);
  ExpectStatus(checks, "POST with a body", posted, 200, "OK");
}

// A port nothing listens on: bound by this process, then let go.
std::uint16_t ClosedPort() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
  std::uint16_t port = 0;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (s != INVALID_SOCKET &&
      ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  if (s != INVALID_SOCKET) ::closesocket(s);
  ::WSACleanup();
  return port;
}

void Failures(Internet& net, const Ports& ports, Checks& checks) {
  Request refused;
  refused.port = ClosedPort();
  if (refused.port == 0) {
    checks.ExpectTrue("a closed port could be found", false);
  } else {
    ExpectFailure(checks, net, "a closed port: cannot connect", Fetch(net, refused),
                  "HttpSendRequest", kErrorInternetCannotConnect);
  }

  // The receive time-out set on the connection reaches its requests: the
  // service answers /slow only seconds later, so a time-out not applied
  // would read its 404. Windows reports the time-out; Wine's WinINet
  // reports the receive that failed as a connection aborted.
  Request slow;
  slow.port = ports.http;
  slow.path = "/slow";
  slow.receive_timeout = 500;
  ExpectFailure(checks, net, "a reply slower than the receive time-out", Fetch(net, slow),
                "HttpSendRequest",
                UnderWine() ? kErrorInternetConnectionAborted : kErrorInternetTimeout);
}

void Certificates(Internet& net, const Ports& ports, Checks& checks) {
  Request good;
  good.host = "localhost";
  good.port = ports.https;
  good.secure = true;
  const Response hello = Fetch(net, good);
  ExpectStatus(checks, "HTTPS with the trusted CA's certificate", hello, 200, "OK");
  checks.ExpectTrue("HTTPS: the body is hello (got '" + hello.body + "')", hello.body == "hello");

  Request missing = good;
  missing.path = "/no-such-file.txt";
  ExpectStatus(checks, "HTTPS: a missing file", Fetch(net, missing), 404, "Not Found");

  // The certificate names 127.0.0.1 as an address entry too. Windows
  // matches an address against those; Wine's WinINet compares names only,
  // so its tests reach the service by the name localhost.
  Request by_address = good;
  by_address.host = "127.0.0.1";
  const Response address = Fetch(net, by_address);
  if (UnderWine()) {
    ExpectFailure(checks, net, "HTTPS by the address the certificate names", address,
                  "HttpSendRequest", kErrorInternetSecCertCnInvalid);
  } else {
    ExpectStatus(checks, "HTTPS by the address the certificate names", address, 200, "OK");
  }

  struct Case {
    const char* what;
    std::uint16_t port;
    WinError error;
  };
  // A chain whose issuer is not found at all is an untrusted issuer to
  // Windows too; Wine's WinINet reports it as a revocation check that
  // failed (it cannot ask an issuer it does not have), and gives the
  // untrusted-issuer number only when the server presents the root.
  const Case cases[] = {
      {"HTTPS: issued by an untrusted CA, its root presented", ports.untrusted,
       kErrorInternetInvalidCa},
      {"HTTPS: issued by an unknown CA", ports.unknown_issuer,
       UnderWine() ? kErrorInternetSecCertRevFailed : kErrorInternetInvalidCa},
      {"HTTPS: issued for another name", ports.wrong_name, kErrorInternetSecCertCnInvalid},
      {"HTTPS: expired", ports.expired, kErrorInternetSecCertDateInvalid},
  };
  for (const Case& c : cases) {
    Request bad = good;
    bad.port = c.port;
    const Response got = Fetch(net, bad);
    ExpectFailure(checks, net, c.what, got, "HttpSendRequest", c.error);
    checks.ExpectTrue(std::string(c.what) + ": no body", got.body.empty());
  }
}

// The option calls with no handle: the process's settings.
void Options(Internet& net, Checks& checks) {
  checks.Expect("settings changed, no buffer",
                net.SetOption(0, kInternetOptionSettingsChanged, nullptr), kErrorSuccess);
  // Wine's WinINet refreshes no process-wide settings: it refuses the
  // option on no handle. (The library does not look at this result.)
  checks.Expect("refresh, no buffer", net.SetOption(0, kInternetOptionRefresh, nullptr),
                UnderWine() ? kErrorInternetIncorrectHandleType : kErrorSuccess);
  const std::uint32_t timeout = 5000;
  checks.Expect("a time-out on no handle",
                net.SetOption(0, kInternetOptionConnectTimeout, &timeout), kErrorSuccess);

  // The LAN connection's proxy settings as the library sets them: an
  // auto-configuration address and the flags. Wine's WinINet takes the
  // list but keeps no auto-configuration address, so what is read back is
  // a proxy server, a text entry beside a number entry in one list.
  const std::string pac = "http://127.0.0.1:9/ovsetup-wine.pac";
  checks.Expect("per-connection options: an auto-configuration address",
                net.SetPerConnectionOptions(
                    0, "",
                    {{kInternetPerConnAutoconfigUrl, 0, pac},
                     {kInternetPerConnFlags, kProxyTypeDirect | kProxyTypeAutoProxyUrl, ""}}),
                kErrorSuccess);
  const std::string proxy = "127.0.0.1:9";
  checks.Expect("per-connection options: a proxy server",
                net.SetPerConnectionOptions(
                    0, "",
                    {{kInternetPerConnProxyServer, 0, proxy},
                     {kInternetPerConnFlags, kProxyTypeDirect | kProxyTypeProxy, ""}}),
                kErrorSuccess);
  INTERNET_PER_CONN_OPTIONA read[2] = {};
  read[0].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
  read[1].dwOption = INTERNET_PER_CONN_FLAGS;
  INTERNET_PER_CONN_OPTION_LISTA list{};
  list.dwSize = sizeof list;
  list.dwOptionCount = 2;
  list.pOptions = read;
  DWORD size = sizeof list;
  const bool queried =
      ::InternetQueryOptionA(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size) != 0;
  checks.ExpectTrue("per-connection options: read back", queried);
  if (queried) {
    const std::string server = read[0].Value.pszValue != nullptr ? read[0].Value.pszValue : "";
    checks.ExpectTrue("per-connection options: the proxy server kept (got '" + server + "')",
                      server == proxy);
    checks.ExpectTrue("per-connection options: the flags kept (got " +
                          std::to_string(read[1].Value.dwValue) + ")",
                      (read[1].Value.dwValue & PROXY_TYPE_PROXY) != 0);
    if (read[0].Value.pszValue != nullptr) ::GlobalFree(read[0].Value.pszValue);
  }
  // Direct again, or every later request of the prefix would go to the
  // proxy address (the requests of the worker's case below show it).
  checks.Expect("per-connection options: direct again",
                net.SetPerConnectionOptions(0, "", {{kInternetPerConnFlags, kProxyTypeDirect, ""}}),
                kErrorSuccess);
  list.dwOptionCount = 1;
  list.pOptions = &read[1];
  size = sizeof list;
  checks.ExpectTrue("per-connection options: direct read back",
                    ::InternetQueryOptionA(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list,
                                           &size) != 0 &&
                        (read[1].Value.dwValue & PROXY_TYPE_PROXY) == 0);
  checks.Expect("settings changed after the proxy change",
                net.SetOption(0, kInternetOptionSettingsChanged, nullptr), kErrorSuccess);
}

// The connection is opened on a worker thread and awaited with a bound, as
// the library opens it; a worker that does not end in time is reported by
// the wait and still ends.
struct ConnectWork {
  Internet* net = nullptr;
  InternetHandle session = 0;
  std::uint16_t port = 0;
  InternetHandle connection = 0;
  WinError error = 0;
  std::uint32_t thread_id = 0;
  Threads* threads = nullptr;
};

void ConnectBody(void* argument) {
  auto* work = static_cast<ConnectWork*>(argument);
  work->thread_id = work->threads->CurrentThreadId();
  work->error = work->net->Connect(work->session, "127.0.0.1", work->port, "", "",
                                   kInternetServiceHttp, 0, 0, &work->connection);
}

void Blocked(void* argument) { ::WaitForSingleObject(static_cast<HANDLE>(argument), INFINITE); }

void Worker(Internet& net, Threads& threads, const Ports& ports, Checks& checks) {
  ConnectWork work;
  work.net = &net;
  work.threads = &threads;
  work.port = ports.http;
  checks.Expect("worker: session", net.Open(kAgent, kInternetOpenTypePreconfig, 0, &work.session),
                kErrorSuccess);
  ThreadHandle thread = 0;
  checks.Expect("worker: started", threads.Start(ConnectBody, &work, &thread), kErrorSuccess);
  checks.Expect("worker: ended within the bound", threads.Wait(thread, 10000), kWaitObject0);
  checks.Expect("worker: closed", threads.Close(thread), kErrorSuccess);
  checks.Expect("worker: connected", work.error, kErrorSuccess);
  checks.ExpectTrue("worker: ran on a thread of its own",
                    work.thread_id != 0 && work.thread_id != threads.CurrentThreadId());
  InternetHandle request = 0;
  if (work.connection != 0 &&
      net.OpenRequest(work.connection, "GET", "/installer_check.txt", {"*/*"},
                      kInternetFlagNoCacheWrite, 0, &request) == kErrorSuccess) {
    checks.Expect("worker's connection: sends from this thread",
                  net.SendRequest(request, "", ""), kErrorSuccess);
    // The status text "OK" needs three bytes with its NUL.
    char small[1];
    std::uint32_t length = sizeof small;
    checks.Expect("status text in one byte: buffer too small",
                  net.QueryInfo(request, kHttpQueryStatusText, small, &length, nullptr),
                  kErrorInsufficientBuffer);
    checks.ExpectTrue("status text in one byte: the size needed (got " + std::to_string(length) +
                          ")",
                      length == 3);
  } else {
    checks.ExpectTrue("worker's connection: a request opens on it", false);
  }
  // Closing the session closes the connection and the request under it.
  checks.Expect("worker: session closed", net.CloseHandle(work.session), kErrorSuccess);

  HANDLE release = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ThreadHandle blocked = 0;
  checks.Expect("blocked worker: started", threads.Start(Blocked, release, &blocked),
                kErrorSuccess);
  checks.Expect("blocked worker: the bounded wait times out", threads.Wait(blocked, 100),
                kWaitTimeout);
  ::SetEvent(release);
  checks.Expect("blocked worker: ends once released", threads.Wait(blocked, kInfinite),
                kWaitObject0);
  checks.Expect("blocked worker: closed", threads.Close(blocked), kErrorSuccess);
  ::CloseHandle(release);
}

bool ParsePorts(int argc, char** argv, Ports* ports) {
  std::map<std::string, std::uint16_t*> names = {{"http", &ports->http},
                                                 {"https", &ports->https},
                                                 {"untrusted", &ports->untrusted},
                                                 {"unknown-issuer", &ports->unknown_issuer},
                                                 {"wrong-name", &ports->wrong_name},
                                                 {"expired", &ports->expired}};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto equals = arg.find('=');
    const auto found = names.find(arg.substr(0, equals));
    if (equals == std::string::npos || found == names.end()) return false;
    const long port = std::strtol(arg.c_str() + equals + 1, nullptr, 10);
    if (port <= 0 || port > 65535) return false;
    *found->second = static_cast<std::uint16_t>(port);
  }
  for (const auto& [name, port] : names) {
    if (*port == 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Ports ports;
  if (!ParsePorts(argc, argv, &ports)) {
    std::fprintf(stderr,
                 "usage: %s http=PORT https=PORT untrusted=PORT unknown-issuer=PORT "
                 "wrong-name=PORT expired=PORT\n",
                 argv[0]);
    return 2;
  }
  ovsetup::platform::win32::Win32Platform os;
  Checks checks;
  Internet& net = os.Net();
  checks.Expect("the system lets a connection be tried", net.AttemptConnect(), kErrorSuccess);
  std::printf("-- plain HTTP\n");
  Plain(net, ports, checks);
  std::printf("-- failures\n");
  Failures(net, ports, checks);
  std::printf("-- certificates\n");
  Certificates(net, ports, checks);
  std::printf("-- options\n");
  Options(net, checks);
  std::printf("-- the connection worker\n");
  Worker(net, os.Thr(), ports, checks);
  return checks.Finish();
}
