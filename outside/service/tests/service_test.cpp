// ovsetup-service as a process on loopback, reached with libcurl over HTTP
// and HTTPS (the test CA, host names routed with connect-to).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "outside/service/http_date.h"
#include "outside/service/service.h"
#include "outside/service/tests/http_client.h"
#include "outside/service/tests/scratch_dir.h"
#include "outside/service/tests/service_process.h"

namespace ovsetup::service {
namespace {

namespace fs = std::filesystem;
using testing::Client;
using testing::Reply;
using testing::Request;
using testing::ScratchDir;
using testing::ServiceProcess;

using testing::kCerts;
constexpr std::int64_t kFileTime = 1600000000;  // Sun, 13 Sep 2020 12:26:40 GMT

const char* const kServiceHosts[] = {"service.ovsetup.test", "data.ovsetup.test",
                                     "settings.ovsetup.test", "test.ovsetup.test",
                                     "schemas.ovsetup.test", "download.ovsetup.test"};

// Sets both the access and the modification time to whole `seconds`, so the Last-Modified date the
// service reports for the file is exactly predictable. The ASSERT inside a void helper ends only
// this helper on failure, but gtest still marks the test failed.
void SetTime(const fs::path& file, std::int64_t seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// Returns n bytes from a fixed formula, so a served body can be compared byte for byte with what
// was written. Adding i / 253 keeps the pattern from repeating every 256 bytes, so a chunk that is
// shifted or reordered shows up as a mismatch. For example, byte 0 is 0 and byte 1 is 7919 & 0xff
// = 239.
std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919 + i / 253) & 0xff);
  return s;
}

// Each test gets its own scratch folder, one client shared by all its requests, and every service
// it starts. `services_` holds unique_ptrs, so the reference that Start returns stays valid when
// later starts grow the vector.
class ServiceTest : public ::testing::Test {
 protected:
  // files/ must exist before a service is started over it with --files. logs/ receives each
  // started service's stderr.
  void SetUp() override {
    fs::create_directories(dir_ / "files");
    fs::create_directories(dir_ / "logs");
  }

  // Starts a service on plain and TLS loopback ports over the folder files/
  // and the state state/, with `extra` arguments.
  ServiceProcess& Start(const std::vector<std::string>& extra = {},
                        const std::string& cert = "good") {
    // Port 0 on both listeners lets the system pick free ports. The tests then use http_port() and
    // https_port() to find the ports actually chosen. The certificate and key are chosen together
    // by `cert`, from the pair of files of that name under kCerts.
    std::vector<std::string> args = {"--listen",  "127.0.0.1:0",
                                     "--listen-tls", "127.0.0.1:0",
                                     "--cert",    kCerts + "/" + cert + ".pem",
                                     "--key",     kCerts + "/" + cert + ".key",
                                     "--files",   (dir_ / "files").string(),
                                     "--state",   (dir_ / "state").string()};
    // Extra arguments follow the defaults, so a test can add options such as repeated --fault
    // rules.
    args.insert(args.end(), extra.begin(), extra.end());
    auto& service = services_.emplace_back(std::make_unique<ServiceProcess>());
    std::string failure;
    // Each stderr log is named after the count of services started so far: the first is
    // logs/service1.err, the second service2.err, and so on.
    const fs::path err = dir_ / "logs" / ("service" + std::to_string(services_.size()) + ".err");
    // ADD_FAILURE rather than ASSERT, because this function must still return a reference. The
    // test goes on, and its requests then fail visibly.
    if (!service->Start(args, err, failure)) ADD_FAILURE() << failure;
    return *service;
  }

  std::string Http(const ServiceProcess& s, const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(s.http_port()) + path;
  }

  // A request to https://HOST/path that reaches the service's TLS port.
  Request Https(const ServiceProcess& s, const std::string& path,
                const std::string& host = "service.ovsetup.test") const {
    Request r;
    r.url = "https://" + host + path;
    r.connect_to = host + ":443:127.0.0.1:" + std::to_string(s.https_port());
    r.ca_file = kCerts + "/ca.pem";
    return r;
  }

  Reply Get(const std::string& url, std::vector<std::string> headers = {}) {
    Request r;
    r.url = url;
    r.headers = std::move(headers);
    return client_.Fetch(r);
  }

  // Stops `s` with `signal` once the client's idle connections are closed:
  // a connection kept alive holds the stop up for the keep-alive time.
  int Stop(ServiceProcess& s, int signal = SIGTERM) {
    client_.CloseConnections();
    return s.Stop(signal);
  }

  // Runs the program's dump command over state/ and parses its JSON output. The parse is called
  // without exceptions, so unparsable output comes back as a discarded value instead of throwing.
  // Callers detect it with is_object().
  nlohmann::json DumpJson() {
    const auto run = testing::RunProgram({"dump", "--state", (dir_ / "state").string(), "--json"},
                                         dir_.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return nlohmann::json::parse(run.out, nullptr, false);
  }

  ScratchDir dir_;
  Client client_;
  std::vector<std::unique_ptr<ServiceProcess>> services_;
};

TEST_F(ServiceTest, CheckFileAnswersHelloOverHttpAndEveryServiceHostOverHttps) {
  // Every service answers /installer_check.txt with "hello", even with no such file in its folder.
  ServiceProcess& s = Start();
  const Reply plain = Get(Http(s, "/installer_check.txt"));
  ASSERT_EQ(plain.code, CURLE_OK) << plain.error;
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, "hello");
  // The length is 5, which is exactly "hello" with no line ending.
  EXPECT_EQ(plain.Header("content-length"), "5");
  // Each host is routed to the same TLS port. Each reply must verify against the test CA, so the
  // served certificate has to carry every one of these names.
  for (const char* host : kServiceHosts) {
    const Reply tls = client_.Fetch(Https(s, "/installer_check.txt", host));
    ASSERT_EQ(tls.code, CURLE_OK) << host << ": " << tls.error;
    EXPECT_EQ(tls.status, 200) << host;
    EXPECT_EQ(tls.body, "hello") << host;
  }
  // The folder's own check file wins, as written.
  dir_.Write("files/installer_check.txt", "hello\r\n");
  // The file written with CRLF replaces the built-in answer at once, without a restart, and is
  // served byte for byte.
  EXPECT_EQ(Get(Http(s, "/installer_check.txt")).body, "hello\r\n");
  EXPECT_EQ(Stop(s), 0) << s.err();
}

TEST_F(ServiceTest, DownloadsCarryLastModifiedAndAnswerNotModified) {
  // 100000 bytes is large enough that the body cannot arrive in one small read.
  const std::string content = Bytes(100000);
  SetTime(dir_.Write("files/sub/module.dll", content), kFileTime);
  ServiceProcess& s = Start();
  const std::string url = Http(s, "/sub/module.dll");

  const Reply full = Get(url);
  ASSERT_EQ(full.code, CURLE_OK) << full.error;
  EXPECT_EQ(full.status, 200);
  EXPECT_TRUE(full.body == content);
  EXPECT_EQ(full.Header("last-modified"), "Sun, 13 Sep 2020 12:26:40 GMT");
  EXPECT_EQ(full.Header("content-length"), "100000");

  struct Case {
    const char* since;
    long status;
  } cases[] = {
      {"Sun, 13 Sep 2020 12:26:40 GMT", 304},   // the file's own date
      {"Sun, 13 Sep 2020 12:26:41 GMT", 304},   // later
      {"Fri, 01 Jan 2100 00:00:00 GMT", 304},
      {"Sunday, 13-Sep-20 12:26:40 GMT", 304},  // the older forms
      {"Sun Sep 13 12:26:40 2020", 304},
      {"Sun, 13 Sep 2020 12:26:39 GMT", 200},   // older than the file
      {"Thu, 01 Jan 1970 00:00:00 GMT", 200},
      {"Mon, 13 Sep 2020 12:26:40 GMT", 200},   // not a date (wrong weekday): ignored
      {"13 Sep 2020 12:26:40", 200},
      {"", 200},
  };
  // Each case sends one If-Modified-Since value. A date equal to or later than the file's time
  // gives 304; an earlier or unparsable one gives the full body. Last-Modified is expected on both
  // kinds of answer.
  for (const Case& c : cases) {
    const Reply r = Get(url, {std::string("If-Modified-Since: ") + c.since});
    ASSERT_EQ(r.code, CURLE_OK) << c.since << ": " << r.error;
    EXPECT_EQ(r.status, c.status) << c.since;
    // `received` counts body bytes. A 304 must carry none; every 200 must carry all 100000.
    EXPECT_EQ(r.received, c.status == 304 ? 0u : content.size()) << c.since;
    EXPECT_EQ(r.Header("last-modified"), "Sun, 13 Sep 2020 12:26:40 GMT") << c.since;
  }

  // HEAD must announce the full length but carry no body bytes.
  Request head;
  head.url = url;
  head.method = "HEAD";
  const Reply h = client_.Fetch(head);
  ASSERT_EQ(h.code, CURLE_OK) << h.error;
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.Header("content-length"), "100000");
  EXPECT_EQ(h.received, 0u);

  // A file changed on disk is served anew, with its new date.
  SetTime(dir_.Write("files/sub/module.dll", "new"), kFileTime + 3600);
  // The old date is now an hour before the file's time, so the same conditional request gets a 200
  // and the new body.
  const Reply changed = Get(url, {"If-Modified-Since: Sun, 13 Sep 2020 12:26:40 GMT"});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "new");
  EXPECT_EQ(changed.Header("last-modified"), "Sun, 13 Sep 2020 13:26:40 GMT");
}

TEST_F(ServiceTest, PathsOutsideTheFolderAreRefused) {
  dir_.Write("secret.txt", "secret");
  dir_.Write("files/a.txt", "public");
  fs::create_directories(dir_ / "files/sub");
  // link-out is an absolute symlink to a file outside the folder. link-in is a relative symlink to
  // a file inside it.
  fs::create_symlink(dir_ / "secret.txt", dir_ / "files/link-out");
  fs::create_symlink("a.txt", dir_ / "files/link-in");
  ServiceProcess& s = Start();

  struct Case {
    const char* path;
    long status;
  } cases[] = {
      {"/../secret.txt", 403},
      {"/%2e%2e/secret.txt", 403},
      {"/sub/..%2f..%2fsecret.txt", 403},
      {"/sub/%2E%2E/%2E%2E/secret.txt", 403},
      {"//etc/passwd", 403},
      {"/%2fetc%2fpasswd", 403},
      {"/sub/./../a.txt", 403},
      {"/sub/", 403},
      {"/a.txt%00.png", 403},
      {"/..%5csecret.txt", 403},
      {"/link-out", 403},
      {"/link-in", 200},
      {"/sub/missing", 404},
  };
  for (const Case& c : cases) {
    Request r;
    r.url = Http(s, c.path);
    // path_as_is keeps curl from collapsing dot segments, so the raw target reaches the service as
    // written.
    r.path_as_is = true;
    const Reply reply = client_.Fetch(r);
    ASSERT_EQ(reply.code, CURLE_OK) << c.path << ": " << reply.error;
    EXPECT_EQ(reply.status, c.status) << c.path;
    // Whatever the status, no answer may carry the outside file's content.
    EXPECT_EQ(reply.body.find("secret"), std::string::npos) << c.path;
  }
  // Without a folder every path but the check file is missing.
  auto& bare = services_.emplace_back(std::make_unique<ServiceProcess>());
  std::string failure;
  ASSERT_TRUE(bare->Start({"--listen", "127.0.0.1:0", "--state", (dir_ / "state2").string()},
                          dir_ / "logs/bare.err", failure))
      << failure;
  EXPECT_EQ(Get(Http(*bare, "/a.txt")).status, 404);
  EXPECT_EQ(Get(Http(*bare, "/installer_check.txt")).body, "hello");
}

TEST_F(ServiceTest, FaultsAnswerAsAsked) {
  const std::string content = Bytes(100000);
  dir_.Write("files/slow.bin", "slow");
  dir_.Write("files/cut.bin", content);
  // Each --fault rule is PATH:key=value,… and applies only to that path. The keys used here are
  // status, location, delay, cut and size.
  ServiceProcess& s = Start({"--fault", "/installer_check.txt:status=404",       //
                             "--fault", "/error.php:status=500",                 //
                             "--fault",
                             "/moved:status=302,location=https://download.ovsetup.test/new",
                             "--fault", "/same:status=304",                      //
                             "--fault", "/slow.bin:delay=300",                   //
                             "--fault", "/cut.bin:cut=1000",                     //
                             "--fault", "/gen.bin:size=100000",                  //
                             "--fault", "/gen-cut.bin:size=100000,cut=0"});

  // A status rule overrides even the built-in check file, with a short text body.
  const Reply missing = Get(Http(s, "/installer_check.txt"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Not Found\n");

  Request post;
  post.url = Http(s, "/error.php");
  post.body = "<x/>";
  post.headers = {"Content-Type: text/xml"};
  const Reply error = client_.Fetch(post);
  EXPECT_EQ(error.status, 500);

  const Reply moved = Get(Http(s, "/moved"));
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.Header("location"), "https://download.ovsetup.test/new");

  const Reply same = Get(Http(s, "/same"));
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.received, 0u);

  // The body is still served from the file after the delay, so the elapsed time must reach at
  // least the rule's 300.
  const Reply slow = Get(Http(s, "/slow.bin"));
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body, "slow");
  EXPECT_GE(slow.elapsed.count(), 300);

  // The whole length is announced, 1000 bytes come, then the connection
  // closes: the client sees a transfer cut short.
  const Reply cut = Get(Http(s, "/cut.bin"));
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE) << cut.error;
  EXPECT_EQ(cut.Header("content-length"), "100000");
  EXPECT_EQ(cut.body, content.substr(0, 1000));
  // The same cut over TLS stops after the same 1000 bytes.
  const Reply cut_tls = client_.Fetch(Https(s, "/cut.bin"));
  EXPECT_EQ(cut_tls.code, CURLE_PARTIAL_FILE) << cut_tls.error;
  EXPECT_EQ(cut_tls.received, 1000u);

  // A size rule needs no file. It serves a generated body whose byte i is GeneratedByte(i), dated
  // kGeneratedMtime, and it answers If-Modified-Since just as a file does.
  const Reply gen = Get(Http(s, "/gen.bin"));
  ASSERT_EQ(gen.code, CURLE_OK) << gen.error;
  ASSERT_EQ(gen.body.size(), 100000u);
  for (std::size_t i = 0; i < gen.body.size(); ++i) {
    ASSERT_EQ(gen.body[i], GeneratedByte(i)) << i;
  }
  EXPECT_EQ(gen.Header("last-modified"), FormatHttpDate(kGeneratedMtime));
  EXPECT_EQ(Get(Http(s, "/gen.bin"), {"If-Modified-Since: " + FormatHttpDate(kGeneratedMtime)})
                .status,
            304);

  // With cut=0, the headers come and then the connection closes before any body byte.
  const Reply gen_cut = Get(Http(s, "/gen-cut.bin"));
  EXPECT_EQ(gen_cut.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(gen_cut.received, 0u);

  // Paths without a rule are untouched.
  dir_.Write("files/plain.txt", "plain");
  EXPECT_EQ(Get(Http(s, "/plain.txt")).body, "plain");
  EXPECT_EQ(Stop(s), 0) << s.err();
}

TEST_F(ServiceTest, LargeBodiesAreStreamedInBoundedMemory) {
  // 256 MiB is 268435456 bytes, the same size as the generated body configured for /large.bin.
  constexpr std::uint64_t kSize = 256ull << 20;
  {
    // A sparse file: 256 MiB that take no room on disk.
    const int fd = ::open((dir_ / "files/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate on the new empty file leaves a hole that reads back as zeros, so the file served
    // over TLS must be all zero bytes.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
    ::close(fd);
  }
  ServiceProcess& s = Start({"--fault", "/large.bin:size=268435456"});
  // The baseline is taken after start-up, so only growth caused by the two transfers is measured.
  const std::uint64_t before = s.PeakResidentBytes();

  std::uint64_t offset = 0, wrong = 0;
  Request gen;
  gen.url = Http(s, "/large.bin");
  // The sink takes the body piece by piece and never stores it. `offset` tracks the position of
  // each piece within the whole body, so every byte is checked against GeneratedByte.
  gen.sink = [&](const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) wrong += data[i] != GeneratedByte(offset + i);
    offset += n;
  };
  const Reply g = client_.Fetch(gen);
  ASSERT_EQ(g.code, CURLE_OK) << g.error;
  EXPECT_EQ(g.received, kSize);
  EXPECT_EQ(wrong, 0u);

  std::uint64_t nonzero = 0;
  Request file = Https(s, "/big.bin");
  file.sink = [&](const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) nonzero += data[i] != 0;
  };
  const Reply f = client_.Fetch(file);
  ASSERT_EQ(f.code, CURLE_OK) << f.error;
  EXPECT_EQ(f.received, kSize);
  EXPECT_EQ(nonzero, 0u);

  // Neither body was held whole: the peak grew by far less than one.
  const std::uint64_t after = s.PeakResidentBytes();
  EXPECT_GT(before, 0u);
  // The growth limit is 32 MiB, against bodies of 256 MiB each. Holding either body whole would
  // exceed the limit by far.
  EXPECT_LT(after - before, 32ull << 20) << before << " -> " << after;
}

TEST_F(ServiceTest, RequestBodiesAreBoundedAndNeverLeftUnread) {
  ServiceProcess& s = Start();
  Request post;
  post.url = Http(s, "/checkLSPs.php");
  post.headers = {"Content-Type: text/xml", "SOAPAction: \"urn:x#checkLSPs\""};
  post.body = "<Envelope/>";
  const Reply small = client_.Fetch(post);
  ASSERT_EQ(small.code, CURLE_OK) << small.error;
  // The 11-byte body is read in full before the answer is sent, which leaves the connection
  // usable.
  EXPECT_EQ(small.status, 500);  // a SOAP fault: no envelope
  // The body was read, so the connection goes on with the next request.
  const Reply next = Get(Http(s, "/installer_check.txt"));
  EXPECT_EQ(next.body, "hello");
  // Zero new connections means curl reused the kept-alive connection.
  EXPECT_EQ(next.new_connections, 0);

  for (bool chunked : {false, true}) {
    // One byte over the 1 MiB bound, sent both with Content-Length and as chunks.
    post.body = std::string((1 << 20) + 1, 'x');
    post.chunked = chunked;
    const Reply big = client_.Fetch(post);
    EXPECT_EQ(big.status, 413) << "chunked " << chunked << ": " << big.error;
    // What was not read is not taken for a request: the server closed.
    const Reply after = Get(Http(s, "/installer_check.txt"));
    EXPECT_EQ(after.body, "hello") << "chunked " << chunked;
    // One new connection shows that the service closed rather than parse the unread rest of the
    // body as a request.
    EXPECT_EQ(after.new_connections, 1) << "chunked " << chunked;
  }
  post.body = std::string(1 << 20, 'x');  // at the bound: read whole, then refused
  post.chunked = true;
  // Exactly 1 MiB is accepted, in both framings. The 500 is the SOAP fault for a body of x's,
  // which is not an envelope.
  EXPECT_EQ(client_.Fetch(post).status, 500);
  post.chunked = false;
  EXPECT_EQ(client_.Fetch(post).status, 500);

  Request put;
  put.url = Http(s, "/installer_check.txt");
  put.method = "PUT";
  const Reply p = client_.Fetch(put);
  EXPECT_EQ(p.status, 405);
  // Allow lists exactly the three methods the service takes.
  EXPECT_EQ(p.Header("allow"), "GET, HEAD, POST");
}

TEST_F(ServiceTest, BadRequestsGetAnHttpErrorAndTheServiceGoesOn) {
  ServiceProcess& s = Start();
  // 150 headers, each of them short, exceed the limit on header count rather than line length, so
  // the expected answer is 431.
  std::string many_headers = "GET /installer_check.txt HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 150; ++i) many_headers += "X-" + std::to_string(i) + ": y\r\n";
  many_headers += "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* answer;  // how the answer starts
  } cases[] = {
      {"garbage", "GARBAGE\r\n\r\n", "HTTP/1.1 400"},
      {"binary", std::string("\x00\xff\xfe\r\n\r\n", 7), "HTTP/1.1 400"},
      {"unknown version", "GET / HTTP/9.9\r\n\r\n", "HTTP/1.1 400"},
      {"long header line", "GET / HTTP/1.1\r\nX: " + std::string(10000, 'a') + "\r\n\r\n",
       "HTTP/1.1 400"},
      {"many headers", many_headers, "HTTP/1.1 431"},
      {"long target", "GET /" + std::string(10000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414"},
      {"GET with a body",
       "GET /installer_check.txt HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 400"},
      {"negative content length", "POST /a.php HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
       "HTTP/1.1 400"},
      {"content length not a number",
       "POST /a.php HTTP/1.1\r\nContent-Length: 5x\r\n\r\nhello", "HTTP/1.1 400"},
      {"huge content length",
       "POST /a.php HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
       "HTTP/1.1 400"},
      {"content length over the bound",
       "POST /a.php HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", "HTTP/1.1 413"},
      {"bad chunk", "POST /a.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "HTTP/1.1 400"},
      {"NUL in the path", "GET /a%00b HTTP/1.1\r\n\r\n", "HTTP/1.1 40"},
      {"length and chunks",
       "POST /a.php HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n",
       "HTTP/1.1 400"},
  };
  // RawExchange sends the bytes as given to the plain port and returns whatever comes back.
  // rfind(prefix, 0) == 0 tests that the answer starts with the prefix. The NUL case accepts any
  // 40x.
  for (const Case& c : cases) {
    const std::string answer = testing::RawExchange(s.http_port(), c.bytes);
    EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.name << ": " << answer.substr(0, 200);
  }
  // A client that stops mid-request gets at most an error, then the close.
  for (const std::string cut : {"GET /installer_check.txt HTTP/1.1\r\nHo",
                                "POST /a.php HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc",
                                "POST /a.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
                                "G", ""}) {
    const std::string answer = testing::RawExchange(s.http_port(), cut, true);
    EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 4", 0) == 0) << cut << ": " << answer;
  }
  // After all the bad input, the same service still answers normally.
  EXPECT_EQ(Get(Http(s, "/installer_check.txt")).body, "hello");
  EXPECT_EQ(Stop(s), 0) << s.err();
}

TEST_F(ServiceTest, TheRequestLogShowsWhatWasSent) {
  SetTime(dir_.Write("files/module.dll", "module"), kFileTime);
  ServiceProcess& s = Start();
  // The first logged request is the check file over TLS, with a User-Agent of its own.
  Request check = Https(s, "/installer_check.txt");
  check.headers = {"User-Agent: Borland HTTP 1.1"};
  ASSERT_EQ(client_.Fetch(check).code, CURLE_OK);
  Request module;
  module.url = Http(s, "/module.dll");
  // "User-Agent:" with no value makes curl drop the header, so the log must record null rather
  // than an empty string.
  module.headers = {"If-Modified-Since: Sun, 13 Sep 2020 12:26:40 GMT", "User-Agent:"};
  EXPECT_EQ(client_.Fetch(module).status, 304);
  Request soap = Https(s, "/checkLSPs.php", "test.ovsetup.test");
  // The SOAPAction value is two quote characters, and the log keeps them as sent.
  soap.headers = {"Content-Type: text/xml", "SOAPAction: \"\"", "User-Agent: Borland SOAP 1.1"};
  soap.body = "<Envelope/>";
  EXPECT_EQ(client_.Fetch(soap).status, 500);

  // Read while the service runs, then again once it has stopped.
  for (int pass = 0; pass < 2; ++pass) {
    const nlohmann::json doc = DumpJson();
    ASSERT_TRUE(doc.is_object());
    // The state is written at the newest schema version, the last entry of StateMigrations().
    EXPECT_EQ(doc["schema_version"], StateMigrations().back().version);
    const auto& log = doc["requests"];
    ASSERT_EQ(log.size(), 3u) << doc.dump(1);
    EXPECT_EQ(log[0]["scheme"], "https");
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["path"], "/installer_check.txt");
    EXPECT_EQ(log[0]["host"], "service.ovsetup.test");
    EXPECT_EQ(log[0]["status"], 200);
    EXPECT_TRUE(log[0]["if_modified_since"].is_null());
    EXPECT_TRUE(log[0]["soap_action"].is_null());
    EXPECT_EQ(log[0]["user_agent"], "Borland HTTP 1.1");
    EXPECT_EQ(log[0]["body_size"], 0);
    EXPECT_EQ(log[1]["scheme"], "http");
    EXPECT_EQ(log[1]["status"], 304);
    EXPECT_EQ(log[1]["if_modified_since"], "Sun, 13 Sep 2020 12:26:40 GMT");
    EXPECT_TRUE(log[1]["user_agent"].is_null());
    EXPECT_EQ(log[2]["method"], "POST");
    EXPECT_EQ(log[2]["host"], "test.ovsetup.test");
    EXPECT_EQ(log[2]["soap_action"], "\"\"");
    // 11 is the length of "<Envelope/>".
    EXPECT_EQ(log[2]["body_size"], 11);
    EXPECT_EQ(log[2]["user_agent"], "Borland SOAP 1.1");
    // "2024-05-01T10:00:00.123Z": digits where the form has them.
    const std::string time = log[2]["time"];
    // Each 'd' in the form must be a digit in the time; every other character must match the form
    // exactly.
    const std::string form = "dddd-dd-ddTdd:dd:dd.dddZ";
    ASSERT_EQ(time.size(), form.size()) << time;
    for (std::size_t i = 0; i < form.size(); ++i) {
      EXPECT_TRUE(form[i] == 'd' ? std::isdigit(static_cast<unsigned char>(time[i])) != 0
                                 : time[i] == form[i])
          << time;
    }
    if (pass == 0) {
      ASSERT_EQ(Stop(s), 0) << s.err();
    }
  }
  const auto text = testing::RunProgram({"dump", "--state", (dir_ / "state").string()},
                                        dir_.path());
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find(" http \"GET\" \"/module.dll\" 304 host=\"127.0.0.1:"),
            std::string::npos)
      << text.out;

  // A second run over the same state adds to its log.
  ServiceProcess& again = Start();
  EXPECT_EQ(Get(Http(again, "/installer_check.txt")).status, 200);
  ASSERT_EQ(Stop(again), 0);
  EXPECT_EQ(DumpJson()["requests"].size(), 4u);
}

TEST_F(ServiceTest, SignalsStopItCleanlyEvenMidRequest) {
  // Both SIGTERM and SIGINT must end the service with exit code 0.
  for (int signal : {SIGTERM, SIGINT}) {
    ServiceProcess& s = Start();
    EXPECT_EQ(Get(Http(s, "/installer_check.txt")).body, "hello");
    EXPECT_EQ(Stop(s, signal), 0) << signal << ": " << s.err();
  }
  // An idle connection kept alive delays the stop by the keep-alive time at
  // most, and does not change its outcome.
  {
    // This calls s.Stop() directly, skipping the fixture's Stop, so the client's kept-alive
    // connection is still open when the signal arrives.
    ServiceProcess& s = Start();
    EXPECT_EQ(Get(Http(s, "/installer_check.txt")).body, "hello");
    EXPECT_EQ(s.Stop(), 0) << s.err();
  }
  // A request waiting out a long delay does not hold the stop up: it is
  // answered 503 and the service exits 0.
  ServiceProcess& s = Start({"--fault", "/installer_check.txt:delay=600000"});
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(s.Stop(), 0) << s.err();
  });
  const Reply r = Get(Http(s, "/installer_check.txt"));
  stopper.join();
  EXPECT_EQ(r.status, 503) << r.error;
  // Read after the service has exited: the delayed request was logged with its 503.
  EXPECT_EQ(DumpJson()["requests"].back()["status"], 503);
}

// A stop lets the answers under way finish: a body being sent when the
// signal comes arrives whole, while a request that comes after it gets a
// whole 503; and a client that stops reading holds the stop up for the
// drain time-out only.
TEST_F(ServiceTest, AStopLetsTheAnswersUnderWayFinish) {
  constexpr std::uint64_t kSize = std::uint64_t{32} << 20;
  // A generated body of 32 MiB gives the signal time to arrive while the body is still being sent.
  ServiceProcess& s = Start({"--fault", "/big.bin:size=" + std::to_string(kSize)});
  Reply refused;
  std::uint64_t mismatches = 0;
  Request r;
  r.url = Http(s, "/big.bin");
  bool signalled = false;
  std::uint64_t offset = 0;
  // Every 4093rd byte of each piece is checked against GeneratedByte, which keeps the check cheap.
  // The signal and the late request happen only on the first piece, guarded by `signalled`.
  r.sink = [&](const char* data, std::size_t n) {
    for (std::size_t k = 0; k < n; k += 4093) {
      if (data[k] != GeneratedByte(offset + k)) ++mismatches;
    }
    offset += n;
    if (signalled) return;
    signalled = true;
    ::kill(s.pid(), SIGTERM);
    // The stop is under way before the rest is read; what comes now is
    // refused whole.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A second Client is needed, because client_ is busy inside this very transfer.
    Client other;
    Request late;
    late.url = Http(s, "/installer_check.txt");
    refused = other.Fetch(late);
  };
  const Reply got = client_.Fetch(r);
  EXPECT_EQ(got.code, CURLE_OK) << got.error;
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.received, kSize) << "the answer under way came whole";
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(refused.status, 503) << refused.error;
  EXPECT_EQ(refused.body, "Service Unavailable: stopping\n");
  // The service has already been signalled, so this Stop only collects its exit code, which must
  // be 0.
  EXPECT_EQ(Stop(s), 0) << s.err();

  // A client that reads slowly holds the stop up for the drain time-out
  // only: then its answer is cut and the service exits all the same.
  ServiceProcess& held = Start({"--fault", "/big.bin:size=" + std::to_string(kSize)});
  Request slow;
  slow.url = Http(held, "/big.bin");
  int stop_code = -1;
  std::thread stopper;
  // The first piece starts the stopper thread, which joinable() guards. Every piece then sleeps 8,
  // so the 32 MiB body is read far more slowly than the drain time-out allows.
  slow.sink = [&](const char*, std::size_t) {
    if (!stopper.joinable()) stopper = std::thread([&] { stop_code = held.Stop(); });
    // Some 2 MB/s: the body would take 16 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
  };
  const Reply cut = client_.Fetch(slow);
  // The join comes after the transfer ends, so stop_code is set before it is checked.
  stopper.join();
  EXPECT_EQ(stop_code, 0) << held.err();
  EXPECT_NE(cut.code, CURLE_OK);
  EXPECT_LT(cut.received, kSize);
}

TEST_F(ServiceTest, CertificatesFailEachOnItsOwnCheck) {
  ServiceProcess& good = Start();
  // The second argument picks the certificate and key pair by name from kCerts.
  ServiceProcess& wrong = Start({}, "wrong-name");
  ServiceProcess& expired = Start({}, "expired");
  // The good certificate names 127.0.0.1 and localhost too.
  Request by_ip;
  by_ip.url = "https://127.0.0.1:" + std::to_string(good.https_port()) + "/installer_check.txt";
  by_ip.ca_file = kCerts + "/ca.pem";
  EXPECT_EQ(client_.Fetch(by_ip).body, "hello");

  const Reply w = client_.Fetch(Https(wrong, "/installer_check.txt"));
  // The wrong-name certificate chains to the test CA, so the verification fails on the host name
  // alone.
  EXPECT_EQ(w.code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_NE(w.error.find("subject name"), std::string::npos) << w.error;
  // Asked for under the name its certificate carries, the same service verifies and answers.
  Request wrong_named = Https(wrong, "/installer_check.txt", "wrong-name.invalid");
  EXPECT_EQ(client_.Fetch(wrong_named).body, "hello");  // its own name is fine

  const Reply e = client_.Fetch(Https(expired, "/installer_check.txt"));
  EXPECT_EQ(e.code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_NE(e.error.find("expired"), std::string::npos) << e.error;

  // Without the test CA among the roots, the good certificate is untrusted
  // (a root of another name is no help).
  Request untrusted = Https(good, "/installer_check.txt");
  // Trusting only expired.pem as the CA makes the good certificate fail on its issuer, not on its
  // dates or name.
  untrusted.ca_file = kCerts + "/expired.pem";
  const Reply u = client_.Fetch(untrusted);
  EXPECT_EQ(u.code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_NE(u.error.find("issuer"), std::string::npos) << u.error;
}

TEST_F(ServiceTest, ListensOnIpv6Loopback) {
  auto& s = services_.emplace_back(std::make_unique<ServiceProcess>());
  std::string failure;
  // Only a plain listener on [::1] is used. If the start fails, the test is skipped rather than
  // failed.
  if (!s->Start({"--listen", "[::1]:0", "--state", (dir_ / "state").string()},
                dir_ / "logs/v6.err", failure)) {
    GTEST_SKIP() << "no IPv6 loopback here: " << failure;
  }
  // The text returned by line() must name the IPv6 listener as http=[::1]:PORT.
  EXPECT_NE(s->line().find("http=[::1]:"), std::string::npos) << s->line();
  const Reply r = Get("http://[::1]:" + std::to_string(s->http_port()) + "/installer_check.txt");
  EXPECT_EQ(r.body, "hello") << r.error;
}

}  // namespace
}  // namespace ovsetup::service
