#include "outside/service/dump.h"

#include <array>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace ovsetup::service {

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      std::array<char, 8> hex{};
      std::snprintf(hex.data(), hex.size(), "\\x%02x", c);
      out += hex.data();
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::string Quoted(const std::optional<std::string>& text) {
  return text ? Quoted(*text) : "-";
}

nlohmann::json OrNull(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

std::string DumpText(const std::vector<RequestRecord>& requests) {
  std::string out;
  for (const RequestRecord& r : requests) {
    out += "request " + r.time + " " + r.scheme + " " + Quoted(r.method) + " " + Quoted(r.path) +
           " " + std::to_string(r.status) + " host=" + Quoted(r.host) +
           " if-modified-since=" + Quoted(r.if_modified_since) +
           " user-agent=" + Quoted(r.user_agent) + " soapaction=" + Quoted(r.soap_action) +
           " body=" + std::to_string(r.body_size) + "\n";
  }
  return out;
}

std::string DumpJson(int schema_version, const std::vector<RequestRecord>& requests) {
  nlohmann::json list = nlohmann::json::array();
  for (const RequestRecord& r : requests) {
    list.push_back({{"time", r.time},
                    {"scheme", r.scheme},
                    {"method", r.method},
                    {"path", r.path},
                    {"host", OrNull(r.host)},
                    {"status", r.status},
                    {"if_modified_since", OrNull(r.if_modified_since)},
                    {"user_agent", OrNull(r.user_agent)},
                    {"soap_action", OrNull(r.soap_action)},
                    {"body_size", r.body_size}});
  }
  const nlohmann::json doc = {{"schema_version", schema_version}, {"requests", list}};
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace ovsetup::service
