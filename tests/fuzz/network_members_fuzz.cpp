// The machine's "network" and "account_rights" members from any JSON: a
// refusal says why and leaves the directory as it was; what reads keeps
// its bounds, finds each domain and controller by its own name, and has
// its rights written back, with one more holder, to a document that reads
// to the same rights. A crash, an exception escaping or a sanitizer report
// is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/host/network_directory.h"

namespace {

using ovsetup::platform::host::NetworkDirectory;

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool Bounded(const std::string& name, std::size_t bound) {
  return !name.empty() && name.size() <= bound;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace host = ovsetup::platform::host;
  // The first byte picks the machine's code page, the rest is the document.
  if (size == 0) return 0;
  const std::uint32_t code_page = (data[0] & 1) != 0 ? 1251 : 1252;
  nlohmann::json document = nlohmann::json::parse(
      reinterpret_cast<const char*>(data) + 1, reinterpret_cast<const char*>(data) + size,
      nullptr, false);
  if (document.is_discarded()) return 0;

  NetworkDirectory directory;
  directory.domains.emplace_back().name = "untouched";
  std::string error;
  if (!host::ReadNetworkDirectory(document, code_page, &directory, &error)) {
    if (error.empty()) Fault("a refusal without a message");
    if (directory.domains.size() != 1 || directory.domains[0].name != "untouched") {
      Fault("a refusal changed the directory");
    }
    return 0;
  }

  if (directory.domains.size() > host::kNetworkMaxItems) Fault("too many domains");
  std::size_t accounts = 0;
  for (const host::NetworkDomain& domain : directory.domains) {
    if (!Bounded(domain.name, host::kNetworkMaxName)) Fault("a domain's name out of bounds");
    if (directory.FindDomain(domain.name) != &domain) Fault("a domain not found by its name");
    if (!domain.controller.empty() &&
        (directory.FindController(domain.controller) != &domain ||
         directory.FindController("\\\\" + domain.controller) != &domain)) {
      Fault("a domain not found by its controller");
    }
    for (const host::NetworkAccount& account : domain.accounts) {
      if (!Bounded(account.name, host::kNetworkMaxName)) Fault("an account's name out of bounds");
      if (account.privilege > 2) Fault("a privilege level out of range");
    }
    accounts += domain.accounts.size();
  }
  if (accounts > host::kNetworkMaxItems) Fault("too many accounts");
  for (const auto& [right, holders] : directory.account_rights) {
    if (host::KnownAccountRight(right) != right) Fault("a right not in its own spelling");
    if (holders.size() > host::kNetworkMaxItems) Fault("too many holders");
  }

  // Written back with one holder more, the rights read to themselves.
  auto& holders = directory.account_rights["SeBatchLogonRight"];
  bool held = false;
  for (const std::string& holder : holders) {
    held = held || host::EqualsIgnoreCase(holder, "FUZZ\\added");
  }
  if (!held && holders.size() < host::kNetworkMaxItems) holders.push_back("FUZZ\\added");
  host::WriteAccountRights(directory, code_page, &document);
  NetworkDirectory again;
  if (!host::ReadNetworkDirectory(document, code_page, &again, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    Fault("the rights written back do not read");
  }
  if (again.account_rights != directory.account_rights) Fault("the rights read back differ");
  return 0;
}
