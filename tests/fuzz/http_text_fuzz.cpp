// The Internet client's text rules over any text: a cracked URL's parts lie
// inside it, in order; a status line that reads keeps its reason as sent;
// request headers edited by any modifiers hold only well-formed fields, and
// a failed edit changes nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/http_text.h"

namespace {

using namespace ovsetup::platform;
using namespace ovsetup::platform::host;

void Check(bool ok) {
  if (!ok) std::abort();
}

// A field passes only when its name is non-empty with no control byte, space, DEL or colon, and
// its value has no CR, LF or NUL, since any of those could split or end a header line.
bool WellFormed(const HeaderField& field) {
  if (field.name.empty()) return false;
  for (char c : field.name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == ':') return false;
  }
  for (char c : field.value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string url = input.ConsumeRandomLengthString(1024);
  CrackedUrl parts;
  if (CrackUrlText(url, &parts) == kErrorSuccess) {
    const std::size_t end = url.find('\0') == std::string::npos ? url.size() : url.find('\0');
    Check(parts.host_offset + parts.host_length <= end);
    Check(parts.path_offset + parts.path_length <= end);
    // A non-empty host must end at or before the path's start.
    Check(parts.host_length == 0 || parts.host_offset + parts.host_length <= parts.path_offset);
    Check(url.substr(parts.path_offset, parts.path_length).find('\n') == std::string::npos);
    CrackedUrl again;
    // Cracking the same text twice must give the same port, path offset and scheme.
    Check(CrackUrlText(url, &again) == kErrorSuccess && again.port == parts.port &&
          again.path_offset == parts.path_offset && again.scheme == parts.scheme);
  }

  const std::string line = input.ConsumeRandomLengthString(256);
  StatusLine status;
  if (ParseStatusLine(line, &status)) {
    Check(status.code <= 999);
    Check(line.ends_with(status.reason));
    Check(line.starts_with(status.version));
  }

  std::vector<HeaderField> headers;
  while (input.remaining_bytes() > 0) {
    // Each round takes four bytes of modifiers, then up to 512 characters of header text.
    const std::uint32_t modifiers = input.ConsumeIntegral<std::uint32_t>();
    const std::string text = input.ConsumeRandomLengthString(512);
    const std::vector<HeaderField> before = headers;
    // A refused edit must leave every field exactly as in the copy taken before it.
    if (AddRequestHeaderLines(&headers, text, modifiers) != kErrorSuccess) {
      Check(headers.size() == before.size());
      for (std::size_t i = 0; i < headers.size(); ++i) {
        Check(headers[i].name == before[i].name && headers[i].value == before[i].value);
      }
    }
    // This is checked after every round, whether or not the edit succeeded.
    for (const HeaderField& field : headers) Check(WellFormed(field));
    // Clearing past 200 fields lets later rounds start from an empty list.
    if (headers.size() > 200) headers.clear();
  }
  return 0;
}
