// WinINet. Every call passes its arguments on as they are; a failure is the
// last error of the failing call, read before anything else can change it.
//
// WinINet bounds each wait for the server by the send and receive time-outs
// only: a server that sends a byte now and then holds a request for as long
// as it likes. A request's own bounds (SetRequestLimits) are held here:
// before each call that waits (the send, the reads) the deadline is checked
// and the request's time-outs are cut to the time it leaves and to the
// silence bound, so no single wait outlasts either. The response's head is
// read inside HttpSendRequest, whose waits are bounded alike but not their
// sum: a head trickled a byte at a time ends only when WinINet's own limit
// on its length does.
#include "platform/win32/win32_platform.h"

#include <string>
#include <vector>

#include <windows.h>
#include <wininet.h>

namespace ovsetup::platform::win32 {
namespace {

HINTERNET Raw(InternetHandle handle) { return reinterpret_cast<HINTERNET>(handle); }
InternetHandle Ours(HINTERNET handle) { return reinterpret_cast<InternetHandle>(handle); }

// The views this file is given are not NUL-terminated; WinINet wants C text.
std::string Text(std::string_view view) { return std::string(view); }

// NULL for an empty text, where WinINet reads NULL as "none".
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

DWORD Length(std::string_view view) { return static_cast<DWORD>(view.size()); }

// The tighter of two bounds, where 0 is none.
DWORD Tighter(DWORD a, DWORD b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return a < b ? a : b;
}

// A 32-bit option of a handle; `fallback` when it cannot be read.
DWORD QueryNumber(HINTERNET handle, DWORD option, DWORD fallback) {
  DWORD value = 0;
  DWORD size = sizeof value;
  return ::InternetQueryOptionA(handle, option, &value, &size) && size == sizeof value ? value
                                                                                       : fallback;
}

// The per-connection options whose value is a text; the others are numbers
// (the flags, the auto-discovery flags, the reload delay).
bool IsTextOption(std::uint32_t option) {
  switch (option) {
    case INTERNET_PER_CONN_PROXY_SERVER:
    case INTERNET_PER_CONN_PROXY_BYPASS:
    case INTERNET_PER_CONN_AUTOCONFIG_URL:
    case INTERNET_PER_CONN_AUTOCONFIG_SECONDARY_URL:
    case INTERNET_PER_CONN_AUTOCONFIG_LAST_DETECT_URL:
      return true;
    default:
      return false;
  }
}

// Where a component InternetCrackUrlA found lies in `text`: its pointer
// points into the text given when the component was asked for by length
// with no buffer. Anything else (no component, or a pointer outside the
// text) is an empty component at the start.
void Position(const std::string& text, const char* at, DWORD length, std::size_t* offset,
              std::size_t* size) {
  *offset = 0;
  *size = 0;
  if (at == nullptr || length == 0) return;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (at < begin || at > end || length > static_cast<std::size_t>(end - at)) return;
  *offset = static_cast<std::size_t>(at - begin);
  *size = length;
}

}  // namespace

WinError Win32Internet::AttemptConnect() { return ::InternetAttemptConnect(0); }

WinError Win32Internet::Open(std::string_view agent, std::uint32_t access_type,
                             std::uint32_t flags, InternetHandle* internet) {
  const std::string agent_text = Text(agent);
  HINTERNET handle = ::InternetOpenA(agent_text.c_str(), access_type, nullptr, nullptr, flags);
  if (handle == nullptr) return ::GetLastError();
  *internet = Ours(handle);
  return ERROR_SUCCESS;
}

WinError Win32Internet::Connect(InternetHandle internet, std::string_view host,
                                std::uint16_t port, std::string_view user,
                                std::string_view password, std::uint32_t service,
                                std::uint32_t flags, std::uintptr_t context,
                                InternetHandle* connection) {
  const std::string host_text = Text(host), user_text = Text(user),
                    password_text = Text(password);
  HINTERNET handle =
      ::InternetConnectA(Raw(internet), host_text.c_str(), port, OrNull(user_text),
                         OrNull(password_text), service, flags, static_cast<DWORD_PTR>(context));
  if (handle == nullptr) return ::GetLastError();
  *connection = Ours(handle);
  return ERROR_SUCCESS;
}

WinError Win32Internet::OpenRequest(InternetHandle connection, std::string_view verb,
                                    std::string_view object,
                                    const std::vector<std::string>& accept_types,
                                    std::uint32_t flags, std::uintptr_t context,
                                    InternetHandle* request) {
  const std::string verb_text = Text(verb), object_text = Text(object);
  std::vector<const char*> accept;
  accept.reserve(accept_types.size() + 1);
  for (const std::string& type : accept_types) accept.push_back(type.c_str());
  accept.push_back(nullptr);
  HINTERNET handle = ::HttpOpenRequestA(
      Raw(connection), verb_text.c_str(), object_text.c_str(), nullptr, nullptr,
      accept_types.empty() ? nullptr : accept.data(), flags, static_cast<DWORD_PTR>(context));
  if (handle == nullptr) return ::GetLastError();
  *request = Ours(handle);
  // A handle's value may be one a closed handle had: no bounds carry over.
  limits_.erase(*request);
  return ERROR_SUCCESS;
}

WinError Win32Internet::AddRequestHeaders(InternetHandle request, std::string_view headers,
                                          std::uint32_t modifiers) {
  const std::string text = Text(headers);
  if (!::HttpAddRequestHeadersA(Raw(request), text.c_str(), Length(headers), modifiers)) {
    return ::GetLastError();
  }
  return ERROR_SUCCESS;
}

WinError Win32Internet::SetRequestLimits(InternetHandle request, std::uint32_t total_ms,
                                         std::uint32_t silence_ms) {
  if (total_ms == 0 && silence_ms == 0) {
    limits_.erase(request);
    return ERROR_SUCCESS;
  }
  Limits limits;
  limits.start = ::GetTickCount();
  limits.total_ms = total_ms;
  limits.silence_ms = silence_ms;
  // The time-outs the request has now, its connection's unless set on it:
  // the bounds only ever shorten them.
  limits.send_ms = QueryNumber(Raw(request), INTERNET_OPTION_SEND_TIMEOUT, 0);
  limits.receive_ms = QueryNumber(Raw(request), INTERNET_OPTION_RECEIVE_TIMEOUT, 0);
  limits_[request] = limits;
  return ERROR_SUCCESS;
}

WinError Win32Internet::BeforeWait(InternetHandle request) {
  const auto it = limits_.find(request);
  if (it == limits_.end()) return ERROR_SUCCESS;
  const Limits& limits = it->second;
  // Unsigned: right across the tick count's wrap.
  const DWORD elapsed = ::GetTickCount() - limits.start;
  DWORD left = 0;
  if (limits.total_ms != 0) {
    if (elapsed >= limits.total_ms) return ERROR_INTERNET_TIMEOUT;
    left = limits.total_ms - elapsed;
  }
  DWORD send = Tighter(Tighter(limits.send_ms, limits.silence_ms), left);
  DWORD receive = Tighter(Tighter(limits.receive_ms, limits.silence_ms), left);
  // Setting them can only fail on a handle that is no request, which the
  // call that follows reports.
  (void)::InternetSetOptionA(Raw(request), INTERNET_OPTION_SEND_TIMEOUT, &send, sizeof send);
  (void)::InternetSetOptionA(Raw(request), INTERNET_OPTION_RECEIVE_TIMEOUT, &receive,
                             sizeof receive);
  return ERROR_SUCCESS;
}

WinError Win32Internet::SendRequest(InternetHandle request, std::string_view headers,
                                    std::string_view body) {
  if (WinError e = BeforeWait(request)) return e;
  const std::string header_text = Text(headers);
  // WinINet takes the body as a writable pointer but only reads it.
  std::string body_bytes = Text(body);
  if (!::HttpSendRequestA(Raw(request), OrNull(header_text), Length(headers),
                          body_bytes.empty() ? nullptr : body_bytes.data(), Length(body))) {
    return ::GetLastError();
  }
  return ERROR_SUCCESS;
}

WinError Win32Internet::QueryInfo(InternetHandle request, std::uint32_t info_level,
                                  void* buffer, std::uint32_t* length, std::uint32_t* index) {
  DWORD size = *length;
  DWORD raw_index = index != nullptr ? *index : 0;
  const BOOL ok = ::HttpQueryInfoA(Raw(request), info_level, buffer, &size,
                                   index != nullptr ? &raw_index : nullptr);
  const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
  // WinINet reports the length written, or the size needed when the buffer
  // is too small; the index moves on to the next header of that name.
  *length = size;
  if (index != nullptr) *index = raw_index;
  return error;
}

WinError Win32Internet::QueryDataAvailable(InternetHandle request, std::uint32_t* available) {
  if (WinError e = BeforeWait(request)) return e;
  DWORD count = 0;
  if (!::InternetQueryDataAvailable(Raw(request), &count, 0, 0)) return ::GetLastError();
  *available = count;
  return ERROR_SUCCESS;
}

WinError Win32Internet::ReadFile(InternetHandle request, void* buffer, std::uint32_t count,
                                 std::uint32_t* read) {
  if (WinError e = BeforeWait(request)) return e;
  DWORD done = 0;
  if (!::InternetReadFile(Raw(request), buffer, count, &done)) return ::GetLastError();
  *read = done;
  return ERROR_SUCCESS;
}

WinError Win32Internet::SetOption(InternetHandle handle, std::uint32_t option,
                                  const std::uint32_t* value) {
  DWORD number = value != nullptr ? *value : 0;
  const BOOL ok = value != nullptr
                      ? ::InternetSetOptionA(Raw(handle), option, &number, sizeof number)
                      : ::InternetSetOptionA(Raw(handle), option, nullptr, 0);
  return ok ? ERROR_SUCCESS : ::GetLastError();
}

WinError Win32Internet::SetPerConnectionOptions(InternetHandle handle,
                                                std::string_view connection,
                                                const std::vector<PerConnectionOption>& options) {
  const std::string connection_text = Text(connection);
  std::vector<INTERNET_PER_CONN_OPTIONA> entries(options.size());
  for (std::size_t i = 0; i < options.size(); ++i) {
    entries[i].dwOption = options[i].option;
    if (IsTextOption(options[i].option)) {
      // WinINet copies the texts; it takes them as writable but never writes.
      entries[i].Value.pszValue = const_cast<char*>(options[i].text.c_str());
    } else {
      entries[i].Value.dwValue = options[i].number;
    }
  }
  INTERNET_PER_CONN_OPTION_LISTA list{};
  list.dwSize = sizeof list;
  list.pszConnection = const_cast<char*>(OrNull(connection_text));
  list.dwOptionCount = static_cast<DWORD>(entries.size());
  list.dwOptionError = 0;
  list.pOptions = entries.empty() ? nullptr : entries.data();
  if (!::InternetSetOptionA(Raw(handle), INTERNET_OPTION_PER_CONNECTION_OPTION, &list,
                            sizeof list)) {
    return ::GetLastError();
  }
  return ERROR_SUCCESS;
}

WinError Win32Internet::CloseHandle(InternetHandle handle) {
  limits_.erase(handle);
  return ::InternetCloseHandle(Raw(handle)) ? ERROR_SUCCESS : ::GetLastError();
}

WinError Win32Internet::CrackUrl(std::string_view url, CrackedUrl* parts) {
  // A copy with its NUL, so that WinINet reads no further than the text;
  // the positions it reports are into this copy, which has the view's.
  const std::string text = Text(url);
  URL_COMPONENTSA components{};
  components.dwStructSize = sizeof components;
  // A non-zero length with no buffer asks for the component's place in the
  // text itself.
  components.dwSchemeLength = 1;
  components.dwHostNameLength = 1;
  components.dwUrlPathLength = 1;
  if (!::InternetCrackUrlA(text.c_str(), Length(url), 0, &components)) return ::GetLastError();
  CrackedUrl out;
  out.scheme = components.nScheme;
  out.port = components.nPort;
  Position(text, components.lpszHostName, components.dwHostNameLength, &out.host_offset,
           &out.host_length);
  Position(text, components.lpszUrlPath, components.dwUrlPathLength, &out.path_offset,
           &out.path_length);
  *parts = out;
  return ERROR_SUCCESS;
}

std::string Win32Internet::ModuleMessage(WinError code) {
  // The library imports wininet.dll, so it is loaded; the fallback keeps
  // this true for a caller that reaches here some other way.
  HMODULE module = ::GetModuleHandleA("wininet.dll");
  if (module == nullptr) module = ::LoadLibraryA("wininet.dll");
  if (module == nullptr) return {};
  char* buffer = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      module, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return {};
  std::string text(buffer, length);
  ::LocalFree(buffer);
  return text;
}

}  // namespace ovsetup::platform::win32
