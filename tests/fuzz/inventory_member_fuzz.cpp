// The machine's inventory member read and written as the report: whatever
// member is accepted, the report made from it is well-formed XML. Refusing
// a member with a message is fine; a crash, an exception escaping, a
// report libxml2 cannot parse or a sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <libxml/parser.h>
#include <nlohmann/json.hpp>

#include "platform/host/inventory.h"
#include "service/inventory_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the machine's code page, the rest is the member.
  if (size == 0) return 0;
  const std::uint32_t code_page = (data[0] & 1) != 0 ? 1251 : 1252;
  const nlohmann::json member = nlohmann::json::parse(
      reinterpret_cast<const char*>(data) + 1, reinterpret_cast<const char*>(data) + size,
      nullptr, false);
  if (member.is_discarded()) return 0;
  ovsetup::platform::InventoryReadings readings;
  std::string error;
  if (!ovsetup::platform::host::ParseInventoryMember(member, code_page, &readings, &error)) {
    if (error.empty()) std::abort();  // a refusal says why
    return 0;
  }
  const std::string report =
      ovsetup::service::FormatInventoryReport(readings, readings.Machine.Name, {});
  xmlDocPtr doc = xmlReadMemory(report.data(), static_cast<int>(report.size()), "inventory.xml",
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                             XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  if (doc == nullptr) {
    std::fprintf(stderr, "the report is not well-formed\n");
    std::abort();
  }
  xmlFreeDoc(doc);
  return 0;
}
