// HTTP of the simulated machine through libcurl, with the results WinINet
// gives. Handles are a table of sessions, connections and requests; each
// connection handle owns a curl multi handle, whose connection cache keeps
// the TCP and TLS connection of one request for the next. A request's
// transfer runs only inside the calls that wait on it: SendRequest returns
// once the response's head is in, and the body comes through a bounded
// buffer (the transfer pauses while it is full), so memory stays small
// whatever the body's size. A request's own bounds (SetRequestLimits) hold
// in the same waits: its deadline as curl's time-out of the whole transfer
// and before every call, its silence bound beside the send and receive
// time-outs.
//
// Where a connection goes is the machine's network (network.h): a host
// without a route does not resolve, no proxy from the environment is used,
// and TLS trusts the machine's "trusted_roots" only, with the chain, the
// dates and the host name always checked.
//
// Redirects (301, 302, 303 and 307 with a Location) are followed for any
// verb unless kInternetFlagNoAutoRedirect is given; 301, 302 and 303 turn a
// request other than GET or HEAD into a GET without a body, 307 keeps it,
// as WinINet does. A redirect from http to https is followed (Wine's
// wininet does so too; a Windows without INTERNET_FLAG_IGNORE_REDIRECT_TO_
// HTTPS may ask first with kErrorInternetHttpToHttpsOnRedir). One from https
// to http fails with kErrorInternetHttpsToHttpOnRedir, as WinINet does
// without INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP, so that a request sent
// securely never goes on in the clear; Wine's wininet follows it and drops
// the secure flag. Other statuses (308 among them) are answers.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/host/host_platform.h"
#include "platform/host/http_text.h"
#include "platform/host/network.h"

namespace ovsetup::platform::host {
namespace {

using Clock = std::chrono::steady_clock;

// The body held for the reader at most (a little more: the transfer is
// paused once it is over), and the level under which it goes on again.
constexpr std::size_t kBodyBufferHigh = std::size_t{1} << 20;
constexpr std::size_t kBodyBufferLow = std::size_t{256} << 10;
// How much a wait for the body takes up of what has already arrived.
constexpr std::size_t kBodyTopUp = std::size_t{64} << 10;
// WinINet's defaults: a minute to connect, an hour to send and receive.
constexpr std::uint32_t kDefaultConnectTimeoutMs = 60'000;
constexpr std::uint32_t kDefaultSendReceiveTimeoutMs = 3'600'000;
// Redirects followed in one send before it fails, and how much of a
// redirect's body is read to keep its connection.
constexpr int kMaxRedirects = 30;
constexpr std::size_t kRedirectBodyRead = std::size_t{64} << 10;
constexpr InternetHandle kFirstHandle = 0xCC0004;

enum class Kind { kSession, kConnection, kRequest };

// Time-outs set on a handle; unset ones come from its parent.
struct Timeouts {
  std::optional<std::uint32_t> connect, send, receive;
};

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using UniqueX509 = std::unique_ptr<X509, X509Free>;

struct Request;

struct Session {
  std::string agent;
};

struct Connection {
  std::string host;
  std::uint16_t port = 0;
  CURLM* multi = nullptr;
};

struct Request {
  // What the caller opened.
  std::string verb;
  std::string object;
  std::vector<std::string> accept_types;
  std::uint32_t flags = 0;
  std::vector<HeaderField> headers;
  std::string agent;

  // The transfer.
  CURLM* multi = nullptr;  // the connection's
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* connect_to = nullptr;
  std::vector<UniqueX509> roots;
  std::string method;  // after redirects
  std::string body;    // to send
  std::string url;
  std::string tls_host;  // the URL's host, without brackets
  bool in_multi = false;
  bool connected = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  WinError failure = kErrorSuccess;  // ours: a time-out, a refused redirect
  Clock::time_point last_activity;
  curl_off_t uploaded = 0;
  // Our own bounds (SetRequestLimits): when the whole request must be
  // done, and the longest the server may be silent (0: no bound of its
  // own; the time-outs still hold).
  std::optional<Clock::time_point> deadline;
  std::uint32_t silence_ms = 0;

  // The response.
  bool sent = false;
  bool head_done = false;
  StatusLine status;
  std::vector<std::string> head_lines;  // as received, without line breaks
  std::vector<HeaderField> response_headers;
  std::string received;
  std::size_t received_at = 0;
  bool paused = false;

  std::size_t Buffered() const { return received.size() - received_at; }
};

struct Handle {
  Handle(Kind k, InternetHandle p = 0) : kind(k), parent(p) {}
  Kind kind;
  InternetHandle parent = 0;
  Timeouts timeouts;
  std::unique_ptr<Session> session;
  std::unique_ptr<Connection> connection;
  std::unique_ptr<Request> request;
};

void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsRedirect(std::uint32_t code) {
  return code == 301 || code == 302 || code == 303 || code == 307;
}

// Where a verification failure of the server's certificate falls among
// WinINet's errors.
WinError CertificateError(long verify_result) {
  switch (verify_result) {
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
      // The chain passed and curl's own check of the host name, which runs
      // after it, failed (curl then records one of these two).
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return kErrorInternetSecCertCnInvalid;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return kErrorInternetSecCertDateInvalid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
      return kErrorInternetInvalidCa;
    case X509_V_ERR_CERT_REVOKED:
      return kErrorInternetSecCertRevoked;
    default:
      return kErrorInternetSecInvalidCert;
  }
}

// The WinINet error of a transfer that ended with `code`.
WinError TransferError(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_OK:
      return kErrorSuccess;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kErrorInternetNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kErrorInternetCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return kErrorInternetTimeout;
    case CURLE_PEER_FAILED_VERIFICATION: {
      long result = X509_V_OK;
      if (easy != nullptr) curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &result);
      return CertificateError(result);
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
    case CURLE_NOT_BUILT_IN:
      return kErrorInternetSecurityChannelError;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return kErrorHttpInvalidServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
      return kErrorInternetDecodingFailed;
    case CURLE_PARTIAL_FILE:
      return kErrorInternetConnectionAborted;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: {
      long os_errno = 0;
      if (easy != nullptr) curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
      return os_errno == ECONNRESET || os_errno == EPIPE ? kErrorInternetConnectionReset
                                                         : kErrorInternetConnectionAborted;
    }
    case CURLE_URL_MALFORMAT:
      return kErrorInternetInvalidUrl;
    case CURLE_OUT_OF_MEMORY:
      return kErrorNotEnoughMemory;
    case CURLE_TOO_MANY_REDIRECTS:
      return kErrorHttpRedirectFailed;
    default:
      return kErrorInternetInternalError;
  }
}

// The machine's trusted roots, read from PEM; text that is no certificate
// trusts nothing.
std::vector<UniqueX509> ReadRoots(const std::vector<std::string>& pems) {
  std::vector<UniqueX509> roots;
  for (const std::string& pem : pems) {
    if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) continue;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) continue;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      roots.emplace_back(cert);
    }
    ERR_clear_error();
    BIO_free(bio);
  }
  return roots;
}

// ReadRoots for each request, from the certificates last read when the
// texts are the same: OpenSSL 3 takes a tenth of a millisecond to decode
// one, which a short SOAP call would otherwise pay every time. The copies
// share the certificates by reference count.
std::vector<UniqueX509> ParseRoots(const std::vector<std::string>& pems) {
  static std::mutex mutex;
  static std::vector<std::string> read_pems;
  static std::vector<UniqueX509> read_roots;
  std::lock_guard lock(mutex);
  if (pems != read_pems) {
    read_roots = ReadRoots(pems);
    read_pems = pems;
  }
  std::vector<UniqueX509> roots;
  roots.reserve(read_roots.size());
  for (const UniqueX509& cert : read_roots) {
    if (X509_up_ref(cert.get()) == 1) roots.emplace_back(cert.get());
  }
  return roots;
}


std::string_view TrimLineBreak(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Replaces the store curl set up with one holding the machine's roots and
// nothing else, whatever curl's build would load by default, and has
// OpenSSL check the host name within the chain's verification, so that a
// wrong name is told apart from the chain's other faults.
CURLcode InstallRoots(CURL*, void* ssl_ctx, void* data) {
  const auto* r = static_cast<const Request*>(data);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return CURLE_OUT_OF_MEMORY;
  for (const UniqueX509& cert : r->roots) {
    if (X509_STORE_add_cert(store, cert.get()) != 1) ERR_clear_error();
  }
  SSL_CTX_set_cert_store(ctx, store);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  // An address is checked against the certificate's IP names, a host name
  // against its DNS names.
  const bool address = r->tls_host.find(':') != std::string::npos ||
                       r->tls_host.find_first_not_of("0123456789.") == std::string::npos;
  const bool named = address ? X509_VERIFY_PARAM_set1_ip_asc(param, r->tls_host.c_str()) == 1
                             : X509_VERIFY_PARAM_set1_host(param, r->tls_host.c_str(), 0) == 1;
  return named ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  const std::size_t n = size * count;
  r->last_activity = Clock::now();
  const std::string_view line = TrimLineBreak(std::string_view(data, n));
  StatusLine status;
  if (ParseStatusLine(line, &status)) {
    // A new response (after an interim 1xx one) starts its head afresh.
    r->status = std::move(status);
    r->head_lines.assign(1, std::string(line));
    r->response_headers.clear();
    r->head_done = false;
    return n;
  }
  if (line.empty()) {
    if (r->status.code >= 200) r->head_done = true;
    return n;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !r->response_headers.empty()) {
    // A folded line continues the header before it.
    r->head_lines.back() += " ";
    r->head_lines.back() += std::string(line);
    std::string_view rest = line;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    r->response_headers.back().value += " ";
    r->response_headers.back().value += std::string(rest);
    return n;
  }
  r->head_lines.emplace_back(line);
  HeaderField field;
  if (ParseHeaderField(line, &field)) r->response_headers.push_back(std::move(field));
  return n;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  const std::size_t n = size * count;
  if (r->Buffered() >= kBodyBufferHigh) {
    r->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (r->received_at > 0 && r->received_at >= r->received.size() / 2) {
    r->received.erase(0, r->received_at);
    r->received_at = 0;
  }
  r->received.append(data, n);
  r->last_activity = Clock::now();
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* r = static_cast<Request*>(user);
  if (uploaded > r->uploaded) {
    r->uploaded = uploaded;
    r->last_activity = Clock::now();
  }
  return 0;
}

// Called once the connection is up, before the request goes out: from here
// on the send and receive time-outs apply (the connect time-out before).
int OnConnected(void* user, char*, char*, int, int) {
  auto* r = static_cast<Request*>(user);
  r->connected = true;
  r->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// A host as it goes into a URL: IPv6 literals in brackets.
std::string UrlHost(std::string_view host) {
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) {
    return "[" + std::string(host) + "]";
  }
  return std::string(host);
}

// The object name as it goes on the request line: a leading '/', and
// blanks, control characters and bytes past ASCII escaped.
std::string RequestPath(std::string_view object) {
  std::string path;
  if (object.empty() || object.front() != '/') path.push_back('/');
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : object) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) {
      path.push_back('%');
      path.push_back(kHex[u >> 4]);
      path.push_back(kHex[u & 0xF]);
    } else {
      path.push_back(c);
    }
  }
  return path;
}

// The tighter of two bounds, where 0 is none.
std::uint32_t Tighter(std::uint32_t a, std::uint32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

// Milliseconds left before `deadline`, 0 once it has passed.
long long LeftOf(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return std::max<long long>(left, 0);
}

bool HasHeader(const std::vector<HeaderField>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const HeaderField& h) { return EqualsIgnoreCase(h.name, name); });
}

}  // namespace

struct HostInternet::State {
  std::mutex mutex;
  std::map<InternetHandle, Handle> handles;
  InternetHandle next = kFirstHandle;
  // InternetSetOption with no handle: the process's defaults.
  Timeouts defaults;

  Handle* Find(InternetHandle h) {
    auto it = handles.find(h);
    return it == handles.end() ? nullptr : &it->second;
  }

  // The handle of `kind`, or the error WinINet gives for it.
  WinError Get(InternetHandle h, Kind kind, Handle** out) {
    Handle* found = Find(h);
    if (found == nullptr) return kErrorInvalidHandle;
    if (found->kind != kind) return kErrorInternetIncorrectHandleType;
    *out = found;
    return kErrorSuccess;
  }

  InternetHandle Add(Handle handle) {
    const InternetHandle h = next;
    next += 4;
    handles.emplace(h, std::move(handle));
    return h;
  }

  std::uint32_t Timeout(InternetHandle h, std::optional<std::uint32_t> Timeouts::*which,
                        std::uint32_t fallback) {
    for (Handle* at = Find(h); at != nullptr; at = Find(at->parent)) {
      if (at->timeouts.*which) return *(at->timeouts.*which);
      if (at->parent == 0) break;
    }
    return defaults.*which ? *(defaults.*which) : fallback;
  }

  void StopTransfer(Request& r) {
    if (r.easy != nullptr) {
      if (r.in_multi) curl_multi_remove_handle(r.multi, r.easy);
      curl_easy_cleanup(r.easy);
    }
    r.easy = nullptr;
    r.in_multi = false;
    curl_slist_free_all(r.header_list);
    r.header_list = nullptr;
    curl_slist_free_all(r.connect_to);
    r.connect_to = nullptr;
  }

  void Close(InternetHandle h) {
    std::vector<InternetHandle> children;
    for (const auto& [id, handle] : handles) {
      if (handle.parent == h) children.push_back(id);
    }
    for (InternetHandle child : children) Close(child);
    auto it = handles.find(h);
    if (it == handles.end()) return;
    if (it->second.request) StopTransfer(*it->second.request);
    if (it->second.connection && it->second.connection->multi != nullptr) {
      curl_multi_cleanup(it->second.connection->multi);
    }
    handles.erase(it);
  }

  void CloseAll() {
    // Requests, then connections, then sessions: a multi handle goes only
    // once no transfer is in it.
    for (Kind kind : {Kind::kRequest, Kind::kConnection, Kind::kSession}) {
      std::vector<InternetHandle> ids;
      for (const auto& [id, handle] : handles) {
        if (handle.kind == kind) ids.push_back(id);
      }
      for (InternetHandle id : ids) Close(id);
    }
  }

  // Marks the transfers of `multi` that have ended.
  void CollectDone(CURLM* multi) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      char* owner = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
      auto* r = reinterpret_cast<Request*>(owner);
      if (r == nullptr) continue;
      r->done = true;
      r->result = msg->data.result;
      // The connection stays in the multi handle's cache for the next
      // request.
      curl_multi_remove_handle(multi, msg->easy_handle);
      r->in_multi = false;
    }
  }

  // Once the request's deadline has passed, its transfer is stopped and
  // every call on it fails.
  bool PastDeadline(Request& r) {
    if (!r.deadline || Clock::now() < *r.deadline) return false;
    if (r.failure == kErrorSuccess) r.failure = kErrorInternetTimeout;
    StopTransfer(r);
    return true;
  }

  // Runs the request's transfer until `ready` holds, the transfer ends or
  // fails, the request's deadline passes, or the server is silent for
  // longer than the time-out that applies (the send time-out while the body
  // goes out, the receive time-out after; 0 is no limit) or the request's
  // silence bound, whichever is shorter.
  void Pump(InternetHandle h, Request& r, const std::function<bool()>& ready) {
    const Clock::time_point start = Clock::now();
    const std::uint32_t send_limit =
        Tighter(Timeout(h, &Timeouts::send, kDefaultSendReceiveTimeoutMs), r.silence_ms);
    const std::uint32_t receive_limit =
        Tighter(Timeout(h, &Timeouts::receive, kDefaultSendReceiveTimeoutMs), r.silence_ms);
    while (!ready() && !r.done && r.failure == kErrorSuccess) {
      if (PastDeadline(r)) break;
      int running = 0;
      if (curl_multi_perform(r.multi, &running) != CURLM_OK) {
        r.failure = kErrorInternetInternalError;
        break;
      }
      CollectDone(r.multi);
      if (ready() || r.done) break;
      int wait_ms = 1000;
      if (r.deadline) wait_ms = static_cast<int>(std::min<long long>(wait_ms, LeftOf(*r.deadline)));
      if (r.connected) {
        const bool sending = r.uploaded < static_cast<curl_off_t>(r.body.size());
        const std::uint32_t limit = sending ? send_limit : receive_limit;
        if (limit != 0) {
          // Time the client spent away from the transfer is no silence of
          // the server's.
          const auto since = std::max(r.last_activity, start);
          const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                                Clock::now() - since).count();
          if (idle >= static_cast<long long>(limit)) {
            r.failure = kErrorInternetTimeout;
            StopTransfer(r);
            break;
          }
          wait_ms = static_cast<int>(std::min<long long>(wait_ms, limit - idle));
        }
      }
      if (curl_multi_poll(r.multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
        r.failure = kErrorInternetInternalError;
        break;
      }
    }
  }

  // Sets up and starts the transfer of `r` to its `url`; false with the
  // error when it cannot start.
  WinError StartTransfer(InternetHandle h, Request& r, const MachineNetwork& network) {
    StopTransfer(r);
    r.connected = false;
    r.done = false;
    r.result = CURLE_OK;
    r.failure = kErrorSuccess;
    r.uploaded = 0;
    r.head_done = false;
    r.status = StatusLine{};
    r.head_lines.clear();
    r.response_headers.clear();
    r.received.clear();
    r.received_at = 0;
    r.paused = false;

    CURLU* parsed = curl_url();
    if (parsed == nullptr) return kErrorNotEnoughMemory;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> guard(parsed, &curl_url_cleanup);
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, r.url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) != CURLUE_OK ||
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
      curl_free(host);
      return kErrorInternetInvalidUrl;
    }
    const std::string host_text = host;
    r.tls_host = host_text.size() > 2 && host_text.front() == '['
                     ? host_text.substr(1, host_text.size() - 2)
                     : host_text;
    const auto port_number = static_cast<std::uint16_t>(std::atoi(port));
    curl_free(host);
    curl_free(port);
    const auto destination = Resolve(network, host_text, port_number);
    if (!destination) return kErrorInternetNameNotResolved;

    r.easy = curl_easy_init();
    if (r.easy == nullptr) return kErrorNotEnoughMemory;
    CURL* e = r.easy;
    const std::string connect_to = host_text + ":" + std::to_string(port_number) + ":" +
                                   UrlHost(destination->address) + ":" +
                                   std::to_string(destination->port);
    r.connect_to = curl_slist_append(nullptr, connect_to.c_str());

    std::vector<std::string> lines;
    for (const HeaderField& h : r.headers) {
      // "Name;" sends a header without a value; "Name:" would drop it.
      lines.push_back(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    if (!HasHeader(r.headers, "Accept")) {
      std::string accept;
      for (const std::string& type : r.accept_types) {
        if (type.empty()) continue;
        accept += (accept.empty() ? "" : ", ") + type;
      }
      lines.push_back("Accept:" + (accept.empty() ? std::string() : " " + accept));
    }
    // WinINet sends neither of curl's own additions to a body.
    if (!HasHeader(r.headers, "Content-Type")) lines.push_back("Content-Type:");
    if (!HasHeader(r.headers, "Expect")) lines.push_back("Expect:");
    for (const std::string& line : lines) {
      curl_slist* grown = curl_slist_append(r.header_list, line.c_str());
      if (grown == nullptr) return kErrorNotEnoughMemory;
      r.header_list = grown;
    }

    bool ok = r.connect_to != nullptr;
    const auto set = [&](CURLoption option, auto value) {
      ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, r.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_CONNECT_TO, r.connect_to);
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_BUFFERSIZE, 102400L);
    set(CURLOPT_PRIVATE, static_cast<void*>(&r));
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&r));
    set(CURLOPT_WRITEFUNCTION, &OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&r));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&r));
    set(CURLOPT_PREREQFUNCTION, &OnConnected);
    set(CURLOPT_PREREQDATA, static_cast<void*>(&r));
    set(CURLOPT_HTTPHEADER, r.header_list);
    if (!r.agent.empty()) set(CURLOPT_USERAGENT, r.agent.c_str());
    const std::uint32_t connect_ms = Timeout(h, &Timeouts::connect, kDefaultConnectTimeoutMs);
    // 0 is no limit; curl's largest is some 24 days.
    set(CURLOPT_CONNECTTIMEOUT_MS,
        connect_ms == 0 || connect_ms > 0x7FFFFFFFu ? 0x7FFFFFFFL : static_cast<long>(connect_ms));
    // What is left of the request's own deadline bounds this transfer as a
    // whole, its connection included (a redirect's transfer gets what the
    // ones before it left).
    if (r.deadline) {
      const long long left = LeftOf(*r.deadline);
      if (left == 0) return kErrorInternetTimeout;
      set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<long long>(left, 0x7FFFFFFF)));
    }
    // The server's certificate is always checked, against the machine's
    // roots alone.
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (ok && curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &InstallRoots) != CURLE_OK) {
      // Without its own roots a request must not trust curl's.
      return kErrorInternetSecurityChannelError;
    }
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&r));

    if (r.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else if (r.method == "GET" && r.body.empty()) {
      set(CURLOPT_HTTPGET, 1L);
    } else if (r.method == "POST" || !r.body.empty()) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      set(CURLOPT_POSTFIELDS, r.body.data());
      if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else {
      set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (!ok) return kErrorInternetInternalError;
    if (curl_multi_add_handle(r.multi, e) != CURLM_OK) return kErrorInternetInternalError;
    r.in_multi = true;
    r.last_activity = Clock::now();
    return kErrorSuccess;
  }

  // Waits for body bytes of a sent request: 0 with some buffered or at the
  // end, else the error the transfer ended with.
  WinError WaitForBody(InternetHandle h, Request& r) {
    if (r.Buffered() == 0 && !r.done && r.failure == kErrorSuccess && r.easy != nullptr) {
      Pump(h, r, [&r] { return r.Buffered() > 0; });
      // Take up what else has arrived already, without waiting for more,
      // so a reader gets the body in pieces of some size, not one TLS
      // record at a time.
      while (r.Buffered() < kBodyTopUp && !r.done && r.failure == kErrorSuccess && !r.paused) {
        const std::size_t before = r.Buffered();
        int running = 0;
        if (curl_multi_perform(r.multi, &running) != CURLM_OK) break;
        CollectDone(r.multi);
        if (r.Buffered() == before) break;
      }
    }
    if (r.Buffered() > 0) return kErrorSuccess;
    if (r.failure != kErrorSuccess) return r.failure;
    if (r.done && r.result != CURLE_OK) return TransferError(r.result, r.easy);
    return kErrorSuccess;
  }
};

HostInternet::HostInternet(HostPlatform& owner)
    : owner_(owner), state_(std::make_unique<State>()) {}

HostInternet::~HostInternet() { Reset(); }

void HostInternet::Reset() {
  std::lock_guard lock(state_->mutex);
  state_->CloseAll();
}

namespace {

// The machine's network; a member that cannot be read leaves the machine
// without one (offline, nothing resolves).
MachineNetwork NetworkOf(HostPlatform& owner, bool* readable) {
  MachineNetwork network;
  std::string error;
  Machine* machine = owner.CurrentMachine();
  *readable = machine != nullptr && ReadMachineNetwork(machine->document, &network, &error);
  if (!*readable) network = MachineNetwork{};
  return network;
}

}  // namespace

WinError HostInternet::AttemptConnect() {
  bool readable = false;
  const MachineNetwork network = NetworkOf(owner_, &readable);
  return readable && !network.offline ? kErrorSuccess : kErrorInternetDisconnected;
}

WinError HostInternet::Open(std::string_view agent, std::uint32_t, std::uint32_t,
                            InternetHandle* internet) {
  EnsureCurl();
  std::lock_guard lock(state_->mutex);
  Handle handle{Kind::kSession};
  handle.session = std::make_unique<Session>();
  handle.session->agent = std::string(agent);
  *internet = state_->Add(std::move(handle));
  return kErrorSuccess;
}

WinError HostInternet::Connect(InternetHandle internet, std::string_view host,
                               std::uint16_t port, std::string_view, std::string_view,
                               std::uint32_t service, std::uint32_t, std::uintptr_t,
                               InternetHandle* connection) {
  std::lock_guard lock(state_->mutex);
  Handle* session = nullptr;
  if (WinError e = state_->Get(internet, Kind::kSession, &session)) return e;
  if (host.empty() || service != kInternetServiceHttp) return kErrorInvalidParameter;
  Handle handle{Kind::kConnection, internet};
  handle.connection = std::make_unique<Connection>();
  handle.connection->host = std::string(host);
  handle.connection->port = port;
  // No network work here: the connection is made by the first send.
  handle.connection->multi = curl_multi_init();
  if (handle.connection->multi == nullptr) return kErrorNotEnoughMemory;
  *connection = state_->Add(std::move(handle));
  return kErrorSuccess;
}

WinError HostInternet::OpenRequest(InternetHandle connection, std::string_view verb,
                                   std::string_view object,
                                   const std::vector<std::string>& accept_types,
                                   std::uint32_t flags, std::uintptr_t,
                                   InternetHandle* request) {
  std::lock_guard lock(state_->mutex);
  Handle* parent = nullptr;
  if (WinError e = state_->Get(connection, Kind::kConnection, &parent)) return e;
  Handle handle{Kind::kRequest, connection};
  auto r = std::make_unique<Request>();
  r->verb = verb.empty() ? "GET" : std::string(verb);
  r->object = std::string(object);
  r->accept_types = accept_types;
  r->flags = flags;
  r->multi = parent->connection->multi;
  if (Handle* session = state_->Find(parent->parent); session != nullptr && session->session) {
    r->agent = session->session->agent;
  }
  handle.request = std::move(r);
  *request = state_->Add(std::move(handle));
  return kErrorSuccess;
}

WinError HostInternet::AddRequestHeaders(InternetHandle request, std::string_view headers,
                                         std::uint32_t modifiers) {
  std::lock_guard lock(state_->mutex);
  Handle* handle = nullptr;
  if (WinError e = state_->Get(request, Kind::kRequest, &handle)) return e;
  return AddRequestHeaderLines(&handle->request->headers, headers, modifiers);
}

WinError HostInternet::SendRequest(InternetHandle request, std::string_view headers,
                                   std::string_view body) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  Handle* handle = nullptr;
  if (WinError e = s.Get(request, Kind::kRequest, &handle)) return e;
  Request& r = *handle->request;
  Handle* parent = s.Find(handle->parent);
  if (parent == nullptr || !parent->connection) return kErrorInvalidHandle;
  const Connection& c = *parent->connection;
  if (s.PastDeadline(r)) return kErrorInternetTimeout;
  if (!headers.empty()) {
    if (WinError e = AddRequestHeaderLines(&r.headers, headers,
                                           kHttpAddreqFlagAdd | kHttpAddreqFlagReplace)) {
      return e;
    }
  }
  bool readable = false;
  const MachineNetwork network = NetworkOf(owner_, &readable);
  // Offline, WinINet serves from its cache alone, and a page missing there
  // is "file not found"; this machine's cache is empty.
  if (network.offline) return kErrorFileNotFound;
  if (!readable) return kErrorInternetNameNotResolved;

  s.StopTransfer(r);
  r.sent = false;
  r.roots = ParseRoots(network.trusted_roots);
  r.method = r.verb;
  r.body = std::string(body);
  const bool secure = (r.flags & kInternetFlagSecure) != 0;
  const std::uint16_t port =
      c.port != kInternetInvalidPortNumber ? c.port
                                           : (secure ? kInternetDefaultHttpsPort
                                                     : kInternetDefaultHttpPort);
  r.url = std::string(secure ? "https://" : "http://") + UrlHost(c.host) + ":" +
          std::to_string(port) + RequestPath(r.object);

  for (int redirects = 0;; ++redirects) {
    if (WinError e = s.StartTransfer(request, r, network)) {
      s.StopTransfer(r);
      return e;
    }
    s.Pump(request, r, [&r] { return r.head_done; });
    if (!r.head_done) {
      WinError e = r.failure;
      if (e == kErrorSuccess) {
        e = r.done && r.result != CURLE_OK ? TransferError(r.result, r.easy)
                                           : kErrorHttpInvalidServerResponse;
      }
      s.StopTransfer(r);
      return e;
    }
    const HeaderField* location = nullptr;
    for (const HeaderField& h : r.response_headers) {
      if (EqualsIgnoreCase(h.name, "Location")) {
        location = &h;
        break;
      }
    }
    if ((r.flags & kInternetFlagNoAutoRedirect) || !IsRedirect(r.status.code) ||
        location == nullptr || location->value.empty()) {
      break;
    }
    if (redirects == kMaxRedirects) {
      s.StopTransfer(r);
      return kErrorHttpRedirectFailed;
    }
    // A short body is read to its end, so that the connection can carry the
    // next request; a long one is dropped with its connection.
    s.Pump(request, r, [&r] { return r.Buffered() > kRedirectBodyRead; });
    // The next address, relative to this one.
    CURLU* next = curl_url();
    if (next == nullptr) return kErrorNotEnoughMemory;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> guard(next, &curl_url_cleanup);
    char* scheme = nullptr;
    char* text = nullptr;
    const bool parsed = curl_url_set(next, CURLUPART_URL, r.url.c_str(), 0) == CURLUE_OK &&
                        curl_url_set(next, CURLUPART_URL, location->value.c_str(), 0) == CURLUE_OK &&
                        curl_url_get(next, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                        curl_url_get(next, CURLUPART_URL, &text, 0) == CURLUE_OK;
    const std::string new_scheme = parsed ? scheme : "";
    const std::string new_url = parsed ? text : "";
    curl_free(scheme);
    curl_free(text);
    s.StopTransfer(r);
    if (!parsed || (new_scheme != "http" && new_scheme != "https")) {
      return kErrorHttpRedirectFailed;
    }
    if (r.url.starts_with("https:") && new_scheme == "http") {
      return kErrorInternetHttpsToHttpOnRedir;
    }
    if (r.status.code != 307 && r.method != "GET" && r.method != "HEAD") {
      r.method = "GET";
      r.body.clear();
    }
    r.url = new_url;
  }
  r.sent = true;
  return kErrorSuccess;
}

WinError HostInternet::QueryInfo(InternetHandle request, std::uint32_t info_level, void* buffer,
                                 std::uint32_t* length, std::uint32_t* index) {
  std::lock_guard lock(state_->mutex);
  Handle* handle = nullptr;
  if (WinError e = state_->Get(request, Kind::kRequest, &handle)) return e;
  const Request& r = *handle->request;
  if (length == nullptr) return kErrorInvalidParameter;
  if (!r.sent) return kErrorInternetIncorrectHandleState;
  const std::uint32_t level = info_level & ~kHttpQueryModifierMask;
  const bool number = (info_level & kHttpQueryFlagNumber) != 0;
  if ((info_level & kHttpQueryModifierMask) & ~kHttpQueryFlagNumber) {
    return kErrorHttpInvalidQueryRequest;
  }

  std::string text;
  bool indexed = false;
  switch (level) {
    case kHttpQueryStatusCode: text = std::to_string(r.status.code); break;
    case kHttpQueryStatusText: text = r.status.reason; break;
    case kHttpQueryRawHeadersCrlf:
      if (number) return kErrorHttpInvalidQueryRequest;
      for (const std::string& line : r.head_lines) text += line + "\r\n";
      text += "\r\n";
      break;
    case kHttpQueryContentLength:
    case kHttpQueryContentType:
    case kHttpQueryLastModified:
    case kHttpQueryLocation: {
      const char* name = level == kHttpQueryContentLength ? "Content-Length"
                         : level == kHttpQueryContentType ? "Content-Type"
                         : level == kHttpQueryLastModified ? "Last-Modified"
                                                           : "Location";
      const std::uint32_t wanted = index != nullptr ? *index : 0;
      std::uint32_t seen = 0;
      bool found = false;
      for (const HeaderField& h : r.response_headers) {
        if (!EqualsIgnoreCase(h.name, name)) continue;
        if (seen++ == wanted) {
          text = h.value;
          found = true;
          break;
        }
      }
      if (!found) return kErrorHttpHeaderNotFound;
      indexed = true;
      break;
    }
    default:
      return kErrorHttpInvalidQueryRequest;
  }

  if (number) {
    if (*length < sizeof(std::uint32_t) || buffer == nullptr) {
      *length = sizeof(std::uint32_t);
      return kErrorInsufficientBuffer;
    }
    // The leading digits, as the system's conversion reads them.
    std::uint32_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') break;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    std::memcpy(buffer, &value, sizeof value);
    *length = sizeof value;
  } else {
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return kErrorNotEnoughMemory;
    const auto needed = static_cast<std::uint32_t>(text.size() + 1);
    if (buffer == nullptr || *length < needed) {
      *length = needed;
      return kErrorInsufficientBuffer;
    }
    std::memcpy(buffer, text.data(), text.size());
    static_cast<char*>(buffer)[text.size()] = '\0';
    *length = needed - 1;
  }
  if (indexed && index != nullptr) ++*index;
  return kErrorSuccess;
}

WinError HostInternet::QueryDataAvailable(InternetHandle request, std::uint32_t* available) {
  std::lock_guard lock(state_->mutex);
  Handle* handle = nullptr;
  if (WinError e = state_->Get(request, Kind::kRequest, &handle)) return e;
  Request& r = *handle->request;
  if (!r.sent) return kErrorInternetIncorrectHandleState;
  if (state_->PastDeadline(r)) return kErrorInternetTimeout;
  if (WinError e = state_->WaitForBody(request, r)) return e;
  *available = static_cast<std::uint32_t>(
      std::min<std::size_t>(r.Buffered(), std::numeric_limits<std::uint32_t>::max()));
  return kErrorSuccess;
}

WinError HostInternet::ReadFile(InternetHandle request, void* buffer, std::uint32_t count,
                                std::uint32_t* read) {
  std::lock_guard lock(state_->mutex);
  Handle* handle = nullptr;
  if (WinError e = state_->Get(request, Kind::kRequest, &handle)) return e;
  Request& r = *handle->request;
  if (!r.sent) return kErrorInternetIncorrectHandleState;
  if (read == nullptr || (buffer == nullptr && count != 0)) return kErrorInvalidParameter;
  *read = 0;
  if (state_->PastDeadline(r)) return kErrorInternetTimeout;
  if (count == 0) return kErrorSuccess;
  if (WinError e = state_->WaitForBody(request, r)) return e;
  const std::size_t n = std::min<std::size_t>(count, r.Buffered());
  std::memcpy(buffer, r.received.data() + r.received_at, n);
  r.received_at += n;
  if (r.received_at == r.received.size()) {
    r.received.clear();
    r.received_at = 0;
  }
  *read = static_cast<std::uint32_t>(n);
  if (r.paused && r.Buffered() < kBodyBufferLow && r.easy != nullptr) {
    r.paused = false;
    // May hand over what curl held back at once, through OnBody.
    curl_easy_pause(r.easy, CURLPAUSE_CONT);
  }
  return kErrorSuccess;
}

WinError HostInternet::SetRequestLimits(InternetHandle request, std::uint32_t total_ms,
                                        std::uint32_t silence_ms) {
  std::lock_guard lock(state_->mutex);
  Handle* handle = nullptr;
  if (WinError e = state_->Get(request, Kind::kRequest, &handle)) return e;
  Request& r = *handle->request;
  r.deadline.reset();
  if (total_ms != 0) r.deadline = Clock::now() + std::chrono::milliseconds(total_ms);
  r.silence_ms = silence_ms;
  return kErrorSuccess;
}

WinError HostInternet::SetOption(InternetHandle handle, std::uint32_t option,
                                 const std::uint32_t* value) {
  std::lock_guard lock(state_->mutex);
  Handle* target = nullptr;
  if (handle != 0) {
    target = state_->Find(handle);
    if (target == nullptr) return kErrorInvalidHandle;
  }
  switch (option) {
    case kInternetOptionConnectTimeout:
    case kInternetOptionControlSendTimeout:
    case kInternetOptionControlReceiveTimeout: {
      if (value == nullptr) return kErrorInvalidParameter;
      Timeouts& timeouts = target != nullptr ? target->timeouts : state_->defaults;
      auto which = option == kInternetOptionConnectTimeout         ? &Timeouts::connect
                   : option == kInternetOptionControlSendTimeout ? &Timeouts::send
                                                                 : &Timeouts::receive;
      timeouts.*which = *value;
      return kErrorSuccess;
    }
    case kInternetOptionSettingsChanged:
    case kInternetOptionRefresh: {
      if (target != nullptr) return kErrorSuccess;
      Machine* machine = owner_.CurrentMachine();
      if (machine == nullptr) return kErrorInternetInternalError;
      RecordSettingsNotification(machine, option);
      owner_.MarkChanged();
      return kErrorSuccess;
    }
    default:
      return kErrorInternetInvalidOption;
  }
}

WinError HostInternet::SetPerConnectionOptions(InternetHandle handle, std::string_view connection,
                                               const std::vector<PerConnectionOption>& options) {
  std::lock_guard lock(state_->mutex);
  for (const PerConnectionOption& option : options) {
    // INTERNET_PER_CONN_FLAGS to INTERNET_PER_CONN_AUTOCONFIG_LAST_DETECT_URL.
    if (option.option < kInternetPerConnFlags || option.option > 9) return kErrorInvalidParameter;
  }
  if (handle != 0) {
    Handle* target = nullptr;
    if (WinError e = state_->Get(handle, Kind::kSession, &target)) return e;
    // A session's own proxy settings: proxies are not simulated.
    return kErrorSuccess;
  }
  Machine* machine = owner_.CurrentMachine();
  if (machine == nullptr) return kErrorInternetInternalError;
  RecordPerConnectionOptions(machine, connection, options);
  owner_.MarkChanged();
  return kErrorSuccess;
}

WinError HostInternet::CloseHandle(InternetHandle handle) {
  std::lock_guard lock(state_->mutex);
  if (state_->Find(handle) == nullptr) return kErrorInvalidHandle;
  state_->Close(handle);
  return kErrorSuccess;
}

WinError HostInternet::CrackUrl(std::string_view url, CrackedUrl* parts) {
  return CrackUrlText(url, parts);
}

std::string HostInternet::ModuleMessage(WinError code) { return WinInetMessageText(code); }

}  // namespace ovsetup::platform::host
