// The simulated machine's Internet client: its text rules, its handles, its
// network, and HTTP(S) against the substitute web service on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host/host_platform.h"
#include "platform/host/http_text.h"
#include "platform/host/network.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/service_process.h"
#include "tests/support/test_machine.h"
#include "tests/support/trickling_server.h"

namespace ovsetup::platform::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The test host name, set by the build; tests route it to loopback ports with Route, since no
// other name resolves.
constexpr const char* kHost = OVSETUP_TEST_SERVICE_HOSTNAME;

// ---------------------------------------------------------------- text rules

TEST(CrackUrlText, ReadsSchemeHostPortAndPathByPosition) {
  // Host and path are checked by offset and length into the URL text, not as copies.
  struct Case {
    std::string url;
    std::int32_t scheme;
    std::uint16_t port;
    std::string host, path;
  };
  // The default port is 80 for http and 21 for ftp, and 0 for gopher, file and unknown schemes. An
  // empty port gives 0, and 99999 is kept modulo 65536 as 34463. User and password are skipped
  // before the host, query and fragment stay in the path, and a newline ends the path. The NUL
  // inside the last URL, built with its length 15, ends it at "x.org" with an empty path.
  const Case cases[] = {
      {"http://service.ovsetup.test/installer_check.txt", kInternetSchemeHttp, 80,
       "service.ovsetup.test", "/installer_check.txt"},
      {"https://h:8443/a/b?x=1#f", kInternetSchemeHttps, 8443, "h", "/a/b?x=1#f"},
      {"HTTP://H/", kInternetSchemeHttp, 80, "H", "/"},
      {"http://h", kInternetSchemeHttp, 80, "h", ""},
      {"http://h?q", kInternetSchemeHttp, 80, "h", "?q"},
      {"http://u:p@h:81/p", kInternetSchemeHttp, 81, "h", "/p"},
      {"http://[::1]:8080/p", kInternetSchemeHttp, 8080, "[::1]", "/p"},
      {"ftp://h/f", kInternetSchemeFtp, 21, "h", "/f"},
      {"foo://h/p", kInternetSchemeUnknown, 0, "h", "/p"},
      {"gopher://h/", kInternetSchemeGopher, 0, "h", "/"},
      {"http:/x", kInternetSchemeHttp, 0, "", "/x"},
      {"http://h:/p", kInternetSchemeHttp, 0, "h", "/p"},
      {"http://h:99999/p", kInternetSchemeHttp, 34463, "h", "/p"},
      {"http://h/p\nrest", kInternetSchemeHttp, 80, "h", "/p"},
      {"file:///C:/x", kInternetSchemeFile, 0, "", "/C:/x"},
      {std::string("http://x.org\0/x", 15), kInternetSchemeHttp, 80, "x.org", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    CrackedUrl parts;
    // ASSERT, because the offsets mean nothing if cracking failed.
    ASSERT_EQ(CrackUrlText(c.url, &parts), kErrorSuccess);
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(c.url.substr(parts.host_offset, parts.host_length), c.host);
    EXPECT_EQ(c.url.substr(parts.path_offset, parts.path_length), c.path);
  }
}

TEST(CrackUrlText, TextWithoutSchemeFailsAndLeavesThePartsAlone) {
  // None has a scheme before its colon: in "/path:x" the colon comes after a slash.
  for (const char* url : {"", "file.txt", "www.example.test", "../x.xml", "/path:x"}) {
    SCOPED_TRACE(url);
    CrackedUrl parts;
    // A marker that the failing call must leave as it was.
    parts.port = 7;
    EXPECT_EQ(CrackUrlText(url, &parts), kErrorInternetUnrecognizedScheme);
    EXPECT_EQ(parts.port, 7);
  }
}

TEST(HttpText, StatusLines) {
  struct Case {
    const char* line;
    bool ok;
    std::uint32_t code;
    const char* reason;
  };
  // The code must be exactly three digits, and the version needs something after "HTTP/". The
  // reason is kept as sent, inner and trailing blanks included, and is empty when missing.
  const Case cases[] = {
      {"HTTP/1.1 200 OK", true, 200, "OK"},
      {"HTTP/1.0 404 Not Found", true, 404, "Not Found"},
      {"HTTP/1.1 304", true, 304, ""},
      {"HTTP/1.1 500 ", true, 500, ""},
      {"HTTP/1.1 299 Odd  spacing ", true, 299, "Odd  spacing "},
      {"HTTP/1.1 20 OK", false, 0, ""},
      {"HTTP/1.1 2000 OK", false, 0, ""},
      {"HTTP/x 200 OK", false, 0, ""},
      {"HTTP/ 200 OK", false, 0, ""},
      {"FTP/1.1 200 OK", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StatusLine status;
    ASSERT_EQ(ParseStatusLine(c.line, &status), c.ok);
    // Fields are only defined for a line that parsed.
    if (!c.ok) continue;
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.reason, c.reason);
  }
}

TEST(HttpText, AddingRequestHeadersByModifier) {
  using Headers = std::vector<HeaderField>;
  // Renders the headers as "name=value;" in order, so one string shows order, duplicates and
  // removals.
  const auto names = [](const Headers& h) {
    std::string text;
    for (const HeaderField& f : h) text += f.name + "=" + f.value + ";";
    return text;
  };
  struct Case {
    const char* what;
    const char* text;
    std::uint32_t modifiers;
    WinError result;
    const char* after;  // from "A: 1"
  };
  // Each case starts from the single header "A: 1". Replace matches names regardless of case, and
  // replacing with an empty value removes the header. Replace alone fails on a missing name, but
  // Replace with Add adds it. Coalescing appends with ", " or "; ", and values are trimmed ("  3 "
  // becomes "3"). Lines may end with CRLF, LF or nothing, and one bad line rejects the whole text,
  // so the "B: 2" before it is not added either.
  const Case cases[] = {
      {"add one more", "A: 2\r\n", kHttpAddreqFlagAdd, kErrorSuccess, "A=1;A=2;"},
      {"no modifier adds", "B: 2\r\n", 0, kErrorSuccess, "A=1;B=2;"},
      {"replace, other case", "a: 2\r\n", kHttpAddreqFlagReplace, kErrorSuccess, "A=2;"},
      {"replace with nothing removes", "A:\r\n", kHttpAddreqFlagReplace, kErrorSuccess, ""},
      {"replace a missing one", "B: 2\r\n", kHttpAddreqFlagReplace, kErrorHttpHeaderNotFound,
       "A=1;"},
      {"add or replace a missing one", "B: 2\r\n", kHttpAddreqFlagAdd | kHttpAddreqFlagReplace,
       kErrorSuccess, "A=1;B=2;"},
      {"add if new, there", "A: 2\r\n", kHttpAddreqFlagAddIfNew, kErrorHttpHeaderAlreadyExists,
       "A=1;"},
      {"add if new", "B: 2", kHttpAddreqFlagAddIfNew, kErrorSuccess, "A=1;B=2;"},
      {"coalesce", "A: 2\n", kHttpAddreqFlagCoalesceWithComma, kErrorSuccess, "A=1, 2;"},
      {"coalesce with semicolon", "A: 2\n", kHttpAddreqFlagCoalesceWithSemicolon, kErrorSuccess,
       "A=1; 2;"},
      {"two lines", "B: 2\r\nC:  3 \r\n", kHttpAddreqFlagAdd, kErrorSuccess, "A=1;B=2;C=3;"},
      {"a line that is no header: nothing added", "B: 2\r\nno colon\r\n", kHttpAddreqFlagAdd,
       kErrorHttpInvalidHeader, "A=1;"},
      {"a name with a blank", "B C: 2\r\n", kHttpAddreqFlagAdd, kErrorHttpInvalidHeader, "A=1;"},
      {"no line at all", "\r\n", kHttpAddreqFlagAdd, kErrorHttpInvalidHeader, "A=1;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh for each case, so one case's edits cannot reach the next.
    Headers headers = {{"A", "1"}};
    EXPECT_EQ(AddRequestHeaderLines(&headers, c.text, c.modifiers), c.result);
    EXPECT_EQ(names(headers), c.after);
  }
}

TEST(HttpText, EveryWinInetErrorHasItsMessageTableText) {
  // Codes without a text are skipped. Each text must be one line: its first CRLF is its last two
  // characters.
  for (WinError code = 12001; code <= 12175; ++code) {
    const std::string text = WinInetMessageText(code);
    if (text.empty()) continue;
    SCOPED_TRACE(code);
    EXPECT_TRUE(text.ends_with("\r\n"));
    EXPECT_EQ(text.find("\r\n"), text.size() - 2);
  }
  for (WinError code : {kErrorInternetTimeout, kErrorInternetNameNotResolved,
                        kErrorInternetCannotConnect, kErrorInternetConnectionAborted,
                        kErrorInternetConnectionReset, kErrorInternetSecCertDateInvalid,
                        kErrorInternetSecCertCnInvalid, kErrorInternetInvalidCa,
                        kErrorInternetSecurityChannelError, kErrorHttpInvalidServerResponse,
                        kErrorHttpHeaderNotFound, kErrorInternetHttpsToHttpOnRedir}) {
    // The client returns these codes, so each must have text.
    EXPECT_FALSE(WinInetMessageText(code).empty()) << code;
  }
  EXPECT_EQ(WinInetMessageText(kErrorInternetCannotConnect),
            "A connection with the server could not be established\r\n");
  EXPECT_EQ(WinInetMessageText(kErrorInternetTimeout), "The operation timed out\r\n");
  // Not WinINet's: FormatMessage from the module alone has no text for it.
  EXPECT_EQ(WinInetMessageText(kErrorFileNotFound), "");
}

// ------------------------------------------------------------ machine members

TEST(MachineNetwork, ReadsRoutesAndRefusesWhatCouldLeaveLoopback) {
  struct Case {
    const char* document;
    bool ok;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({})", true, ""},
      {R"({"network": {"offline": true}, "trusted_roots": []})", true, ""},
      {R"({"network": {"routes": [{"host": "a.test", "port": 443, "to": "127.0.0.1:40124"},
                                  {"host": "b.test", "port": 80, "to": "[::1]:8080"}]}})",
       true, ""},
      {R"({"network": []})", false, "\"network\" is not an object"},
      {R"({"network": {"offline": "no"}})", false, "offline"},
      {R"({"network": {"routes": [{"host": "a.test", "port": 443, "to": "10.0.0.1:443"}]}})",
       false, "loopback"},
      {R"({"network": {"routes": [{"host": "a.test", "port": 443, "to": "localhost:443"}]}})",
       false, "loopback"},
      {R"({"network": {"routes": [{"host": "a.test", "port": 443, "to": "127.0.0.1:0"}]}})",
       false, "loopback"},
      {R"({"network": {"routes": [{"host": "a.test", "port": 0, "to": "127.0.0.1:1"}]}})", false,
       "\"port\""},
      {R"({"network": {"routes": [{"port": 1, "to": "127.0.0.1:1"}]}})", false, "\"host\""},
      {R"({"trusted_roots": "PEM"})", false, "trusted_roots"},
      {R"({"trusted_roots": [1]})", false, "trusted_roots"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    MachineNetwork network;
    std::string error;
    EXPECT_EQ(ReadMachineNetwork(json::parse(c.document), &network, &error), c.ok);
    // For a case that reads, error_part is "", which find locates at position 0, so the check
    // holds whatever error says.
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
}

TEST(MachineNetwork, OnlyRoutesAndLoopbackAddressesResolve) {
  MachineNetwork network;
  // The host is stored in mixed case to show that lookups ignore case.
  network.routes.push_back({"Service.Test", 443, "127.0.0.1", 40124});
  struct Case {
    const char* host;
    std::uint16_t port;
    bool resolves;
    const char* address;
    std::uint16_t to_port;
  };
  const Case cases[] = {
      {"service.test", 443, true, "127.0.0.1", 40124},
      {"service.test", 80, false, "", 0},
      {"other.test", 443, false, "", 0},
      {"localhost", 80, false, "", 0},
      {"127.0.0.1", 81, true, "127.0.0.1", 81},
      {"127.1.2.3", 81, true, "127.1.2.3", 81},
      {"[::1]", 82, true, "::1", 82},
      {"10.0.0.1", 80, false, "", 0},
      {"127.0.0.256", 80, false, "", 0},
      {"127.0.0", 80, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const auto to = Resolve(network, c.host, c.port);
    ASSERT_EQ(to.has_value(), c.resolves);
    if (!to) continue;
    EXPECT_EQ(to->address, c.address);
    EXPECT_EQ(to->port, c.to_port);
  }
}

// -------------------------------------------------------------- the client

// An Internet client on a machine in memory.
class InternetTest : public ::testing::Test {
 protected:
  // Each test gets a fresh in-memory machine reporting Windows NT 10.0, and a recording platform
  // over it.
  InternetTest() : os_(testing::MakeMachine(kVerPlatformWin32Nt, 10, 0)) {}

  Internet& net() { return os_.os().Net(); }
  // Tests edit this machine's document during a test, and later network calls read the edits, as
  // taking the machine offline shows.
  Machine& machine() { return os_.machine(); }

  // EXPECT, not ASSERT, so a failure is recorded and the handle comes back as 0, which later calls
  // refuse.
  InternetHandle Session() {
    InternetHandle h = 0;
    EXPECT_EQ(net().Open("ovsetup test", kInternetOpenTypePreconfig, 0, &h), kErrorSuccess);
    return h;
  }
  // Connecting touches no network: unroutable hosts and closed ports still get a handle, and their
  // errors come from SendRequest.
  InternetHandle Connection(InternetHandle session, const std::string& host,
                            std::uint16_t port) {
    InternetHandle h = 0;
    EXPECT_EQ(net().Connect(session, host, port, "", "", kInternetServiceHttp, 0, 0, &h),
              kErrorSuccess);
    return h;
  }
  InternetHandle Request(InternetHandle connection, const std::string& path,
                         std::uint32_t flags = 0, const std::string& verb = "GET") {
    InternetHandle h = 0;
    EXPECT_EQ(net().OpenRequest(connection, verb, path, {"*/*"}, flags, 0, &h), kErrorSuccess);
    return h;
  }

  // The whole body, read in chunks of `chunk`, and the error that ended it.
  WinError ReadAll(InternetHandle request, std::string* body, std::uint32_t chunk = 4096) {
    std::vector<char> buffer(chunk);
    while (true) {
      std::uint32_t read = 0;
      // Returns on the first error; what arrived before it stays in body, which tests check for
      // partial bodies.
      if (WinError e = net().ReadFile(request, buffer.data(), chunk, &read)) return e;
      // A read of zero bytes is the end of the body.
      if (read == 0) return kErrorSuccess;
      body->append(buffer.data(), read);
    }
  }

  std::uint32_t Status(InternetHandle request) {
    // length starts at four bytes, what a number needs, and must come back as four.
    std::uint32_t code = 0, length = sizeof code;
    EXPECT_EQ(net().QueryInfo(request, kHttpQueryStatusCode | kHttpQueryFlagNumber, &code,
                              &length, nullptr),
              kErrorSuccess);
    EXPECT_EQ(length, 4u);
    return code;
  }

  // On success `length` comes back without a terminating NUL, so the string holds exactly the
  // header text; on failure `text` is left alone.
  WinError Text(InternetHandle request, std::uint32_t level, std::string* text) {
    char buffer[4096];
    std::uint32_t length = sizeof buffer;
    const WinError e = net().QueryInfo(request, level, buffer, &length, nullptr);
    if (e == kErrorSuccess) *text = std::string(buffer, length);
    return e;
  }

  void Route(const std::string& host, std::uint16_t port, std::uint16_t to) {
    // operator[] creates "network" and "routes" when missing, so this works on an empty document.
    // Routes are appended, never replaced.
    json& routes = machine().document["network"]["routes"];
    routes.push_back({{"host", host}, {"port", port}, {"to", "127.0.0.1:" + std::to_string(to)}});
  }

  // Owns the machine and the OS whose Net() and EndCall the tests use.
  testing::RecordingPlatform os_;
};

// A loopback port with nothing listening on it.
std::uint16_t ClosedPort() {
  // Binding to port 0 makes the kernel pick a free port; getsockname reads which one, and closing
  // the socket leaves nothing listening there.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST_F(InternetTest, HandlesHaveTypesAndParentsCloseTheirChildren) {
  const InternetHandle session = Session();
  const InternetHandle connection = Connection(session, kHost, 80);
  const InternetHandle request = Request(connection, "/");
  InternetHandle other = 0;
  std::uint32_t read = 0;
  char byte;
  // Each handle type takes only its own kind of parent. A connection is not a session, a session
  // is not a connection, and a connection is not a request.
  EXPECT_EQ(net().Connect(connection, kHost, 80, "", "", kInternetServiceHttp, 0, 0, &other),
            kErrorInternetIncorrectHandleType);
  EXPECT_EQ(net().OpenRequest(session, "GET", "/", {}, 0, 0, &other),
            kErrorInternetIncorrectHandleType);
  EXPECT_EQ(net().SendRequest(connection, "", ""), kErrorInternetIncorrectHandleType);
  // A value never handed out is an invalid handle, not a handle of the wrong type.
  EXPECT_EQ(net().ReadFile(0x12345, &byte, 1, &read), kErrorInvalidHandle);
  // Nothing is sent yet: no response to query or read.
  EXPECT_EQ(net().ReadFile(request, &byte, 1, &read), kErrorInternetIncorrectHandleState);

  // Closing the session also closes the connection and request under it, so those handles are
  // refused afterwards.
  EXPECT_EQ(net().CloseHandle(session), kErrorSuccess);
  EXPECT_EQ(net().CloseHandle(request), kErrorInvalidHandle);
  EXPECT_EQ(net().CloseHandle(connection), kErrorInvalidHandle);
  EXPECT_EQ(net().CloseHandle(session), kErrorInvalidHandle);
  // 0 is never a handle.
  EXPECT_EQ(net().CloseHandle(0), kErrorInvalidHandle);
}

TEST_F(InternetTest, TheEndOfACallClosesEverything) {
  const InternetHandle session = Session();
  const InternetHandle connection = Connection(session, kHost, 80);
  std::string error;
  // Ending the call closes every handle still open, parents and children alike.
  ASSERT_TRUE(os_.os().EndCall(&error)) << error;
  EXPECT_EQ(net().CloseHandle(connection), kErrorInvalidHandle);
  EXPECT_EQ(net().CloseHandle(session), kErrorInvalidHandle);
}

TEST_F(InternetTest, OfflineMachineRefusesTheAttemptAndEverySend) {
  // A machine without a "network" member is online.
  EXPECT_EQ(net().AttemptConnect(), kErrorSuccess);
  machine().document["network"] = {{"offline", true}};
  EXPECT_EQ(net().AttemptConnect(), kErrorInternetDisconnected);
  // The route points to port 1, but an offline machine never gets that far.
  Route(kHost, 80, 1);
  const InternetHandle request = Request(Connection(Session(), kHost, 80), "/");
  // Even with a route, an offline machine fails every send.
  EXPECT_EQ(net().SendRequest(request, "", ""), kErrorFileNotFound);
  // A network member that cannot be read is no network at all.
  machine().document["network"] = {{"routes", "all"}};
  EXPECT_EQ(net().AttemptConnect(), kErrorInternetDisconnected);
  // The same request, sent again, now finds no name at all.
  EXPECT_EQ(net().SendRequest(request, "", ""), kErrorInternetNameNotResolved);
}

TEST_F(InternetTest, ConnectingFailsAsWinInetDoes) {
  // A port nothing listens on, used both through a route and directly.
  const std::uint16_t closed = ClosedPort();
  Route(kHost, 80, closed);
  const InternetHandle session = Session();
  struct Case {
    const char* what;
    std::string host;
    std::uint16_t port;
    WinError send;
  };
  // Only routes and loopback literals resolve, so the first four cases fail at name resolution
  // whatever their port. The last two resolve and then fail to connect.
  const Case cases[] = {
      {"a host without a route", "unrouted.ovsetup.test", 80, kErrorInternetNameNotResolved},
      {"a routed host on another port", kHost, 8080, kErrorInternetNameNotResolved},
      {"localhost: no name resolves without a route", "localhost", closed,
       kErrorInternetNameNotResolved},
      {"an address outside the machine", "192.0.2.1", 80, kErrorInternetNameNotResolved},
      {"a route to a closed port", kHost, 80, kErrorInternetCannotConnect},
      {"a closed loopback port", "127.0.0.1", closed, kErrorInternetCannotConnect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh connection and request for each case, all on the one session.
    const InternetHandle request = Request(Connection(session, c.host, c.port), "/");
    EXPECT_EQ(net().SendRequest(request, "", ""), c.send);
    // Four bytes are enough for a number, so the error can come only from the request's state: a
    // failed send leaves no response.
    std::uint32_t length = 4;
    std::uint32_t code = 0;
    EXPECT_EQ(net().QueryInfo(request, kHttpQueryStatusCode | kHttpQueryFlagNumber, &code,
                              &length, nullptr),
              kErrorInternetIncorrectHandleState);
  }
}

TEST_F(InternetTest, ProxySettingsOfNoHandleAreKeptWithTheMachine) {
  // The key appears only once settings are written.
  ASSERT_FALSE(machine().document.contains("internet_settings"));
  // Handle 0 with an empty connection name addresses the machine's LAN settings. The byte 0xE9 in
  // the URL is stored as U+00E9 in the JSON.
  const std::vector<PerConnectionOption> options = {
      {kInternetPerConnAutoconfigUrl, 0, "http://proxy.test/p\xe9.pac"},
      {kInternetPerConnFlags, kProxyTypeAutoProxyUrl, ""}};
  // Counted once in "option_sets"; the refused call with option 77 below is not counted.
  EXPECT_EQ(net().SetPerConnectionOptions(0, "", options), kErrorSuccess);
  EXPECT_EQ(net().SetOption(0, kInternetOptionSettingsChanged, nullptr), kErrorSuccess);
  EXPECT_EQ(net().SetOption(0, kInternetOptionRefresh, nullptr), kErrorSuccess);
  EXPECT_EQ(net().SetPerConnectionOptions(0, "", {{77, 0, ""}}), kErrorInvalidParameter);
  EXPECT_EQ(net().SetOption(0, 12345, nullptr), kErrorInternetInvalidOption);
  // The expected flags value 4 is what the platform stores for kProxyTypeAutoProxyUrl.
  EXPECT_EQ(machine().document["internet_settings"],
            json::parse(R"({"lan": {"autoconfig_url": "http://proxy.test/p\u00e9.pac",
                                    "flags": 4},
                            "option_sets": 1, "settings_changed": 1, "refreshes": 1})"));
  // The machine is written back with them.
  EXPECT_NE(SerializeMachine(machine(), ".").find("internet_settings"), std::string::npos);
}

// A server of one connection that answers the request with `reply` and
// then closes, with a reset (RST) instead of a close when told so.
class ScriptedServer {
 public:
  // Listens before the thread starts, so port() is valid as soon as the constructor returns.
  ScriptedServer(std::string reply, bool reset) {
    listener_ = testing::ListenOnLoopback(1, &port_);
    // The reply is moved into the thread, which outlives this constructor.
    thread_ = std::thread([this, reply = std::move(reply), reset] {
      pollfd p{listener_, POLLIN, 0};
      // Waits at most 10 s for the client, so the destructor's join cannot hang on a test that
      // never connects.
      if (::poll(&p, 1, 10000) <= 0) return;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      // Reads only the request head, up to the blank line; any body after it is left unread.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      // An empty reply means closing without any answer.
      if (!reply.empty()) {
        const ssize_t sent = ::write(client, reply.data(), reply.size());
        (void)sent;  // a short reply is one more way to misbehave
      }
      if (reset) {
        // Let the reply arrive first: a reset drops what is unread.
        ::usleep(100'000);
        // SO_LINGER switched on with a zero timeout makes close() abort the connection with a
        // reset instead of a normal close.
        linger hard{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      ::close(client);
    });
  }
  ~ScriptedServer() {
    // Joins before closing the listener that the thread polls.
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(InternetTest, ServersThatMisbehaveGiveWinInetsErrors) {
  // The head promises 100000 bytes, but the cases send 1000, so the body always ends early.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
  struct Case {
    const char* what;
    std::string reply;
    bool reset;
    WinError send;
    WinError read;
  };
  // The send fails when the head is bad or missing, and a reset before any head counts as a reset,
  // not an invalid response. Once the head has arrived, an early close in the body is an aborted
  // connection and a reset is a reset.
  const Case cases[] = {
      {"no HTTP answer", "garbage\r\n\r\n", false, kErrorHttpInvalidServerResponse, 0},
      {"closed without an answer", "", false, kErrorHttpInvalidServerResponse, 0},
      {"reset without an answer", "", true, kErrorInternetConnectionReset, 0},
      {"closed in the body", head + std::string(1000, 'x'), false, kErrorSuccess,
       kErrorInternetConnectionAborted},
      {"reset in the body", head + std::string(1000, 'x'), true, kErrorSuccess,
       kErrorInternetConnectionReset},
  };
  const InternetHandle session = Session();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One server per case, because each serves a single connection.
    ScriptedServer server(c.reply, c.reset);
    const InternetHandle request = Request(Connection(session, "127.0.0.1", server.port()), "/");
    ASSERT_EQ(net().SendRequest(request, "", ""), c.send);
    if (c.send != kErrorSuccess) continue;
    std::string body;
    EXPECT_EQ(ReadAll(request, &body), c.read);
    // Both early-ending bodies deliver all 1000 bytes sent before the error.
    EXPECT_EQ(body.size(), 1000u);
  }
}

// A request's own bounds end what the time-outs let go on: an answer
// trickled a byte at a time, whose every wait is short, ends at the
// deadline; a server that goes quiet ends at the silence bound, well before
// a receive time-out of an hour. Without them the same answers come whole.
TEST_F(InternetTest, ARequestsOwnBoundsEndATrickleAndASilence) {
  using Mode = testing::TricklingServer::Mode;
  // total_ms and silence_ms go to SetRequestLimits, where 0 means no bound.
  struct Case {
    const char* what;
    Mode mode;
    std::uint32_t total_ms, silence_ms;
    WinError send, read;
    std::size_t body;  // bytes of it read whole (when the read succeeds)
  };
  // The body is 30 bytes of 'x'. Paced 40 ms apart, they take about 1.2 s, past a 600 ms deadline,
  // while no single pause comes near a 2000 ms silence bound. A trickled or silent head fails the
  // send itself.
  const Case cases[] = {
      {"trickled body, deadline", Mode::kTrickleBody, 600, 0, kErrorSuccess,
       kErrorInternetTimeout, 0},
      {"trickled body, a silence bound longer than each pause", Mode::kTrickleBody, 0, 2000,
       kErrorSuccess, kErrorSuccess, 30},
      {"trickled head, deadline", Mode::kTrickleHead, 600, 0, kErrorInternetTimeout, 0, 0},
      {"quiet after the head, silence", Mode::kSilentAfterHead, 0, 300, kErrorSuccess,
       kErrorInternetTimeout, 0},
      {"quiet from the start, silence", Mode::kSilent, 0, 300, kErrorInternetTimeout, 0, 0},
      {"quiet from the start, deadline", Mode::kSilent, 500, 0, kErrorInternetTimeout, 0, 0},
      {"no bounds", Mode::kTrickleBody, 0, 0, kErrorSuccess, kErrorSuccess, 30},
  };
  const InternetHandle session = Session();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TricklingServer server(c.mode, std::chrono::milliseconds(40), 30);
    const InternetHandle request = Request(Connection(session, "127.0.0.1", server.port()), "/");
    // Limits are set before the send they bound.
    ASSERT_EQ(net().SetRequestLimits(request, c.total_ms, c.silence_ms), kErrorSuccess);
    ASSERT_EQ(net().SendRequest(request, "", ""), c.send);
    if (c.send != kErrorSuccess) {
      // Every later call on the request fails alike.
      char byte;
      std::uint32_t read = 0;
      EXPECT_NE(net().ReadFile(request, &byte, 1, &read), kErrorSuccess);
      continue;
    }
    std::string body;
    EXPECT_EQ(ReadAll(request, &body), c.read);
    if (c.read == kErrorSuccess) {
      EXPECT_EQ(body, std::string(c.body, 'x'));
    } else {
      EXPECT_LT(body.size(), 30u) << "ended before the whole body came";
      std::uint32_t available = 0;
      // Asked after the failure, to show that a later query reports the same error instead of
      // resuming.
      EXPECT_EQ(net().QueryDataAvailable(request, &available), c.read) << "and stays ended";
    }
    // A request that timed out can still be closed.
    EXPECT_EQ(net().CloseHandle(request), kErrorSuccess);
  }
  // Limits belong to requests only; a session is the wrong type.
  EXPECT_EQ(net().SetRequestLimits(session, 1000, 0), kErrorInternetIncorrectHandleType);
}

// ---------------------------------------------------- against the service

// Counts the TCP connections it relays to `to`, so that a test sees whether
// requests shared one.
class CountingRelay {
 public:
  // Listens before the thread starts, so port() is usable at once.
  explicit CountingRelay(std::uint16_t to) : to_(to) {
    listener_ = testing::ListenOnLoopback(8, &port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~CountingRelay() {
    // Run and every pipe poll in 50 ms steps and check stop_, so the join returns soon after this.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  // Counted when a connection is accepted, before any data is relayed.
  int accepted() const { return accepted_; }

 private:
  void Run() {
    std::vector<std::thread> pipes;
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The 50 ms timeout brings the loop back to stop_ regularly.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      ++accepted_;
      // One thread per connection, so several can be relayed at once; all are joined when Run
      // ends.
      pipes.emplace_back([this, client] { Pipe(client); });
    }
    for (std::thread& t : pipes) t.join();
  }
  // Copies bytes both ways between the client and loopback port to_ until either side ends or
  // errors or a write falls short, then closes both.
  void Pipe(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(to_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      char buffer[16384];
      bool open = true;
      while (open && !stop_) {
        if (::poll(fds, 2, 50) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
          // POLLHUP and POLLERR are read too, so a closed side reads 0 and ends the pipe.
          if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
          // A short write also ends the pipe.
          open = n > 0 && ::write(fds[1 - i].fd, buffer, static_cast<std::size_t>(n)) == n;
        }
      }
    }
    ::close(server);
    ::close(client);
  }

  std::uint16_t to_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  // Atomic because the test thread, Run and the pipe threads all touch it.
  std::atomic<bool> stop_{false};
  // Read by the test thread while Run increments it.
  std::atomic<int> accepted_{0};
};

class ServiceTest : public InternetTest {
 protected:
  void SetUp() override {
#if !defined(OVSETUP_SERVICE_EXE)
    // When SetUp skips, the test body never runs, but TearDown still does, with dir_ empty.
    GTEST_SKIP() << "ovsetup-service is not part of this build";
#endif
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep the folders of parallel runs and of different tests apart.
    dir_ = fs::temp_directory_path() / ("ovsetup-internet-" + std::to_string(::getpid()) + "-" +
                                        info->name());
    // Clears whatever an earlier run with the same name left.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "state");
    fs::create_directories(dir_ / "files");
  }
  void TearDown() override {
    service_.Stop();
    // dir_ is still empty when SetUp skipped, so nothing is removed then.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Starts the service with `cert` ("good", "wrong-name", "expired") for
  // HTTPS, routes the test host's ports 80 and 443 to it, and trusts the
  // test CA unless told not to.
  void StartService(std::vector<std::string> faults = {}, const std::string& cert = "good",
                    bool trust_test_ca = true) {
#if defined(OVSETUP_SERVICE_EXE)
    const fs::path certs = OVSETUP_TEST_CERTS_DIR;
    testing::ServiceOptions options;
    // The certificate and key files are picked by name from the test certificate folder.
    options.cert = certs / (cert + ".pem");
    options.key = certs / (cert + ".key");
    options.files = dir_ / "files";
    // Each fault string names a path and its settings, as in "/slow.txt:delay=3000".
    options.faults = std::move(faults);
    std::string error;
    ASSERT_TRUE(service_.Start(OVSETUP_SERVICE_EXE, dir_ / "state", options, &error)) << error;
    Route(kHost, 80, service_.http_port());
    Route(kHost, 443, service_.https_port());
    if (trust_test_ca) {
      // The CA file becomes the only trusted root, replacing any earlier list.
      std::ifstream in(certs / "ca.pem");
      machine().document["trusted_roots"] =
          json::array({std::string(std::istreambuf_iterator<char>(in), {})});
    }
#else
    (void)faults, (void)cert, (void)trust_test_ca;
#endif
  }

  // The request log's entries.
  json Log() { return json::parse(service_.RequestLog())["requests"]; }

  // The per-test scratch folder, holding the service's state and the files it serves.
  fs::path dir_;
  testing::ServiceProcess service_;
};

TEST_F(ServiceTest, GetAnswersWithStatusHeadersAndBody) {
  StartService();
  // The same request over plain HTTP, then over HTTPS, on the default ports.
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "https" : "http");
    const InternetHandle connection =
        Connection(Session(), kHost, secure ? kInternetDefaultHttpsPort : kInternetDefaultHttpPort);
    const InternetHandle request = Request(
        connection, "/installer_check.txt",
        kInternetFlagNoCacheWrite | (secure ? kInternetFlagSecure : 0));
    ASSERT_EQ(net().SendRequest(request, "", ""), kErrorSuccess);
    EXPECT_EQ(Status(request), 200u);
    std::string text;
    EXPECT_EQ(Text(request, kHttpQueryStatusText, &text), kErrorSuccess);
    EXPECT_EQ(text, "OK");
    EXPECT_EQ(Text(request, kHttpQueryContentLength, &text), kErrorSuccess);
    // "hello" is 5 bytes.
    EXPECT_EQ(text, "5");
    EXPECT_EQ(Text(request, kHttpQueryLastModified, &text), kErrorSuccess);
    EXPECT_TRUE(text.ends_with(" GMT")) << text;
    EXPECT_EQ(Text(request, kHttpQueryLocation, &text), kErrorHttpHeaderNotFound);
    EXPECT_EQ(Text(request, kHttpQueryRawHeadersCrlf, &text), kErrorSuccess);
    EXPECT_TRUE(text.starts_with("HTTP/1.1 200 OK\r\n")) << text;
    EXPECT_TRUE(text.ends_with("\r\n\r\n")) << text;
    EXPECT_NE(text.find("\r\nContent-Length: 5\r\n"), std::string::npos) << text;
    std::uint32_t available = 0;
    EXPECT_EQ(net().QueryDataAvailable(request, &available), kErrorSuccess);
    EXPECT_GT(available, 0u);
    std::string body;
    // With chunks of 2, the body comes in reads of 2, 2 and 1 bytes, then the zero-byte read that
    // ends it.
    EXPECT_EQ(ReadAll(request, &body, 2), kErrorSuccess);
    EXPECT_EQ(body, "hello");
    // At the end nothing is available, and that is still success.
    EXPECT_EQ(net().QueryDataAvailable(request, &available), kErrorSuccess);
    EXPECT_EQ(available, 0u);
  }
  const json log = Log();
  // One entry per request, in order, the plain one first.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["scheme"], "http");
  EXPECT_EQ(log[1]["scheme"], "https");
  // The agent string that Session gave to Open.
  EXPECT_EQ(log[1]["user_agent"], "ovsetup test");
  EXPECT_EQ(log[1]["host"], kHost);
}

TEST_F(ServiceTest, QueryInfoBufferSizes) {
  StartService();
  const InternetHandle request = Request(Connection(Session(), kHost, 80), "/installer_check.txt");
  ASSERT_EQ(net().SendRequest(request, "", ""), kErrorSuccess);
  // Text: too small gives the size with the NUL; success the length without.
  char buffer[8] = {};
  std::uint32_t length = 2;
  EXPECT_EQ(net().QueryInfo(request, kHttpQueryStatusText, buffer, &length, nullptr),
            kErrorInsufficientBuffer);
  // "OK" plus its NUL is 3 bytes.
  EXPECT_EQ(length, 3u);
  // A null buffer only asks for the size.
  EXPECT_EQ(net().QueryInfo(request, kHttpQueryStatusText, nullptr, &length, nullptr),
            kErrorInsufficientBuffer);
  EXPECT_EQ(length, 3u);
  // length is now 3, which is enough.
  EXPECT_EQ(net().QueryInfo(request, kHttpQueryStatusText, buffer, &length, nullptr),
            kErrorSuccess);
  EXPECT_EQ(length, 2u);
  EXPECT_STREQ(buffer, "OK");
  // A number needs four bytes.
  std::uint32_t number = 0;
  length = 2;
  EXPECT_EQ(net().QueryInfo(request, kHttpQueryContentLength | kHttpQueryFlagNumber, &number,
                            &length, nullptr),
            kErrorInsufficientBuffer);
  EXPECT_EQ(length, 4u);
  // The length of 4 left by the refusal is enough now.
  EXPECT_EQ(net().QueryInfo(request, kHttpQueryContentLength | kHttpQueryFlagNumber, &number,
                            &length, nullptr),
            kErrorSuccess);
  EXPECT_EQ(number, 5u);
  // The index walks the headers of one name.
  std::uint32_t index = 0;
  length = sizeof buffer;
  EXPECT_EQ(net().QueryInfo(request, kHttpQueryContentLength, buffer, &length, &index),
            kErrorSuccess);
  // After the first match, the index points past it, at 1.
  EXPECT_EQ(index, 1u);
  length = sizeof buffer;
  // The response has only one Content-Length, so index 1 finds nothing.
  EXPECT_EQ(net().QueryInfo(request, kHttpQueryContentLength, buffer, &length, &index),
            kErrorHttpHeaderNotFound);
}

TEST_F(ServiceTest, IfModifiedSinceGetsNotModifiedAndErrorsKeepTheirText) {
  // Written before the service starts, so it is among the files served.
  std::ofstream(dir_ / "files" / "module.dll") << "module";
  StartService();
  const InternetHandle connection = Connection(Session(), kHost, 80);
  const InternetHandle fresh = Request(connection, "/module.dll");
  // The date lies far ahead, so the file cannot have changed since. Add with Replace sets the
  // header whether one exists or not.
  ASSERT_EQ(net().AddRequestHeaders(fresh, "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n",
                                    kHttpAddreqFlagAdd | kHttpAddreqFlagReplace),
            kErrorSuccess);
  ASSERT_EQ(net().SendRequest(fresh, "", ""), kErrorSuccess);
  EXPECT_EQ(Status(fresh), 304u);
  std::string text, body;
  EXPECT_EQ(Text(fresh, kHttpQueryStatusText, &text), kErrorSuccess);
  EXPECT_EQ(text, "Not Modified");
  EXPECT_EQ(ReadAll(fresh, &body), kErrorSuccess);
  // A 304 has no body.
  EXPECT_EQ(body, "");

  const InternetHandle missing = Request(connection, "/none.dll");
  ASSERT_EQ(net().SendRequest(missing, "", ""), kErrorSuccess);
  EXPECT_EQ(Status(missing), 404u);
  EXPECT_EQ(Text(missing, kHttpQueryStatusText, &text), kErrorSuccess);
  EXPECT_EQ(text, "Not Found");

  const json log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["if_modified_since"], "Fri, 01 Jan 2100 00:00:00 GMT");
  // Only the first request carried the header, so the second has none (null).
  EXPECT_EQ(log[1]["if_modified_since"], nullptr);
}

TEST_F(ServiceTest, RequestsOnOneConnectionHandleShareOneConnection) {
  StartService();
  // The relay sits between the client and the service's HTTPS port so it can count TCP
  // connections.
  CountingRelay relay(service_.https_port());
  // Replaces every route with the one to the relay, so traffic to port 443 passes through it.
  machine().document["network"]["routes"] = json::array(
      {{{"host", kHost}, {"port", 443}, {"to", "127.0.0.1:" + std::to_string(relay.port())}}});
  const InternetHandle session = Session();
  const auto fetch = [&](InternetHandle connection) {
    const InternetHandle request = Request(connection, "/installer_check.txt", kInternetFlagSecure);
    std::string body;
    EXPECT_EQ(net().SendRequest(request, "", ""), kErrorSuccess);
    EXPECT_EQ(ReadAll(request, &body), kErrorSuccess);
    EXPECT_EQ(body, "hello");
    // Each request is closed before the next, so the next one on the same connection handle can
    // reuse the connection.
    EXPECT_EQ(net().CloseHandle(request), kErrorSuccess);
  };
  const InternetHandle first = Connection(session, kHost, 443);
  fetch(first);
  fetch(first);
  fetch(first);
  // Three requests on one connection handle took one TCP connection.
  EXPECT_EQ(relay.accepted(), 1);
  // Another connection handle makes a connection of its own.
  fetch(Connection(session, kHost, 443));
  EXPECT_EQ(relay.accepted(), 2);
}

// Peak resident memory since the last reset, in bytes.
long PeakResident() {
  // VmHWM is the peak resident set in kB; stol skips the blanks before the number, which is then
  // scaled to bytes. Returns -1 if the line is missing.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) * 1024;
  }
  return -1;
}

TEST_F(ServiceTest, ALargeBodyStreamsThroughBoundedMemory) {
  // 128 << 20 is 134217728 bytes, 128 MiB.
  constexpr std::uint64_t kSize = std::uint64_t{128} << 20;
  // The fault sets the size of /large.bin.
  StartService({"/large.bin:size=" + std::to_string(kSize)});
  const InternetHandle request =
      Request(Connection(Session(), kHost, 443), "/large.bin", kInternetFlagSecure);
  ASSERT_EQ(net().SendRequest(request, "", ""), kErrorSuccess);
  // Resets the peak to what is resident now.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = PeakResident();
  std::uint64_t total = 0;
  // Reads of up to 64 KiB (65536 bytes).
  std::vector<char> buffer(64 << 10);
  while (true) {
    std::uint32_t available = 0;
    ASSERT_EQ(net().QueryDataAvailable(request, &available), kErrorSuccess);
    // A zero from QueryDataAvailable is the end of the body.
    if (available == 0) break;
    std::uint32_t read = 0;
    ASSERT_EQ(net().ReadFile(request, buffer.data(),
                             std::min<std::uint32_t>(available, buffer.size()), &read),
              kErrorSuccess);
    ASSERT_GT(read, 0u);
    total += read;
  }
  EXPECT_EQ(total, kSize);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed blocks resident (its quarantine), so the
  // peak says nothing of what the client holds.
  (void)before;
#else
  const long growth = PeakResident() - before;
  // Under 16 MiB of growth for a 128 MiB body, an eighth of it.
  EXPECT_LT(growth, 16l << 20) << "the body was held, not streamed";
#endif
}

TEST_F(ServiceTest, TheReceiveTimeOutBoundsTheWaitForTheServer) {
  // /slow.txt answers after 3000 ms and /late.txt after 400 ms.
  StartService({"/slow.txt:delay=3000", "/late.txt:delay=400"});
  const InternetHandle session = Session();
  const InternetHandle connection = Connection(session, kHost, 80);
  const std::uint32_t short_wait = 300;
  // The option is set on the connection handle and governs requests opened under it.
  ASSERT_EQ(net().SetOption(connection, kInternetOptionControlReceiveTimeout, &short_wait),
            kErrorSuccess);
  // 300 ms is far short of the 3000 ms delay.
  EXPECT_EQ(net().SendRequest(Request(connection, "/slow.txt"), "", ""), kErrorInternetTimeout);
  // 0 is no limit.
  const InternetHandle patient = Connection(session, kHost, 80);
  const std::uint32_t no_limit = 0;
  ASSERT_EQ(net().SetOption(patient, kInternetOptionControlReceiveTimeout, &no_limit),
            kErrorSuccess);
  // A 400 ms delay that a 300 ms limit would refuse.
  const InternetHandle late = Request(patient, "/late.txt");
  EXPECT_EQ(net().SendRequest(late, "", ""), kErrorSuccess);
  // 404 is the answer expected here; what matters is that it came after the wait instead of a
  // time-out.
  EXPECT_EQ(Status(late), 404u);
}

TEST_F(ServiceTest, ACertificateThatFailsItsChecksFailsTheRequest) {
  struct Case {
    const char* cert;
    bool trusted;
    WinError send;
  };
  const Case cases[] = {
      {"good", true, kErrorSuccess},
      {"good", false, kErrorInternetInvalidCa},
      {"wrong-name", true, kErrorInternetSecCertCnInvalid},
      {"expired", true, kErrorInternetSecCertDateInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + (c.trusted ? "" : ", CA not trusted"));
    // The service is restarted for each case with that case's certificate.
    service_.Stop();
    // StartService appends routes and sets roots only when trusting, so the old service's routes
    // and roots are cleared. Without this, stale routes would remain, and the untrusted case would
    // still hold a trusted root.
    machine().document.erase("network");
    machine().document.erase("trusted_roots");
    StartService({}, c.cert, c.trusted);
    const InternetHandle request =
        Request(Connection(Session(), kHost, 443), "/installer_check.txt", kInternetFlagSecure);
    EXPECT_EQ(net().SendRequest(request, "", ""), c.send);
  }
}

TEST_F(ServiceTest, PlainHttpOnTheTlsPortIsASecureChannelError) {
  StartService();
  // A second host name whose port 443 leads to the plain HTTP port, so the TLS handshake meets a
  // server that does not speak TLS.
  Route("plain.ovsetup.test", 443, service_.http_port());
  const InternetHandle request =
      Request(Connection(Session(), "plain.ovsetup.test", 443), "/", kInternetFlagSecure);
  EXPECT_EQ(net().SendRequest(request, "", ""), kErrorInternetSecurityChannelError);
}

TEST_F(ServiceTest, PostSendsItsBodyAndHeaders) {
  StartService();
  const InternetHandle request =
      Request(Connection(Session(), kHost, 443), "/soap/none.php", kInternetFlagSecure, "POST");
  const std::string body(5000, 'x');
  // The extra header travels with the body, and the service records its SOAPAction value with the
  // quotes included.
  ASSERT_EQ(net().SendRequest(request, "SOAPAction: \"urn:a#b\"\r\n", body), kErrorSuccess);
  // 404 for the page, yet the request and its body were logged.
  EXPECT_EQ(Status(request), 404u);
  const json log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  // All 5000 bytes reached the service.
  EXPECT_EQ(log[0]["body_size"], body.size());
  EXPECT_EQ(log[0]["soap_action"], "\"urn:a#b\"");
}

TEST_F(ServiceTest, ABodyCutShortIsAnAbortedConnection) {
  // The service sends 70000 of the promised 1000000 bytes and then stops.
  StartService({"/cut.bin:size=1000000,cut=70000"});
  const InternetHandle request = Request(Connection(Session(), kHost, 80), "/cut.bin");
  ASSERT_EQ(net().SendRequest(request, "", ""), kErrorSuccess);
  std::string body;
  EXPECT_EQ(ReadAll(request, &body), kErrorInternetConnectionAborted);
  // The bytes before the cut are still delivered.
  EXPECT_EQ(body.size(), 70000u);
}

TEST_F(ServiceTest, RedirectsAreFollowedAsWinInetFollowsThem) {
  // /moved answers 302 with a relative location; /to-plain answers 301 with an http URL on the
  // same host.
  StartService({"/moved:status=302,location=/installer_check.txt",
                "/to-plain:status=301,location=http://" + std::string(kHost) +
                    "/installer_check.txt"});
  const InternetHandle session = Session();
  const InternetHandle plain = Connection(session, kHost, 80);

  // Redirects are followed by default, so the status and body are those of the target.
  const InternetHandle followed = Request(plain, "/moved");
  ASSERT_EQ(net().SendRequest(followed, "", ""), kErrorSuccess);
  EXPECT_EQ(Status(followed), 200u);
  std::string body;
  EXPECT_EQ(ReadAll(followed, &body), kErrorSuccess);
  EXPECT_EQ(body, "hello");

  // With this flag, the 302 itself is the answer.
  const InternetHandle kept = Request(plain, "/moved", kInternetFlagNoAutoRedirect);
  ASSERT_EQ(net().SendRequest(kept, "", ""), kErrorSuccess);
  EXPECT_EQ(Status(kept), 302u);
  std::string location;
  EXPECT_EQ(Text(kept, kHttpQueryLocation, &location), kErrorSuccess);
  EXPECT_EQ(location, "/installer_check.txt");

  // A POST redirected by 302 goes on as a GET.
  const InternetHandle posted = Request(plain, "/moved", 0, "POST");
  ASSERT_EQ(net().SendRequest(posted, "", "a=1"), kErrorSuccess);
  EXPECT_EQ(Status(posted), 200u);

  // A redirect from HTTPS to HTTP is refused rather than followed.
  const InternetHandle downgraded =
      Request(Connection(session, kHost, 443), "/to-plain", kInternetFlagSecure);
  EXPECT_EQ(net().SendRequest(downgraded, "", ""), kErrorInternetHttpsToHttpOnRedir);

  // The log shows each redirect's second request. A POST answered with 302 goes on as GET, and the
  // refused downgrade has no second request.
  std::vector<std::string> seen;
  for (const json& entry : Log()) {
    seen.push_back(entry["method"].get<std::string>() + " " + entry["path"].get<std::string>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /moved", "GET /installer_check.txt",
                                             "GET /moved", "POST /moved",
                                             "GET /installer_check.txt", "GET /to-plain"}));
}

}  // namespace
}  // namespace ovsetup::platform::host
