/*
 * Reads the machine document's "network" and "trusted_roots" members into a MachineNetwork,
 * resolves a host and port against it, and records Internet settings calls under
 * "internet_settings". ReadMachineNetwork builds everything in a local value and assigns it to the
 * caller's only when every check passes, so a failed read leaves the caller's network as it was.
 * Each route it accepts has a target that passed IsLoopbackLiteral, and Resolve also needs that
 * test for a bare host, so destinations built from such routes name loopback addresses. Both
 * recording functions go through Settings, which replaces a non-object "internet_settings" with an
 * empty object before writing.
 */
#include "platform/host/network.h"

#include <charconv>

#include "platform/host/machine.h"

namespace ovsetup::platform::host {
namespace {

using nlohmann::json;

// Stores the message and returns false, so each check in ReadMachineNetwork can fail with one
// return statement.
bool Fail(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

std::optional<std::uint16_t> PortOf(const json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  const auto n = value.get<std::int64_t>();
  // Port 0 is refused along with anything above 65535; a JSON float such as 443.0 is already
  // refused by the integer test.
  if (n < 1 || n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

std::optional<std::uint16_t> PortText(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < 1 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// "127.0.0.1:40124" or "[::1]:40124".
bool ParseTarget(std::string_view text, NetworkRoute* route) {
  std::string_view address;
  std::string_view port;
  // For "[::1]:40124", close is 4, the character after it must be ':', the address is "::1" and
  // the port "40124".
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return false;
    address = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  const auto number = PortText(port);
  // The route is written only after both parts are valid, so a refused target leaves its
  // to_address and to_port unchanged.
  if (!number || !IsLoopbackLiteral(address)) return false;
  route->to_address = std::string(address);
  route->to_port = *number;
  return true;
}

json& Settings(Machine* machine) {
  // operator[] creates the member as null when it is absent; the next line then makes it an empty
  // object.
  json& settings = machine->document["internet_settings"];
  if (!settings.is_object()) settings = json::object();
  return settings;
}

void Count(json& settings, const char* name) {
  json& count = settings[name];
  // A missing, negative or non-numeric count restarts at 1; an existing 2 becomes 3.
  count = count.is_number_unsigned() ? count.get<std::uint64_t>() + 1 : 1u;
}

}  // namespace

bool IsLoopbackLiteral(std::string_view text) {
  // Only this exact spelling counts as IPv6 loopback; longer forms of the same address are
  // refused.
  if (text == "::1") return true;
  // Four decimal parts of at most three digits each, the first 127.
  int parts = 0;
  unsigned first = 0;
  while (true) {
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    const std::size_t used = static_cast<std::size_t>(ptr - text.data());
    if (ec != std::errc() || used == 0 || used > 3 || value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    text.remove_prefix(used);
    if (text.empty()) break;
    // "127.0.0.1." reaches here with four parts and text left, and "127.0.0" ends the loop after
    // three parts, so both give false.
    if (text.front() != '.' || parts == 4) return false;
    text.remove_prefix(1);
  }
  return parts == 4 && first == 127;
}

bool ReadMachineNetwork(const json& document, MachineNetwork* network, std::string* error) {
  MachineNetwork out;
  if (auto it = document.find("network"); it != document.end()) {
    if (!it->is_object()) return Fail(error, "\"network\" is not an object");
    if (auto offline = it->find("offline"); offline != it->end()) {
      if (!offline->is_boolean()) return Fail(error, "\"network\".\"offline\" is not true or false");
      out.offline = offline->get<bool>();
    }
    if (auto routes = it->find("routes"); routes != it->end()) {
      if (!routes->is_array()) return Fail(error, "\"network\".\"routes\" is not a list");
      for (std::size_t i = 0; i < routes->size(); ++i) {
        const json& entry = (*routes)[i];
        // Names the entry in messages, e.g. "network"."routes"[2].
        const std::string where = "\"network\".\"routes\"[" + std::to_string(i) + "]";
        NetworkRoute route;
        if (!entry.is_object()) return Fail(error, where + " is not an object");
        auto host = entry.find("host");
        // A host must be a non-empty string of at most 253 bytes.
        if (host == entry.end() || !host->is_string() || host->get<std::string>().empty() ||
            host->get<std::string>().size() > 253) {
          return Fail(error, where + " needs a \"host\" name");
        }
        route.host = host->get<std::string>();
        auto port = entry.find("port");
        // A missing port and a port that is not a valid integer give the same message.
        const auto number = port == entry.end() ? std::nullopt : PortOf(*port);
        if (!number) return Fail(error, where + " needs a \"port\" from 1 to 65535");
        route.port = *number;
        auto to = entry.find("to");
        // On success ParseTarget has filled the route's to_address and to_port.
        if (to == entry.end() || !to->is_string() || !ParseTarget(to->get<std::string>(), &route)) {
          return Fail(error, where + ": \"to\" must be a loopback address and port "
                                     "(\"127.0.0.1:40124\", \"[::1]:40124\")");
        }
        out.routes.push_back(std::move(route));
      }
    }
  }
  if (auto it = document.find("trusted_roots"); it != document.end()) {
    if (!it->is_array()) return Fail(error, "\"trusted_roots\" is not a list");
    // Each entry only has to be a string; its PEM content is not checked here.
    for (const json& pem : *it) {
      if (!pem.is_string()) return Fail(error, "\"trusted_roots\" holds something other than text");
      out.trusted_roots.push_back(pem.get<std::string>());
    }
  }
  *network = std::move(out);
  return true;
}

std::optional<Destination> Resolve(const MachineNetwork& network, std::string_view host,
                                   std::uint16_t port) {
  // Routes are tried in file order and the first one matching both port and host wins, so a later
  // duplicate route is never used.
  for (const NetworkRoute& route : network.routes) {
    if (route.port == port && EqualsIgnoreCase(route.host, host)) {
      return Destination{route.to_address, route.to_port};
    }
  }
  std::string_view literal = host;
  // "[::1]" is reduced to "::1"; "[]" is too short and is tested as it stands.
  if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') {
    literal = literal.substr(1, literal.size() - 2);
  }
  // A loopback host keeps the port it was asked for.
  if (IsLoopbackLiteral(literal)) return Destination{std::string(literal), port};
  return std::nullopt;
}

void RecordPerConnectionOptions(Machine* machine, std::string_view connection,
                                const std::vector<PerConnectionOption>& options) {
  json& settings = Settings(machine);
  json* entry = nullptr;
  if (connection.empty()) {
    // An empty connection name stands for the LAN connection.
    entry = &settings["lan"];
  } else {
    json& connections = settings["connections"];
    if (!connections.is_object()) connections = json::object();
    entry = &connections[AnsiToUtf8(connection, machine->ansi_code_page)];
  }
  if (!entry->is_object()) *entry = json::object();
  // Texts are in the machine's code page; its file is UTF-8.
  const auto text = [&](const PerConnectionOption& o) {
    return AnsiToUtf8(o.text, machine->ansi_code_page);
  };
  // Options unknown to the switch are ignored, fields not in this call keep their earlier values,
  // and a later option for the same field overwrites an earlier one.
  for (const PerConnectionOption& option : options) {
    switch (option.option) {
      case kInternetPerConnFlags: (*entry)["flags"] = option.number; break;
      case kInternetPerConnProxyServer: (*entry)["proxy_server"] = text(option); break;
      case kInternetPerConnProxyBypass: (*entry)["proxy_bypass"] = text(option); break;
      case kInternetPerConnAutoconfigUrl: (*entry)["autoconfig_url"] = text(option); break;
      default: break;
    }
  }
  // Counted once per call, even when `options` is empty.
  Count(settings, "option_sets");
}

void RecordSettingsNotification(Machine* machine, std::uint32_t option) {
  // Every option other than refresh is counted as a settings change.
  Count(Settings(machine),
        option == kInternetOptionRefresh ? "refreshes" : "settings_changed");
}

}  // namespace ovsetup::platform::host
