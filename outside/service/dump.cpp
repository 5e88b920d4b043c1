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

// An inventory report runs to thousands of lines: its size, its line count
// and its first lines (the declaration, the root tag and the first block's
// opening) say what it is; the JSON dump has it whole.
constexpr int kInventoryDataType = 3;
constexpr std::size_t kInventoryLinesShown = 3;

std::string InventorySummary(const std::string& data) {
  std::size_t lines = 0;
  std::size_t first_end = 0;
  for (std::size_t at = 0; at < data.size();) {
    std::size_t end = data.find('\n', at);
    end = end == std::string::npos ? data.size() : end + 1;
    if (++lines == kInventoryLinesShown) first_end = end;
    at = end;
  }
  if (lines < kInventoryLinesShown) first_end = data.size();
  return " size=" + std::to_string(data.size()) + " lines=" + std::to_string(lines) +
         " first=" + Quoted(data.substr(0, first_end));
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

namespace {

nlohmann::json RequestsJson(const std::vector<RequestRecord>& requests) {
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
  return list;
}

std::string Printed(const nlohmann::json& doc) {
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

nlohmann::json MachinesJson(const std::vector<MachineRecord>& machines) {
  nlohmann::json list = nlohmann::json::array();
  for (const MachineRecord& m : machines) {
    list.push_back({{"id", m.id},
                    {"customer", m.customer},
                    {"machine", m.machine},
                    {"registered", m.registered}});
  }
  return list;
}

}  // namespace

std::string DumpJson(int schema_version, const std::vector<RequestRecord>& requests) {
  return Printed({{"schema_version", schema_version}, {"requests", RequestsJson(requests)}});
}

std::string DumpPageStateText(const PageState& state) {
  std::string out;
  for (const auto* list : {&state.clients, &state.deployers}) {
    const char* kind = list == &state.clients ? "client " : "deployer ";
    for (const MachineRecord& m : *list) {
      out += kind + std::to_string(m.id) + " customer=" + Quoted(m.customer) +
             " machine=" + Quoted(m.machine) + " registered=" + m.registered + "\n";
    }
  }
  for (const QueuedData& d : state.queued_data) {
    out += "data client=" + std::to_string(d.client) + " type=" + std::to_string(d.type) +
           " client-time=" + Quoted(d.client_time) + " received=" + d.received;
    if (d.type == kInventoryDataType) {
      out += InventorySummary(d.data) + "\n";
    } else {
      out += " data=" + Quoted(d.data) + "\n";
    }
  }
  for (const ProxyList& p : state.proxy_lists) {
    out += "proxy-list customer=" + Quoted(p.customer) + " list=" + Quoted(p.list) + "\n";
  }
  for (const LspReport& r : state.lsp_reports) {
    out += "lsp-report client=" + std::to_string(r.client) + " received=" + r.received +
           " count=" + std::to_string(r.count) + " lsps=[";
    for (std::size_t i = 0; i < r.lsps.size(); ++i) {
      out += (i ? "," : "") + Quoted(r.lsps[i].first) + "=" + Quoted(r.lsps[i].second);
    }
    out += "] all-entries=" + Quoted(r.all_entries) + " layered-over=" + Quoted(r.layered_over) +
           "\n";
  }
  return out;
}

std::string DumpJson(int schema_version, const std::vector<RequestRecord>& requests,
                     const PageState& state) {
  nlohmann::json data = nlohmann::json::array();
  for (const QueuedData& d : state.queued_data) {
    data.push_back({{"client", d.client},
                    {"type", d.type},
                    {"client_time", d.client_time},
                    {"received", d.received},
                    {"data", d.data}});
  }
  nlohmann::json proxies = nlohmann::json::array();
  for (const ProxyList& p : state.proxy_lists) {
    proxies.push_back({{"customer", p.customer}, {"list", p.list}});
  }
  nlohmann::json reports = nlohmann::json::array();
  for (const LspReport& r : state.lsp_reports) {
    nlohmann::json lsps = nlohmann::json::array();
    for (const auto& [name, description] : r.lsps) {
      lsps.push_back({{"name", name}, {"description", description}});
    }
    reports.push_back({{"client", r.client},
                       {"received", r.received},
                       {"count", r.count},
                       {"lsps", lsps},
                       {"all_entries", r.all_entries},
                       {"layered_over", r.layered_over}});
  }
  return Printed({{"schema_version", schema_version},
                  {"requests", RequestsJson(requests)},
                  {"clients", MachinesJson(state.clients)},
                  {"deployers", MachinesJson(state.deployers)},
                  {"queued_data", data},
                  {"proxy_lists", proxies},
                  {"lsp_reports", reports}});
}

}  // namespace ovsetup::service
