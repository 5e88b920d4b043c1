/*
 * Checks the machine document's "network" domains and "account_rights", converts them into a
 * NetworkDirectory, answers lookups on it and writes the account rights back. DirectoryReader
 * walks the JSON, turns each name from UTF-8 into the machine's code page, and stops at the first
 * problem by throwing DirectoryError with a dotted member path. ReadNetworkDirectory catches that
 * and returns false with the message, so a partly read directory is never handed out. Names are
 * compared without letter case, so domains, controllers, accounts or rights that differ only in
 * case count as duplicates and are refused.
 */
#include "platform/host/network_directory.h"

#include <set>
#include <string_view>

#include "platform/network_management.h"

namespace ovsetup::platform::host {

namespace {

using nlohmann::json;

// Thrown by DirectoryReader::Fail and by the document-shape check, and caught in
// ReadNetworkDirectory, which turns it into false and a message.
struct DirectoryError {
  std::string message;
};

// The rights a local security authority grants besides privileges: the
// kinds of logon. Privileges belong to the token here ("token" member).
constexpr std::string_view kLogonRights[] = {
    "SeInteractiveLogonRight",       "SeNetworkLogonRight",
    "SeBatchLogonRight",             "SeServiceLogonRight",
    "SeRemoteInteractiveLogonRight", "SeDenyInteractiveLogonRight",
    "SeDenyNetworkLogonRight",       "SeDenyBatchLogonRight",
    "SeDenyServiceLogonRight",       "SeDenyRemoteInteractiveLogonRight",
};

// Pairs a spelling used in the file with the number stored in a NetworkAccount.
struct NamedNumber {
  std::string_view name;
  std::uint32_t number;
};

constexpr NamedNumber kPrivileges[] = {
    {"guest", kUserPrivGuest}, {"user", kUserPrivUser}, {"admin", kUserPrivAdmin}};

// Choice matches these spellings exactly, so "Normal" is refused.
constexpr NamedNumber kKinds[] = {
    {"normal", kFilterNormalAccount},
    {"temp_duplicate", 0x0001},
    {"interdomain_trust", 0x0008},
    {"workstation_trust", kFilterWorkstationTrustAccount},
    {"server_trust", 0x0020},
};

// Removes any number of leading backslashes: "\\\\ORV-DC01" becomes "ORV-DC01".
std::string_view StripBackslashes(std::string_view server) {
  while (!server.empty() && server.front() == '\\') server.remove_prefix(1);
  return server;
}

// Holds only the code page, so every reading method is const or static and the reader keeps no
// state between members.
class DirectoryReader {
 public:
  explicit DirectoryReader(std::uint32_t code_page) : code_page_(code_page) {}

  [[noreturn]] static void Fail(const std::string& where, const std::string& what) {
    // Gives messages such as: member 'network.domains[0].name' must not be empty.
    throw DirectoryError{"member '" + where + "' " + what};
  }

  static const json& Object(const json& value, const std::string& where) {
    if (!value.is_object()) Fail(where, "must be an object");
    // Each object and array is capped at kNetworkMaxItems, which bounds every loop over file
    // content.
    if (value.size() > kNetworkMaxItems) {
      Fail(where, "holds more than " + std::to_string(kNetworkMaxItems) + " items");
    }
    return value;
  }

  static const json& Array(const json& value, const std::string& where) {
    if (!value.is_array()) Fail(where, "must be an array");
    if (value.size() > kNetworkMaxItems) {
      Fail(where, "holds more than " + std::to_string(kNetworkMaxItems) + " items");
    }
    return value;
  }

  // A name of a domain, computer or account: not empty, bounded, no control
  // characters and no backslash (which joins a domain to its account).
  std::string Name(const json& value, const std::string& where,
                   std::size_t bound = kNetworkMaxName) const {
    if (!value.is_string()) Fail(where, "must be a string");
    const auto& utf8 = value.get_ref<const std::string&>();
    if (utf8.empty()) Fail(where, "must not be empty");
    // The bound applies to the UTF-8 byte length, before conversion to the code page.
    if (utf8.size() > bound) Fail(where, "is longer than " + std::to_string(bound) + " bytes");
    for (const char c : utf8) {
      // Bytes of multibyte UTF-8 characters are 0x80 or above, so only ASCII control bytes and DEL
      // are refused.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        Fail(where, "holds a control character");
      }
    }
    std::string text;
    if (!Utf8ToAnsi(utf8, code_page_, &text)) {
      Fail(where, "holds a character code page " + std::to_string(code_page_) + " cannot hold");
    }
    return text;
  }

  std::string SimpleName(const json& value, const std::string& where) const {
    std::string text = Name(value, where);
    // Tested on the converted text, after Name has already refused empty and control characters.
    if (text.find('\\') != std::string::npos) Fail(where, "must not hold a backslash");
    return text;
  }

  static std::uint32_t Choice(const json& value, const std::string& where,
                              const NamedNumber* first, const NamedNumber* last) {
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      // A string that matches nothing and a value that is not a string both fall through to the
      // same message.
      for (const NamedNumber* n = first; n != last; ++n) {
        if (text == n->name) return n->number;
      }
    }
    std::string names;
    for (const NamedNumber* n = first; n != last; ++n) {
      // Builds a list such as "guest", "user", "admin" for the message.
      names += names.empty() ? "\"" : ", \"";
      names += n->name;
      names += '"';
    }
    // Fail does not return, so the function needs no return statement after it.
    Fail(where, "must be one of " + names);
  }

  static std::array<std::uint8_t, 16> Hash(const json& value, const std::string& where) {
    if (!value.is_string()) Fail(where, "must be a string of 32 hex digits");
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != 32) Fail(where, "must be a string of 32 hex digits");
    std::array<std::uint8_t, 16> hash{};
    auto digit = [&](char c) -> std::uint8_t {
      if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
      if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
      if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
      // Fail does not return, so the lambda yields a value on every path it can leave normally.
      Fail(where, "must be a string of 32 hex digits");
    };
    for (std::size_t i = 0; i < hash.size(); ++i) {
      // Two digits make one byte, high nibble first: "0f..." gives a first byte of 0x0f; upper and
      // lower case are both accepted.
      hash[i] = static_cast<std::uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
    }
    return hash;
  }

  NetworkAccount Account(const json& value, const std::string& where) const {
    NetworkAccount account;
    bool named = false;
    // Only the four listed keys are allowed; privilege and kind keep their struct defaults when
    // absent, and an absent nt_hash leaves the optional empty.
    for (const auto& [key, item] : Object(value, where).items()) {
      const std::string at = where + "." + key;
      if (key == "name") {
        account.name = SimpleName(item, at);
        named = true;
      } else if (key == "privilege") {
        account.privilege = Choice(item, at, std::begin(kPrivileges), std::end(kPrivileges));
      } else if (key == "kind") {
        account.kind = Choice(item, at, std::begin(kKinds), std::end(kKinds));
      } else if (key == "nt_hash") {
        account.nt_hash = Hash(item, at);
      } else {
        Fail(at, "is not a field of an account");
      }
    }
    // Checked after the loop, since "name" may come at any position among the keys.
    if (!named) Fail(where + ".name", "is missing");
    return account;
  }

  NetworkDomain Domain(const json& value, const std::string& where) const {
    NetworkDomain domain;
    bool named = false;
    for (const auto& [key, item] : Object(value, where).items()) {
      const std::string at = where + "." + key;
      if (key == "name") {
        domain.name = SimpleName(item, at);
        named = true;
      } else if (key == "controller") {
        domain.controller = SimpleName(item, at);
      } else if (key == "accounts") {
        const json& list = Array(item, at);
        // The set covers one domain only, so two domains may each hold an account of the same
        // name.
        std::set<std::string, CaseInsensitiveLess> seen;
        for (std::size_t i = 0; i < list.size(); ++i) {
          const std::string item_at = at + "[" + std::to_string(i) + "]";
          NetworkAccount account = Account(list[i], item_at);
          if (!seen.insert(account.name).second) {
            Fail(item_at + ".name", "names an account the domain has already");
          }
          domain.accounts.push_back(std::move(account));
        }
      } else {
        Fail(at, "is not a field of a domain");
      }
    }
    if (!named) Fail(where + ".name", "is missing");
    return domain;
  }

  void Network(const json& value, NetworkDirectory* directory) const {
    // These sets span all domains; domain names and controller names are kept in separate sets, so
    // a controller may share a domain's name.
    std::set<std::string, CaseInsensitiveLess> names;
    std::set<std::string, CaseInsensitiveLess> controllers;
    std::size_t accounts = 0;
    for (const auto& [key, item] : Object(value, "network").items()) {
      const std::string at = "network." + key;
      // The Internet's side of the network (network.h) reads its own.
      if (key == "offline" || key == "routes") continue;
      if (key != "domains") Fail(at, "is not a field of the network");
      const json& list = Array(item, at);
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string item_at = at + "[" + std::to_string(i) + "]";
        NetworkDomain domain = Domain(list[i], item_at);
        if (!names.insert(domain.name).second) {
          Fail(item_at + ".name", "names a domain the network has already");
        }
        // A domain without a controller is not entered, so any number of domains may have none.
        if (!domain.controller.empty() && !controllers.insert(domain.controller).second) {
          Fail(item_at + ".controller", "is the controller of another domain already");
        }
        accounts += domain.accounts.size();
        // The total runs across domains: two domains of 3000 accounts pass the first and fail on
        // the second, at 6000.
        if (accounts > kNetworkMaxItems) {
          Fail(item_at + ".accounts",
               "brings the network over " + std::to_string(kNetworkMaxItems) + " accounts");
        }
        directory->domains.push_back(std::move(domain));
      }
    }
  }

  void Rights(const json& value, NetworkDirectory* directory) const {
    for (const auto& [key, item] : Object(value, "account_rights").items()) {
      const std::string at = "account_rights." + key;
      // The key is matched without letter case and stored under the table's own spelling.
      const std::string_view right = KnownAccountRight(key);
      if (right.empty()) Fail(at, "is not an account right");
      // "seservicelogonright" and "SeServiceLogonRight" map to the same entry, so the second of
      // them is refused here.
      if (directory->account_rights.count(right) != 0) {
        Fail(at, "names a right listed already in other letter case");
      }
      const json& list = Array(item, at);
      std::vector<std::string> holders;
      std::set<std::string, CaseInsensitiveLess> seen;
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string item_at = at + "[" + std::to_string(i) + "]";
        // "DOMAIN\account", or a name alone.
        std::string holder = Name(list[i], item_at, 2 * kNetworkMaxName + 1);
        const std::size_t slash = holder.find('\\');
        // Refuses "\\jsmith", "ORVALIS\\" and "A\\B\\C"; a name without a backslash passes.
        if (slash != std::string::npos &&
            (slash == 0 || slash + 1 == holder.size() ||
             holder.find('\\', slash + 1) != std::string::npos)) {
          Fail(item_at, "must be \"DOMAIN\\\\account\" or an account name");
        }
        // Whole strings are compared, so "ORVALIS\\jsmith" and "jsmith" may both be listed.
        if (!seen.insert(holder).second) Fail(item_at, "names an account listed already");
        holders.push_back(std::move(holder));
      }
      directory->account_rights.emplace(std::string(right), std::move(holders));
    }
  }

 private:
  // The ANSI code page that names are converted into.
  std::uint32_t code_page_;
};

}  // namespace

// Returns a view into the static table, so it stays valid after the caller's `right` is gone.
std::string_view KnownAccountRight(std::string_view right) {
  for (const std::string_view known : kLogonRights) {
    if (EqualsIgnoreCase(known, right)) return known;
  }
  return {};
}

const NetworkDomain* NetworkDirectory::FindDomain(std::string_view name) const {
  for (const NetworkDomain& domain : domains) {
    // The reader refuses duplicate names, so a directory it produced holds at most one match.
    if (EqualsIgnoreCase(domain.name, name)) return &domain;
  }
  return nullptr;
}

const NetworkDomain* NetworkDirectory::FindController(std::string_view server) const {
  server = StripBackslashes(server);
  // An empty name, or one made only of backslashes, matches no controller.
  if (server.empty()) return nullptr;
  for (const NetworkDomain& domain : domains) {
    // Domains without a controller are skipped, so an empty server name cannot match them.
    if (!domain.controller.empty() && EqualsIgnoreCase(domain.controller, server)) return &domain;
  }
  return nullptr;
}

bool ReadNetworkDirectory(const nlohmann::json& document, std::uint32_t code_page,
                          NetworkDirectory* directory, std::string* error) {
  NetworkDirectory read;
  try {
    // Checked before the members because DirectoryReader expects an object to search.
    if (!document.is_object()) throw DirectoryError{"the machine document must be an object"};
    const DirectoryReader reader(code_page);
    if (auto network = document.find("network"); network != document.end()) {
      reader.Network(*network, &read);
    }
    if (auto rights = document.find("account_rights"); rights != document.end()) {
      reader.Rights(*rights, &read);
    }
  } catch (const DirectoryError& e) {
    // The message is dropped when no error string was passed.
    if (error != nullptr) *error = e.message;
    return false;
  }
  *directory = std::move(read);
  return true;
}

void WriteAccountRights(const NetworkDirectory& directory, std::uint32_t code_page,
                        nlohmann::json* document) {
  // A document of any other type is left untouched; a null one becomes an object through
  // operator[].
  if (!document->is_object() && !document->is_null()) return;
  json rights = json::object();
  // The map is ordered by the case-insensitive comparison, so rights are written in that order;
  // the whole member is replaced, and holders are converted back to UTF-8.
  for (const auto& [right, holders] : directory.account_rights) {
    json list = json::array();
    for (const std::string& holder : holders) list.push_back(AnsiToUtf8(holder, code_page));
    rights[AnsiToUtf8(right, code_page)] = std::move(list);
  }
  (*document)["account_rights"] = std::move(rights);
}

}  // namespace ovsetup::platform::host
