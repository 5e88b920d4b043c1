// The GET transport, the downloader and the connection check over an
// Internet facility that answers from a script: the steps a real server
// cannot be made to take on cue. (The same code against the real service
// over loopback is in the download tests.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <thread>

#include "installer/failure.h"
#include "installer/uWise.h"
#include "service/service_exports.h"
#include "service/soap.h"
#include "service/uOVFileDownloader.h"
#include "service/uWinINetGet.h"
#include "tests/support/fault_injection.h"
#include "tests/support/record_builder.h"
#include "tests/support/scratch_drive.h"
#include "tests/support/scripted_internet.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using service::TSimpleHTTPReqResp;

// TestConnectionBody is expected to reach this address. Its host, port 80 and path show up in the
// scripted calls and inside the CONNECTION_ERROR texts below.
constexpr const char* kCheckUrl = "http://service.ovsetup.test/installer_check.txt";

// Runs the step and returns the what() text of any std::exception it throws, or "(no failure)"
// when it returns. A test can then check a failure's text with a single EXPECT_EQ; exceptions not
// derived from std::exception still reach the test.
std::string FailureOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// One row of the connection-check table. It holds the scripted answer, an error injected at the
// attempt-to-connect call or at send (0 for none), the result TestConnectionBody must give and the
// CONNECTION_ERROR text it must leave.
struct TestConnectionCase {
  const char* name;
  ScriptedInternet::Answer answer;
  platform::WinError attempt_error;
  platform::WinError send_error;
  int result;
  const char* connection_error;  // null: not written
};

// The table sets the rule. Result -1 comes only from a body of exactly "hello". A trailing line
// break, another letter case or an empty body gives 0 with CONNECTION_ERROR left unwritten. A bad
// status, an offline machine or a refused send gives 0 and writes the listed text.
TEST(TestConnection, AnswersOnlyAnExactHelloAndTellsEveryFailure) {
  const TestConnectionCase cases[] = {
      {"hello", {200, "OK", "hello"}, 0, 0, -1, nullptr},
      {"hello and a line break", {200, "OK", "hello\r\n"}, 0, 0, 0, nullptr},
      {"Hello", {200, "OK", "Hello"}, 0, 0, 0, nullptr},
      {"empty", {200, "OK", ""}, 0, 0, 0, nullptr},
      {"not found", {404, "Not Found", "gone"}, 0, 0, 0,
       "Not Found (404) - 'http://service.ovsetup.test/installer_check.txt'"},
      {"offline", {200, "OK", "hello"}, platform::kErrorInternetDisconnected, 0, 0,
       "Operation aborted"},
      {"refused", {200, "OK", "hello"}, 0, platform::kErrorInternetCannotConnect, 0,
       "A connection with the server could not be established - "
       "URL:http://service.ovsetup.test/installer_check.txt"},
  };
  // Each case builds its own machine, scripted internet and record, so handles, calls and
  // variables from one case cannot show up in the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPlatform machine(MakeMachine(2, 10, 0));
    ScriptedInternet net;
    net.answers["/installer_check.txt"] = c.answer;
    net.attempt_connect_error = c.attempt_error;
    net.send_error = c.send_error;
    WithInternet os(machine.os(), net);
    installer::ModuleState module;
    RecordBuilder record(64, 1024);
    // The context joins the platform that routes through the scripted internet, the module state
    // and the record, in the form an exported function receives them.
    installer::ExportContext ctx{os, module, record.record()};

    EXPECT_EQ(service::TestConnectionBody(ctx), c.result);
    // CONNECTION_ERROR is read back from the record. An empty string stands for "not written",
    // which is the null in the table.
    const std::string error = installer::GetInstallerVariable(record.record(), "CONNECTION_ERROR");
    EXPECT_EQ(error, c.connection_error == nullptr ? "" : c.connection_error);
    EXPECT_EQ(net.open_handles, 0) << "every handle closed";
    // No case shows a message box: the check reports only through its result and the variable.
    EXPECT_TRUE(machine.boxes.empty());
    // Where the attempt-to-connect step fails, the session calls are not checked. In every other
    // case, including the 404 and the refused send, the agent, port 80, the GET and both 2000 ms
    // time-outs must have been set.
    if (c.attempt_error == 0) {
      EXPECT_TRUE(net.Called("Open Borland HTTP 1.1"));
      EXPECT_TRUE(net.Called("Connect service.ovsetup.test:80"));
      EXPECT_TRUE(net.Called("Request GET /installer_check.txt"));
      EXPECT_TRUE(net.Called("Option 1 5 = 2000")) << "send time-out";
      EXPECT_TRUE(net.Called("Option 1 6 = 2000")) << "receive time-out";
    }
  }
}

// Only "hello" counts, so nothing past its length is read: an endless body
// costs the check six bytes, and one declared longer none at all. Either is
// an answer that is not hello, no failure.
TEST(TestConnection, ReadsNoFurtherThanTheAnswerCouldReach) {
  // most_read is the ceiling on the bytes the scripted internet may hand out for the answer.
  struct Case {
    const char* name;
    ScriptedInternet::Answer answer;
    int result;
    std::uint64_t most_read;
  };
  // The body text is empty, and generated_size makes the server produce 64 << 20 = 67,108,864
  // bytes with no declared length. The next answer is the same body declaring a Content-Length of
  // 10^12, which must not be read at all.
  ScriptedInternet::Answer endless{200, "OK", ""};
  endless.generated_size = std::uint64_t{64} << 20;
  ScriptedInternet::Answer declared{200, "OK", ""};
  declared.generated_size = std::uint64_t{64} << 20;
  declared.content_length = 1'000'000'000'000;
  // "hello" with a matching Content-Length of 5 still gives -1 and costs at most those 5 bytes.
  ScriptedInternet::Answer exact{200, "OK", "hello"};
  exact.content_length = 5;
  const Case cases[] = {
      {"an endless body", endless, 0, 6},
      {"a declared length of 10^12", declared, 0, 0},
      {"hello and more", {200, "OK", "hello, world"}, 0, 6},
      {"hello with its length", exact, -1, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPlatform machine(MakeMachine(2, 10, 0));
    ScriptedInternet net;
    // With 64 KiB chunks a single read could deliver a whole small body. A ceiling of 6 therefore
    // holds only if the check itself asks for no more than six bytes.
    net.chunk = 64 * 1024;
    net.answers["/installer_check.txt"] = c.answer;
    WithInternet os(machine.os(), net);
    installer::ModuleState module;
    RecordBuilder record(64, 1024);
    installer::ExportContext ctx{os, module, record.record()};
    EXPECT_EQ(service::TestConnectionBody(ctx), c.result);
    // None of these answers is a failure, so CONNECTION_ERROR stays empty in all four.
    EXPECT_EQ(installer::GetInstallerVariable(record.record(), "CONNECTION_ERROR"), "");
    EXPECT_LE(net.bytes_read, c.most_read);
    EXPECT_EQ(net.open_handles, 0);
  }
}

// Every request the library makes is given the deadline; a download also
// the silence bound, as its time-outs of 0 would let a host wait for ever.
TEST(RequestBounds, EveryRequestHasTheDeadlineAndADownloadTheSilenceBound) {
  // The deadline as decimal text, used to build the expected "Limits" call strings.
  const std::string deadline = std::to_string(service::RequestDeadlineMs());
  // The deadline is the build's OVSETUP_REQUEST_DEADLINE_MINUTES converted to milliseconds. A
  // setting of 5, for example, gives 5 * 60 * 1000 = 300,000.
  EXPECT_EQ(service::RequestDeadlineMs(), OVSETUP_REQUEST_DEADLINE_MINUTES * 60u * 1000u);
  struct Case {
    const char* name;
    // Each case makes one request through the given platform and ignores its outcome; only the
    // recorded Limits call is compared.
    std::function<void(platform::Platform&)> request;
    // Expected call text: "Limits <deadline> <silence>". The silence is 0 for every request kind
    // except the download.
    std::string limits;
  };
  const Case cases[] = {
      {"the connection check",
       [](platform::Platform& os) {
         installer::ModuleState module;
         RecordBuilder record(64, 1024);
         installer::ExportContext ctx{os, module, record.record()};
         (void)service::TestConnectionBody(ctx);
       },
       "Limits " + deadline + " 0"},
      {"a GET",
       [](platform::Platform& os) {
         // A bare GET transport on /x, with the body written to a stream that is then thrown away.
         TSimpleHTTPReqResp t(os);
         t.SetURL("http://h/x");
         installdata::MemoryStream body;
         t.Get(body, "");
       },
       "Limits " + deadline + " 0"},
      {"a SOAP call",
       [](platform::Platform& os) {
         // FailureOf keeps any failure of Execute from ending the case, since only the Limits call
         // counts here.
         service::soap::THTTPReqResp t(os);
         t.SetURL("http://h/x");
         (void)FailureOf([&] { (void)t.Execute("<x/>"); });
       },
       "Limits " + deadline + " 0"},
      {"a download",
       [](platform::Platform& os) {
         // Quiet GetFile into C:\Temp with no modification time. C:\Temp lands in the scratch
         // drive's Temp folder, which the loop creates before each request.
         installer::ModuleState module;
         (void)service::GetFile(os, module, "http://d", "x.dll", "C:\\Temp", "", true, "");
       },
       "Limits " + deadline + " " + std::to_string(service::kDownloadSilenceMs)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scratch drive for each case, so the download's file always lands in an empty Temp
    // folder.
    ScratchDrive drive;
    std::filesystem::create_directories(drive.drive() / "Temp");
    RecordingPlatform machine(drive.Machine());
    ScriptedInternet net;
    // All three paths are answered, so each request kind gets as far as a send, whichever path it
    // asks for.
    net.answers["/x"] = {200, "OK", "x"};
    net.answers["/x.dll"] = {200, "OK", "x"};
    net.answers["/installer_check.txt"] = {200, "OK", "hello"};
    WithInternet os(machine.os(), net);
    c.request(os);
    EXPECT_TRUE(net.Called(c.limits));
  }
}

// Fixture with one recording machine and one scripted internet per test, and os, the platform
// routed through that internet. Members are built in declaration order, so machine and net exist
// before os takes them.
class Transport : public ::testing::Test {
 protected:
  RecordingPlatform machine{MakeMachine(2, 10, 0)};
  ScriptedInternet net;
  WithInternet os{machine.os(), net};
};

TEST_F(Transport, ProxyAutoConfigurationIsInstalledOnlyWhenAskedFor) {
  net.answers["/x"] = {200, "OK", "body"};
  {
    TSimpleHTTPReqResp t(os);
    // A PACURL of nothing but spaces counts as none. No per-connection setting is written and no
    // option 0 call is made.
    t.PACURL = "   ";
    t.SetURL("http://h/x");
    installdata::MemoryStream body;
    t.Get(body, "");
    EXPECT_EQ(body.Bytes(), "body");
  }
  EXPECT_FALSE(net.Called("PerConnection")) << "a blank address never touches the settings";
  EXPECT_FALSE(net.Called("Option 0"));

  {
    TSimpleHTTPReqResp t(os);
    t.PACURL = "http://proxy/auto.pac";
    // DontChangePACSettings keeps even a real PAC address from touching the settings.
    t.DontChangePACSettings = true;
    t.SetURL("http://h/x");
    t.Connect();
  }
  EXPECT_FALSE(net.Called("PerConnection"));

  TSimpleHTTPReqResp t(os);
  t.PACURL = "http://proxy/auto.pac";
  t.SetURL("http://h/x");
  t.Connect();
  // With a PAC address and no opt-out, Connect writes the address into the per-connection
  // settings. It then makes the two option 0 calls checked next.
  EXPECT_TRUE(net.Called("PerConnection 4=http://proxy/auto.pac 1=4"));
  EXPECT_TRUE(net.Called("Option 0 39"));
  EXPECT_TRUE(net.Called("Option 0 37"));
}

TEST_F(Transport, RefusedProxySettingsStopQuietlyWithADebugLine) {
  // The per-connection settings call is failed. Connect then throws AbortFailure, writes exactly
  // one debug line carrying the system's text for the error, and never opens a session.
  net.per_connection_error = platform::kErrorInternetCannotConnect;
  TSimpleHTTPReqResp t(os);
  t.PACURL = "http://proxy/auto.pac";
  t.SetURL("http://h/x");
  EXPECT_THROW(t.Connect(), installer::AbortFailure);
  ASSERT_EQ(machine.debug.size(), 1u);
  // The line starts with a parenthesised number padded with spaces, followed by the message and
  // the error's text.
  EXPECT_THAT(machine.debug[0],
              ::testing::MatchesRegex(R"(\( *[0-9]+\): Error Setting Proxy Info\. Error: )"
                                      R"(A connection with the server could not be established)"));
  EXPECT_FALSE(t.Connected);
  EXPECT_FALSE(net.Called("Open"));
}

TEST_F(Transport, AConnectionThatDoesNotOpenInTimeFailsAndClosesTheSession) {
  // connect_blocks holds the connect call until Release. The 50 ms ConnectTimeout runs out well
  // before the release comes at 300 ms.
  net.connect_blocks = true;
  TSimpleHTTPReqResp t(os);
  t.ConnectTimeout = 50;
  t.SetURL("http://h/x");
  // The worker is waited for before the failure leaves: let it finish.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    net.Release();
  });
  // The time-out failure leaves Connect only after the blocked worker has returned, which is why
  // the releasing thread has to run.
  EXPECT_EQ(FailureOf([&] { t.Connect(); }), "Timed out connecting to server");
  release.join();
  EXPECT_FALSE(t.Connected);
  // An InternetHandle of 0 shows that the session handle was closed and cleared on the failure
  // path.
  EXPECT_EQ(t.InternetHandle, 0u);
  EXPECT_EQ(net.open_handles, 1) << "only the late connection is left, closed with the session";
}

TEST_F(Transport, AFailedConnectionShowsOnTheRequestThatNeedsIt) {
  // The connect call is failed here. The failure surfaces only when Get uses the connection, as an
  // invalid-handle error with the URL appended.
  net.connect_error = platform::kErrorInternetCannotConnect;
  TSimpleHTTPReqResp t(os);
  t.SetURL("http://h/x");
  installdata::MemoryStream body;
  EXPECT_EQ(FailureOf([&] { t.Get(body, ""); }), "The handle is invalid. - URL:http://h/x");
  EXPECT_EQ(net.open_handles, 0);
}

TEST_F(Transport, AStatusOf300OrMoreFailsWithItsTextUnlessTheTextCannotBeRead) {
  net.answers["/moved"] = {302, "Found", "see elsewhere"};
  // The fourth field marks the status text as unreadable. In that case even a 500 does not fail,
  // and the body is kept.
  net.answers["/mute"] = {500, "", "body anyway", true};
  TSimpleHTTPReqResp t(os);
  installdata::MemoryStream body;
  // An https address with an explicit port: the connect goes to h:8443 and the request is flagged
  // secure.
  t.SetURL("https://h:8443/moved");
  try {
    t.Get(body, "");
    FAIL() << "no failure";
  } catch (const service::EStatusException& e) {
    EXPECT_EQ(std::string(e.what()), "Found (302) - 'https://h:8443/moved'");
    EXPECT_EQ(e.StatusCode, 302);
    EXPECT_EQ(e.StatusText, "Found");
  }
  EXPECT_TRUE(net.Called("Connect h:8443"));
  EXPECT_TRUE(net.Called("Request GET /moved secure"));
  // A status failure leaves the transport disconnected.
  EXPECT_FALSE(t.Connected);

  // The same object serves a later request after the status failure.
  t.SetURL("http://h/mute");
  t.Get(body, "");
  EXPECT_EQ(body.Bytes(), "body anyway");
}

// A bound on the body: a length declared past it is refused before any of
// the body is read, a body that grows past it is refused at the byte that
// passes it, and nothing past the bound reaches the stream. The declared
// length is read whole: a length of 2^32 + 10 is no length of 10.
TEST_F(Transport, ABodyPastItsBoundIsRefusedWithNothingPastTheBoundKept) {
  struct Case {
    const char* name;
    // bound becomes MaxBodyBytes, with 0 meaning no bound. size is how many bytes the server
    // produces.
    std::uint64_t bound;
    std::uint64_t size;
    std::uint64_t declared;  // 0: none
    const char* failure;     // null: read whole
    // most_read is bound + 1 when the body grows past the bound, and 0 when the declared length
    // alone is enough to refuse it.
    std::uint64_t most_read;
  };
  // The last row declares 2^32 + 10 = 4,294,967,306 bytes against a 10-byte body. It must fail as
  // a cut body; it must not pass by matching the low 32 bits, which would read as 10.
  const Case cases[] = {
      {"at the bound", 1000, 1000, 0, nullptr, 1000},
      {"one byte past it", 1000, 1001, 0, "The response is larger than 1000 bytes - URL:http://h/x",
       1001},
      {"far past it", 1000, std::uint64_t{16} << 20, 0,
       "The response is larger than 1000 bytes - URL:http://h/x", 1001},
      {"declared past it", 1000, 10, 1'000'000'000'000,
       "The response is larger than 1000 bytes - URL:http://h/x", 0},
      {"declared at it", 1000, 1000, 1000, nullptr, 1000},
      {"no bound", 0, 100000, 0, nullptr, 100000},
      {"no bound, a declared length past 32 bits", 0, 10, (std::uint64_t{1} << 32) + 10,
       "The connection with the server was terminated abnormally - URL:http://h/x", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedInternet::Answer a{200, "OK", ""};
    a.generated_size = c.size;
    a.content_length = c.declared;
    net.answers["/x"] = a;
    // The chunks are 4096 bytes, yet "far past it" may read at most 1001. That holds only if each
    // read asks for no more than what remains up to bound + 1.
    net.chunk = 4096;
    // bytes_read is reset for each case because net is shared by every pass of the loop.
    net.bytes_read = 0;
    TSimpleHTTPReqResp t(os);
    t.MaxBodyBytes = c.bound;
    t.SetURL("http://h/x");
    installdata::MemoryStream body;
    EXPECT_EQ(FailureOf([&] { t.Get(body, ""); }),
              c.failure != nullptr ? c.failure : "(no failure)");
    EXPECT_LE(net.bytes_read, c.most_read);
    if (c.failure == nullptr) {
      EXPECT_EQ(body.Bytes().size(), c.size);
    }
    if (c.bound != 0) {
      // Even when the body is refused, the stream never holds more bytes than the bound.
      EXPECT_LE(body.Bytes().size(), c.bound);
    }
    // Every outcome, success or refusal, ends disconnected with every handle closed.
    EXPECT_FALSE(t.Connected);
    EXPECT_EQ(net.open_handles, 0);
  }
}

TEST_F(Transport, IfModifiedSinceIsAddedWhenGivenAndARefusalOnlyLogged) {
  net.answers["/x"] = {200, "OK", "new"};
  TSimpleHTTPReqResp t(os);
  t.SetURL("http://h/x");
  installdata::MemoryStream body;
  // A modification time made only of spaces adds no header.
  t.Get(body, "   ");
  EXPECT_FALSE(net.Called("Header"));
  t.Get(body, "Sun, 14 Jun 2026 09:00:00 GMT");
  // The header is added as one line ending in CR LF.
  EXPECT_TRUE(net.Called("Header If-Modified-Since: Sun, 14 Jun 2026 09:00:00 GMT\r\n"));
  EXPECT_TRUE(machine.debug.empty());

  net.calls.clear();
  // The header call is made to fail. The failure is logged as one debug line, the request is still
  // sent, and Get succeeds without the header.
  net.add_headers_error = platform::kErrorHttpInvalidHeader;
  t.Get(body, "Sun, 14 Jun 2026 09:00:00 GMT");
  ASSERT_EQ(machine.debug.size(), 1u);
  EXPECT_NE(machine.debug[0].find("): Error Setting Last Modified Header. Error: "
                                  "The supplied HTTP header is invalid"),
            std::string::npos)
      << machine.debug[0];
  EXPECT_TRUE(net.Called("Send")) << "the request goes on";

  // A text with a line break would add a header of its own: refused here.
  net.calls.clear();
  net.add_headers_error = 0;
  machine.debug.clear();
  // Text containing CR LF is refused before any header call and logged once, and the GET still
  // goes ahead.
  t.Get(body, "Sun, 14 Jun 2026 09:00:00 GMT\r\nCookie: x");
  EXPECT_FALSE(net.Called("Header"));
  EXPECT_EQ(machine.debug.size(), 1u);
  // All four Gets succeeded into the same MemoryStream, which appends, so "new" appears four
  // times.
  EXPECT_EQ(body.Bytes(), "newnewnewnew");
}

TEST_F(Transport, AddressesAreCheckedBeforeAnythingIsDropped) {
  TSimpleHTTPReqResp t(os);
  installdata::MemoryStream body;
  // Get with no URL set fails before any network call is made.
  EXPECT_EQ(FailureOf([&] { t.Get(body, ""); }), "No URL was specified for 'GET'");
  t.SetURL("http://h/x");
  t.Connect();
  // SetURL rejects the ftp scheme before it touches the current connection.
  EXPECT_EQ(FailureOf([&] { t.SetURL("ftp://h/x"); }),
            "Invalid url 'ftp://h/x' - only supports 'http' and 'https' schemes");
  EXPECT_TRUE(t.Connected) << "a refused address leaves the connection as it was";
  EXPECT_EQ(t.URL, "http://h/x");
  // An empty URL clears the host, the port and the connection, closing every handle.
  t.SetURL("");
  EXPECT_FALSE(t.Connected);
  EXPECT_EQ(t.Port, 0u);
  EXPECT_TRUE(t.HostName.empty());
  EXPECT_EQ(net.open_handles, 0);
}

// GetFile on a scratch drive.
class GetFileTest : public ::testing::Test {
 protected:
  // drive must exist before machine, and machine before os. The members are declared in that
  // order, which is the order they are initialised in.
  GetFileTest() : machine(drive.Machine()), os(machine.os(), net) {}

  // The scratch-drive file behind C:\Temp\ovcompat.dll.
  std::filesystem::path Target() const { return drive.drive() / "Temp" / "ovcompat.dll"; }
  // Calls GetFile for the file under base into C:\Temp. It is quiet by default, and last_modified
  // is passed through as the time to send.
  bool Fetch(std::string_view base, std::string_view last_modified = "", bool quiet = true,
             std::string_view file = "ovcompat.dll") {
    return service::GetFile(os, module, base, file, "C:\\Temp", "", quiet, last_modified);
  }
  // Returns the text after "Header " in the first recorded header call, or an empty string when no
  // header was added.
  std::string HeaderSent() const {
    for (const auto& c : net.calls) {
      if (c.rfind("Header ", 0) == 0) return c.substr(7);
    }
    return "";
  }

  ScratchDrive drive;
  RecordingPlatform machine;
  ScriptedInternet net;
  WithInternet os;
  installer::ModuleState module;
};

TEST_F(GetFileTest, AFileNotThereIsFetchedWithoutAskingIfNewer) {
  std::filesystem::create_directories(Target().parent_path());
  net.answers["/mods/ovcompat.dll"] = {200, "OK", "MZ module"};
  // The Temp folder exists but the file does not, so no If-Modified-Since is sent even though a
  // time is given.
  EXPECT_TRUE(Fetch("https://download.ovsetup.test/mods/", "Sat, 01 Jan 2000 00:00:00 GMT"));
  EXPECT_EQ(HeaderSent(), "") << "no copy: nothing to compare, LastModified or not";
  // A base that ends in a slash is joined to the file name without doubling the slash.
  EXPECT_TRUE(net.Called("Request GET /mods/ovcompat.dll secure")) << "no second slash";
  EXPECT_EQ(ScratchDrive::Get(Target()), "MZ module");
  // A successful download leaves no ".new" beside the target.
  EXPECT_FALSE(std::filesystem::exists(Target().string() + ".new"));
}

TEST_F(GetFileTest, AGivenModificationTimeIsSentAsItIs) {
  ScratchDrive::Put(Target(), "old");
  net.answers["/ovcompat.dll"] = {200, "OK", "new"};
  // With a local copy present, the given time is sent exactly as given, with no conversion, and
  // the debug log says so first.
  EXPECT_TRUE(Fetch("http://d", "Sat, 01 Jan 2000 00:00:00 GMT"));
  EXPECT_EQ(HeaderSent(), "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n");
  EXPECT_EQ(machine.debug.front(), "Using set modification time of Sat, 01 Jan 2000 00:00:00 GMT");
  EXPECT_EQ(ScratchDrive::Get(Target()), "new");
}

TEST_F(GetFileTest, TheLocalCopysTimeIsTakenBackToGmtByTheBiasInForce) {
  // 09:00 UTC on 14 June 2026; in a zone of bias 0 with daylight time in
  // force (-60) the file shows 10:00 local time, and GMT is 09:00 again.
  ScratchDrive::Put(Target(), "old");
  const std::time_t utc_nine = 1781427600;  // 2026-06-14T09:00:00Z
  struct utimbuf times {utc_nine, utc_nine};
  // utime sets both the access and the modification time of the local copy to the same instant.
  ASSERT_EQ(::utime(Target().c_str(), &times), 0);
  machine.machine().document["time_zone"] = {
      {"bias", 0}, {"standard_bias", 0}, {"daylight_bias", -60}, {"in_force", "daylight"}};
  // A 304 counts as success, and the old file is kept.
  net.answers["/ovcompat.dll"] = {304, "Not Modified", ""};

  EXPECT_TRUE(Fetch("http://d/"));
  EXPECT_EQ(HeaderSent(), "If-Modified-Since: Sun, 14 Jun 2026 09:00:00 GMT\r\n");
  const std::vector<std::string> want = {
      "Daylight bias = -60",
      "Local file C:\\Temp\\ovcompat.dll last modified Sun, 14 Jun 2026 09:00:00 GMT",
      "File on server not newer"};
  EXPECT_EQ(machine.debug, want);
  EXPECT_EQ(ScratchDrive::Get(Target()), "old") << "304 keeps the old file";
  EXPECT_TRUE(std::filesystem::exists(Target().string() + ".new"));
  EXPECT_EQ(ScratchDrive::Get(Target().string() + ".new"), "") << "and leaves an empty .new";

  // Standard time in a zone 5 hours west (bias 300, standard bias 0).
  machine.debug.clear();
  net.calls.clear();
  machine.machine().document["time_zone"] = {
      {"bias", 300}, {"standard_bias", 0}, {"daylight_bias", -60}, {"in_force", "standard"}};
  // Bias 300 plus standard bias 0 puts local time 300 minutes behind. The file's 09:00 UTC reads
  // as 04:00 local, adding the 300 minutes back gives 09:00 GMT, and the same header is sent.
  EXPECT_TRUE(Fetch("http://d/"));
  EXPECT_EQ(machine.debug.front(), "Standard bias = 0");
  EXPECT_EQ(HeaderSent(), "If-Modified-Since: Sun, 14 Jun 2026 09:00:00 GMT\r\n");
}

TEST_F(GetFileTest, FailuresLeaveTheTargetAndAreReportedAsAsked) {
  ScratchDrive::Put(Target(), "old");
  // "304" in the address of a missing file is no "not modified".
  EXPECT_FALSE(Fetch("http://d/v304/", "x"));
  EXPECT_EQ(machine.debug.back(),
            "Error during GetFile: Not Found (404) - 'http://d/v304/ovcompat.dll'");
  EXPECT_TRUE(machine.boxes.empty()) << "quiet";
  EXPECT_EQ(ScratchDrive::Get(Target()), "old");
  // This failed download leaves its ".new" in place beside the untouched target.
  EXPECT_TRUE(std::filesystem::exists(Target().string() + ".new"));

  // The read is cut by a connection reset. With quiet off, the failure is shown in exactly one
  // message box.
  net.read_error = platform::kErrorInternetConnectionReset;
  net.answers["/ovcompat.dll"] = {200, "OK", "half a module"};
  EXPECT_FALSE(Fetch("http://d", "x", /*quiet=*/false));
  ASSERT_EQ(machine.boxes.size(), 1u);
  EXPECT_EQ(machine.boxes[0].text.rfind("Error during GetFile: ", 0), 0u) << machine.boxes[0].text;
  EXPECT_EQ(ScratchDrive::Get(Target()), "old") << "a cut download never becomes the file";
}

// A body that ends before its declared length is a failed download, also
// where the system reads an early close as the end of the data.
TEST_F(GetFileTest, ABodyShorterThanItsLengthIsNoDownload) {
  ScratchDrive::Put(Target(), "old");
  ScriptedInternet::Answer cut{200, "OK", "MZ half"};
  // A Content-Length of 4096 against a 7-byte body fails as an abnormal termination, and the old
  // file stays.
  cut.content_length = 4096;
  net.answers["/ovcompat.dll"] = cut;
  EXPECT_FALSE(Fetch("http://d", "x"));
  EXPECT_EQ(machine.debug.back(),
            "Error during GetFile: The connection with the server was terminated abnormally - "
            "URL:http://d/ovcompat.dll");
  EXPECT_EQ(ScratchDrive::Get(Target()), "old");

  // Once the declared length is 7, matching "MZ half", the same body is a successful download.
  cut.content_length = 7;
  net.answers["/ovcompat.dll"] = cut;
  EXPECT_TRUE(Fetch("http://d", "x")) << "exactly its length";
  EXPECT_EQ(ScratchDrive::Get(Target()), "MZ half");
}

// Each file call failing in turn: the target is the old file or the whole
// new one, never missing or cut, and success is claimed only with the new.
TEST_F(GetFileTest, AFailingFileCallNeverLosesTheOldCopy) {
  net.answers["/ovcompat.dll"] = {200, "OK", std::string(100, 'N')};
  // 16-byte chunks split the 100-byte body into several writes, giving the loop more file calls to
  // fail in turn.
  net.chunk = 16;
  // Run n fails the nth file call. The loop stops at the first run that makes fewer than n calls,
  // because no fault was injected there and that run must succeed.
  for (int n = 1;; ++n) {
    SCOPED_TRACE("file call " + std::to_string(n));
    ScratchDrive::Put(Target(), "old copy");
    machine.debug.clear();
    // A new wrapper for each run, so its fault and its call count start fresh.
    FaultyPlatform faulty(os);
    faulty.files().Fail(FileOp::kAny, n, platform::kErrorDiskFull);
    const bool fetched =
        service::GetFile(faulty, module, "http://d", "ovcompat.dll", "C:\\Temp", "", true, "x");
    const std::string now = ScratchDrive::Get(Target());
    if (fetched) {
      EXPECT_EQ(now, std::string(100, 'N'));
    } else {
      EXPECT_EQ(now, "old copy");
    }
    if (faulty.files().Calls(FileOp::kAny) < n) {
      EXPECT_TRUE(fetched) << "no call failed, so the download must succeed";
      break;
    }
  }
}

// A file larger than the download bound is a failed download like any
// other: the target as it was, reported, and no ".new" left behind, whether
// its length said so (nothing read) or it grew past the bound.
TEST_F(GetFileTest, AFileLargerThanTheBoundIsNoDownloadAndLeavesNoNew) {
  // A bound of 0 leaves the limits at their default, which is the build's kDownloadMaxBytes.
  struct Case {
    const char* name;
    std::uint64_t bound;  // 0: the build's
    std::uint64_t size;
    std::uint64_t declared;  // 0: none
    bool fetched;
    std::uint64_t most_read;
  };
  // "growing past it" may read at most 4097, one byte past the bound. Rows whose declared length
  // passes either bound may read nothing.
  const Case cases[] = {
      {"at the bound", 4096, 4096, 0, true, 4096},
      {"growing past it", 4096, std::uint64_t{8} << 20, 0, false, 4097},
      {"declared past it", 4096, 100, 5000, false, 0},
      {"declared past the build's bound", 0, 100, service::kDownloadMaxBytes + 1, false, 0},
      {"declared at 10^12", 0, 100, 1'000'000'000'000, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDrive::Put(Target(), "old");
    machine.debug.clear();
    ScriptedInternet::Answer a{200, "OK", ""};
    a.generated_size = c.size;
    a.content_length = c.declared;
    net.answers["/ovcompat.dll"] = a;
    net.chunk = 64 * 1024;
    net.bytes_read = 0;
    service::DownloadLimits limits;
    if (c.bound != 0) limits.max_bytes = c.bound;
    // The bound that should appear in the failure text: the one given, or otherwise the build's.
    const std::uint64_t bound = c.bound != 0 ? c.bound : service::kDownloadMaxBytes;
    EXPECT_EQ(service::GetFile(os, module, "http://d", "ovcompat.dll", "C:\\Temp", "", true, "x",
                               limits),
              c.fetched);
    EXPECT_LE(net.bytes_read, c.most_read);
    // Neither outcome leaves a ".new", unlike the 404 and 304 cases above.
    EXPECT_FALSE(std::filesystem::exists(Target().string() + ".new"));
    if (c.fetched) {
      EXPECT_EQ(ScratchDrive::Get(Target()), std::string(c.size, 'x'));
    } else {
      EXPECT_EQ(ScratchDrive::Get(Target()), "old");
      EXPECT_EQ(machine.debug.back(), "Error during GetFile: The response is larger than " +
                                          std::to_string(bound) +
                                          " bytes - URL:http://d/ovcompat.dll");
    }
  }
}

// The too-large download with each file call failing in turn: still the
// old copy and a failed download, whatever becomes of its ".new".
TEST_F(GetFileTest, AFailingFileCallOnATooLargeDownloadKeepsTheOldCopy) {
  // 300 bytes against a 200-byte bound, read in 64-byte chunks. Three reads give 192 bytes, and
  // the bound is crossed on the fourth.
  ScriptedInternet::Answer a{200, "OK", ""};
  a.generated_size = 300;
  net.answers["/ovcompat.dll"] = a;
  net.chunk = 64;
  service::DownloadLimits limits;
  limits.max_bytes = 200;
  // The same fault loop as above, but every run must fail. Only the final run, which had no
  // injected fault, must also leave no ".new".
  for (int n = 1;; ++n) {
    SCOPED_TRACE("file call " + std::to_string(n));
    ScratchDrive::Put(Target(), "old copy");
    FaultyPlatform faulty(os);
    faulty.files().Fail(FileOp::kAny, n, platform::kErrorDiskFull);
    EXPECT_FALSE(service::GetFile(faulty, module, "http://d", "ovcompat.dll", "C:\\Temp", "", true,
                                  "x", limits));
    EXPECT_EQ(ScratchDrive::Get(Target()), "old copy");
    if (faulty.files().Calls(FileOp::kAny) < n) {
      EXPECT_FALSE(std::filesystem::exists(Target().string() + ".new"));
      break;
    }
  }
}

}  // namespace
}  // namespace ovsetup::testing
