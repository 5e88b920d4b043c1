/*
 * Tests the three option parsers: ParseListenAddress, ParseFaultRule and ParseCommandLine. Each
 * one returns an empty optional on refusal and puts a message in the caller's error string. The
 * tests look only for a fragment of that message, so the wording around it may change. Listen
 * addresses are numeric IPv4 or bracketed IPv6 with a decimal port. Fault rules are a path, a
 * colon, then comma-separated KEY=VALUE pairs. The command line builds on both parsers and adds
 * rules that tie options together, such as a required --state and loopback-only listening.
 */
#include "outside/service/options.h"

#include <gtest/gtest.h>

namespace ovsetup::service {
namespace {

TEST(ListenAddress, ParsesNumericAddressesAndPorts) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    bool ipv6;
    bool loopback;
  } cases[] = {
      {"127.0.0.1:0", "127.0.0.1", 0, false, true},
      {"127.255.0.9:65535", "127.255.0.9", 65535, false, true},
      {"[::1]:8443", "::1", 8443, true, true},
      {"0.0.0.0:80", "0.0.0.0", 80, false, false},
      {"192.0.2.1:1", "192.0.2.1", 1, false, false},
      {"[::]:0", "::", 0, true, false},
      {"[::ffff:127.0.0.1]:0", "::ffff:127.0.0.1", 0, true, false},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto a = ParseListenAddress(c.text, error);
    ASSERT_TRUE(a) << c.text << ": " << error;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
    EXPECT_EQ(a->ipv6, c.ipv6) << c.text;
    EXPECT_EQ(a->is_loopback(), c.loopback) << c.text;
  }
  std::string error;
  // text() substitutes the port it is given, such as the one actually bound after asking for port
  // 0, and brackets only IPv6. For example, [::1]:0 with 40123 gives [::1]:40123.
  EXPECT_EQ(ParseListenAddress("[::1]:0", error)->text(40123), "[::1]:40123");
  EXPECT_EQ(ParseListenAddress("127.0.0.1:0", error)->text(40123), "127.0.0.1:40123");
}

// The port must be plain decimal digits from 0 to 65535: an empty port, 65536, a sign, hex or a
// leading blank all fail. An unbracketed "::1:80" is tried as IPv4 and refused there.
TEST(ListenAddress, RefusesAnythingElseNamingIt) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "has no :PORT"},
      {"127.0.0.1", "has no :PORT"},
      {"127.0.0.1:", "no port"},
      {"127.0.0.1:65536", "no port"},
      {"127.0.0.1:123456", "no port"},
      {"127.0.0.1:-1", "no port"},
      {"127.0.0.1:+1", "no port"},
      {"127.0.0.1:0x10", "no port"},
      {"127.0.0.1: 80", "no port"},
      {"localhost:0", "no numeric IPv4"},
      {"127.1:0", "no numeric IPv4"},
      {" 127.0.0.1:0", "no numeric IPv4"},
      {"::1:80", "no numeric IPv4"},
      {"[::1]80", "is not [IPv6]:PORT"},
      {"[::1", "is not [IPv6]:PORT"},
      {"[::1]:", "no port"},
      {"[]:0", "no numeric IPv6"},
      {"[127.0.0.1]:0", "no numeric IPv6"},
      {std::string("127.0.0.1\0:0", 12), "no numeric IPv4"},
  };
  // The last case holds a NUL byte inside the host, so the parser must read the whole std::string
  // rather than stop at the first zero byte as a C string would.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseListenAddress(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
  }
  // The text is shown escaped and cut, on one line.
  std::string error;
  // The input is a 200-byte text ending in a newline. The message must leave out the raw newline
  // and stay under 160 bytes, so odd input cannot spread the error over several lines.
  ParseListenAddress(std::string(200, 'x') + "\n", error);
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_LT(error.size(), 160u) << error;
}

// Each key sets only its own field, and keys not given stay unset or zero, as the first case
// checks for delay, cut and size together.
TEST(FaultRule, ParsesEachKeyAndCombinations) {
  std::string error;
  auto r = ParseFaultRule("/installer_check.txt:status=404", error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->path, "/installer_check.txt");
  EXPECT_EQ(r->status, 404);
  EXPECT_FALSE(r->delay_ms || r->cut_after || r->size);

  r = ParseFaultRule("/x:delay=3000", error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->delay_ms, 3000u);

  // Keys may come in any order, and 0 is an accepted value for both delay and cut.
  r = ParseFaultRule("/large.bin:size=268435456,cut=1000,delay=0", error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->size, 268435456u);
  EXPECT_EQ(r->cut_after, 1000u);
  EXPECT_EQ(r->delay_ms, 0u);

  // The path ends at the first colon and each pair splits at its first '=', so a location URL may
  // itself hold ':', '=' and '?'.
  r = ParseFaultRule("/old:status=302,location=https://download.ovsetup.test/new?x=1", error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->location, "https://download.ovsetup.test/new?x=1");

  r = ParseFaultRule("/a/b.php:cut=0,status=500", error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->cut_after, 0u);
  EXPECT_EQ(r->status, 500);

  // The upper limits themselves are allowed: 600000 ms of delay, and 1099511627776 bytes, which is
  // 2^40 or 1 TiB, of size.
  r = ParseFaultRule("/x:delay=600000", error);
  ASSERT_TRUE(r) << error;
  r = ParseFaultRule("/x:size=1099511627776", error);
  ASSERT_TRUE(r) << error;
}

// The path must start with '/' and holds no blank, control byte, '?', ',' or non-ASCII byte; a
// 1025-byte path gets the same first message. Pairs must be non-empty, with a known lower-case key
// given once. A location needs a 3xx status, and status and size exclude each other.
TEST(FaultRule, RefusesMalformedRulesWithTheReason) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"/x", "is not PATH:KEY=VALUE"},
      {"/x:", "names no KEY=VALUE"},
      {"x:status=404", "must start with '/'"},
      {":status=404", "must start with '/'"},
      {"/" + std::string(1024, 'a') + ":status=404", "must start with '/'"},
      {"/a b:status=404", "blank, control"},
      {"/a?b:status=404", "blank, control"},
      {"/a,b:status=404", "blank, control"},
      {"/\xc3\xa9:status=404", "blank, control"},
      {"/x:status", "is not KEY=VALUE"},
      {"/x:=404", "is not KEY=VALUE"},
      {"/x:status=404,", "is not KEY=VALUE"},
      {"/x:status=404,,delay=1", "is not KEY=VALUE"},
      {"/x:speed=9", "unknown key 'speed'"},
      {"/x:Status=404", "unknown key"},
      {"/x:status=", "a status from 200 to 599"},
      {"/x:status=199", "a status from 200 to 599"},
      {"/x:status=600", "a status from 200 to 599"},
      {"/x:status=4o4", "a status from 200 to 599"},
      {"/x:status=-404", "a status from 200 to 599"},
      {"/x:status=404,status=500", "'status' is given twice"},
      {"/x:delay=600001", "milliseconds from 0 to 600000"},
      {"/x:delay=99999999999999999999999", "milliseconds"},
      {"/x:delay=1.5", "milliseconds"},
      {"/x:cut=-1", "a byte count"},
      {"/x:size=1099511627777", "a byte count up to 1 TiB"},
      {"/x:size=18446744073709551616", "a byte count"},
      {"/x:size=1,size=2", "given twice"},
      {"/x:location=http://a/", "location needs a status from 300 to 399"},
      {"/x:status=404,location=http://a/", "location needs a status from 300 to 399"},
      {"/x:status=302,location=", "a URL of 1 to 2048 bytes"},
      {"/x:status=302,location=http://a/ b", "a URL without blanks"},
      {"/x:status=500,size=10", "status and size do not go together"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseFaultRule(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
  }
}

// Options may come in any order. --fault and --proxy-list may repeat and keep the order they were
// given in, while the other options fill single fields of the run settings.
TEST(CommandLine, RunAndDumpCommands) {
  std::string error;
  auto c = ParseCommandLine({"--listen", "127.0.0.1:0", "--listen-tls", "[::1]:0", "--cert",
                             "c.pem", "--key", "k.pem", "--files", "f", "--state", "s", "--fault",
                             "/a:status=404", "--fault", "/b:delay=10"},
                            error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->kind, Command::Kind::kRun);
  ASSERT_TRUE(c->run.http && c->run.https);
  EXPECT_EQ(c->run.http->host, "127.0.0.1");
  EXPECT_TRUE(c->run.https->ipv6);
  EXPECT_EQ(c->run.cert_file, "c.pem");
  EXPECT_EQ(c->run.key_file, "k.pem");
  EXPECT_EQ(c->run.files_dir, "f");
  EXPECT_EQ(c->run.state_dir, "s");
  ASSERT_EQ(c->run.faults.size(), 2u);
  EXPECT_EQ(c->run.faults[1].path, "/b");

  // With only --listen-tls, the plain listener stays unset, and --files, when not given, stays an
  // empty string.
  c = ParseCommandLine({"--state", "s", "--listen-tls", "127.0.0.1:0", "--key", "k", "--cert",
                        "c"},
                       error);
  ASSERT_TRUE(c) << error;
  EXPECT_FALSE(c->run.http);
  EXPECT_TRUE(c->run.files_dir.empty());

  c = ParseCommandLine({"--listen", "0.0.0.0:0", "--state", "s", "--allow-non-loopback"}, error);
  ASSERT_TRUE(c) << error;
  EXPECT_FALSE(c->run.https_only);
  c = ParseCommandLine({"--listen", "127.0.0.1:0", "--listen-tls", "127.0.0.1:0", "--cert", "c",
                        "--key", "k", "--state", "s", "--https-only"},
                       error);
  ASSERT_TRUE(c) << error;
  EXPECT_TRUE(c->run.https_only);

  // A proxy list's text may hold '=' and be empty; the customer ends at the
  // first '='.
  c = ParseCommandLine({"--listen", "127.0.0.1:0", "--state", "s", "--proxy-list",
                        "ACME=http=p1:80;https=p2:443", "--proxy-list", "OTHER="},
                       error);
  // Each --proxy-list is kept as a (customer, text) pair, in the order given.
  ASSERT_TRUE(c) << error;
  ASSERT_EQ(c->run.proxy_lists.size(), 2u);
  EXPECT_EQ(c->run.proxy_lists[0],
            std::make_pair(std::string("ACME"), std::string("http=p1:80;https=p2:443")));
  EXPECT_EQ(c->run.proxy_lists[1], std::make_pair(std::string("OTHER"), std::string()));

  // A leading "dump" word selects the dump command, which accepts only --state and --json.
  c = ParseCommandLine({"dump", "--json", "--state", "s"}, error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->kind, Command::Kind::kDump);
  EXPECT_TRUE(c->dump.json);
  EXPECT_EQ(c->dump.state_dir, "s");

  // --help and --version end the scan where they stand, so a bad listen address after them is
  // never checked, while one before them fails first.
  c = ParseCommandLine({"--listen", "nonsense", "--help"}, error);
  ASSERT_FALSE(c);  // arguments are taken in order: the bad one first
  c = ParseCommandLine({"--help", "--listen", "nonsense"}, error);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, Command::Kind::kHelp);
  c = ParseCommandLine({"--version", "--listen", "nonsense"}, error);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, Command::Kind::kVersion);
}

// Besides errors in single options, these cases cover the rules between options. --state is
// required even when nothing else is given, and something must be listened on. Non-loopback
// addresses are refused without --allow-non-loopback, and --listen-tls needs both --cert and
// --key. --cert and --key also need --listen-tls.
TEST(CommandLine, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "--state DIR is required"},
      {{"--listen", "127.0.0.1:0"}, "--state DIR is required"},
      {{"--state", "s"}, "nothing to listen on"},
      {{"--state"}, "--state needs a value"},
      {{"--state", ""}, "--state needs a folder"},
      {{"--state", "s", "--state", "t", "--listen", "127.0.0.1:0"}, "--state is given twice"},
      {{"--state", "s", "--listen", "127.0.0.1:0", "--listen", "127.0.0.1:0"},
       "--listen is given twice"},
      {{"--state", "s", "--listen", "localhost:0"}, "no numeric IPv4"},
      {{"--state", "s", "--listen", "0.0.0.0:0"}, "is not loopback"},
      {{"--state", "s", "--listen-tls", "[::]:0", "--cert", "c", "--key", "k"}, "is not loopback"},
      {{"--state", "s", "--listen-tls", "127.0.0.1:0"}, "needs --cert FILE and --key FILE"},
      {{"--state", "s", "--listen-tls", "127.0.0.1:0", "--cert", "c"}, "needs --cert"},
      {{"--state", "s", "--listen", "127.0.0.1:0", "--cert", "c", "--key", "k"},
       "go with --listen-tls"},
      {{"--state", "s", "--listen", "127.0.0.1:0", "--files"}, "--files needs a value"},
      {{"--state", "s", "--listen", "127.0.0.1:0", "--files", ""}, "needs a non-empty value"},
      {{"--state", "s", "--listen", "127.0.0.1:0", "--files", "a", "--files", "b"},
       "--files is given twice"},
      {{"--state", "s", "--listen", "127.0.0.1:0", "--fault", "/x"}, "is not PATH:KEY=VALUE"},
      {{"--state", "s", "--listen", "127.0.0.1:0", "--fault", "/x:status=404", "--fault",
        "/x:delay=5"},
       "fault for '/x' is given twice"},
      {{"--state", "s", "--listen", "127.0.0.1:0", "--https-only"},
       "--https-only needs both --listen and --listen-tls"},
      {{"--state", "s", "--listen", "127.0.0.1:0", "--verbose"}, "unknown argument '--verbose'"},
      {{"--state", "s", "--listen", "127.0.0.1:0", "extra"}, "unknown argument 'extra'"},
      {{"--state", "s", "--listen", "127.0.0.1:0", "--proxy-list"},
       "--proxy-list needs a value"},
      {{"--state", "s", "--listen", "127.0.0.1:0", "--proxy-list", "ACME"},
       "CUSTOMER=TEXT expected"},
      {{"--state", "s", "--listen", "127.0.0.1:0", "--proxy-list", "=p1:80"},
       "CUSTOMER=TEXT expected"},
      {{"--state", "s", "--listen", "127.0.0.1:0", "--proxy-list", std::string(257, 'c') + "=x"},
       "CUSTOMER of 1 to 256 bytes"},
      {{"--state", "s", "--listen", "127.0.0.1:0", "--proxy-list",
        "ACME=" + std::string((64 << 10) + 1, 'p')},
       "the list is longer than 65536 bytes"},
      {{"--state", "s", "--listen", "127.0.0.1:0", "--proxy-list", "ACME=a", "--proxy-list",
        "ACME=b"},
       "--proxy-list for 'ACME' is given twice"},
      {{"dump", "--state", "s", "--proxy-list", "ACME=a"}, "dump: unknown argument"},
      {{"dump"}, "--state DIR is required"},
      {{"dump", "--state", "s", "--listen", "127.0.0.1:0"}, "dump: unknown argument '--listen'"},
      {{"dump", "--state", "s", "dump"}, "dump: unknown argument 'dump'"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::string joined;
    // The arguments are joined with blanks only to show which case failed.
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_FALSE(ParseCommandLine(c.args, error)) << joined;
    EXPECT_NE(error.find(c.message), std::string::npos) << joined << ": " << error;
  }
}

}  // namespace
}  // namespace ovsetup::service
