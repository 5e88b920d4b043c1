/*
 * Sends the list of other installed providers to the checking web service and reads back its
 * answer. Each routine first passes the raw list through ReadList and then wraps each remaining
 * item's file name in a SOAP object. It gets a checkLSPs port client and makes one call, giving
 * the array and its item count, then reads the result out of the returned variant. Any
 * std::exception raised along the way becomes a false result, with its message in error_text.
 * AddCheckedLSP turns one returned object into a TCheckedLSP.
 */
#include "lsp/uLSPWebServiceChecker.h"

#include <exception>
#include <utility>

#include "lsp/lsp_provider_list.h"
#include "service/soap_contract.h"
#include "service/uDaruZaziruProcs.h"

namespace ovsetup::lsp {

namespace soap = service::soap;

namespace {

// The list's items as sent (blank ones gone), after logging what was read
// and how many are left.
std::vector<std::string> ReadList(platform::Platform& os, const std::string& lsp_list) {
  // The items are logged before blanks are removed, so the debug output shows the list exactly as
  // read. The count logged and returned is taken after removal.
  std::vector<std::string> items = SplitProviderList(lsp_list);
  std::string text;
  for (const std::string& item : items) text += item + "\r\n";
  os.Debug().Write("LSPList: " + text);
  RemoveBlankItems(items);
  os.Debug().Write("Checking " + std::to_string(items.size()) + " lsps");
  return items;
}

// One ctLSP per item, in list order.
soap::Array CheckingArray(platform::Platform& os, const std::vector<std::string>& items) {
  const soap::InvRegistry& contract = soap::Contract();
  soap::Array lsps{&contract.ArrayOf("ctLSPs"), {}};
  for (const std::string& item : items) {
    // Only the file-name part of each item's path goes to the service.
    const std::string file_name(FileNamePart(ItemPath(item)));
    os.Debug().Write("Adding " + file_name + " to checking list");
    soap::Object lsp = soap::MakeObject(contract.Complex("ctLSP"));
    soap::FieldOf(lsp, "LSPName") = file_name;
    lsps.items.emplace_back(std::move(lsp));
  }
  return lsps;
}

const std::string& StringField(const soap::Object& object, std::string_view field) {
  static const std::string kNone;
  // If the field is missing or holds a non-string value, the result is an empty string. kNone is
  // static, so the returned reference stays valid after the call.
  const std::string* text = std::get_if<std::string>(&soap::FieldOf(object, field).v);
  return text != nullptr ? *text : kNone;
}

}  // namespace

void AddCheckedLSP(const soap::Object& checked, TCheckedLSPList& verdicts) {
  TCheckedLSP verdict;
  verdict.LSPName = StringField(checked, "LSPName");
  verdict.LSPStatus = StringField(checked, "LSPStatus");
  verdict.LSPType = StringField(checked, "LSPType");
  verdict.LSPDescription = StringField(checked, "LSPDescription");
  verdict.LSPWorkaround = StringField(checked, "LSPWorkaround");
  verdict.Error = StringField(checked, "Error");
  // LSPConflict stays 0 unless the answer's field holds a 32-bit integer.
  if (const auto* conflict = std::get_if<std::int32_t>(&soap::FieldOf(checked, "LSPConflict").v)) {
    verdict.LSPConflict = *conflict;
  }
  verdicts.push_back(std::move(verdict));
}

bool RequestLSPCheckPage(platform::Platform& os, const std::string& lsp_list,
                         std::string& answer, std::string& error_text) {
  try {
    const std::vector<std::string> items = ReadList(os, lsp_list);
    soap::Array lsps = CheckingArray(os, items);
    auto client = service::GetcheckLSPsPortType(os, false, "", false);
    const soap::Value result =
        client->Call("checkLSPs2", {std::move(lsps), static_cast<std::int32_t>(items.size())});
    // If the answer is not a string, std::get throws bad_variant_access. That is a std::exception,
    // so it ends here as false.
    answer = std::get<std::string>(result.v);
    return true;
  } catch (const std::exception& failure) {
    error_text = failure.what();
    return false;
  }
}

bool RequestLSPVerdicts(platform::Platform& os, const std::string& lsp_list,
                        TCheckedLSPList& verdicts, std::string& error_text, bool use_test_host,
                        std::string_view base_address, bool use_https) {
  try {
    const std::vector<std::string> items = ReadList(os, lsp_list);
    soap::Array lsps = CheckingArray(os, items);
    os.Debug().Write("Checking LSPs");
    // The base address is passed only when use_test_host is set. Otherwise the empty address is
    // used.
    auto client = service::GetcheckLSPsPortType(os, false, use_test_host ? base_address : "",
                                                 use_https);
    const soap::Value result =
        client->Call("checkLSPs", {std::move(lsps), static_cast<std::int32_t>(items.size())});
    const soap::Array& answers = std::get<soap::Array>(result.v);
    os.Debug().Write(answers.items.empty() ? "LSPs Checked. Array is nil"
                                           : "LSPs Checked. Processing");
    // The old verdicts are cleared only after the call has returned an array, so a failed call
    // leaves them untouched. If a later item is not an object, the verdicts read so far stay and
    // the result is false.
    verdicts.clear();
    for (std::size_t i = 0; i < answers.items.size(); ++i) {
      os.Debug().Write("Processing " + std::to_string(i));
      AddCheckedLSP(std::get<soap::Object>(answers.items[i].v), verdicts);
    }
    return true;
  } catch (const std::exception& failure) {
    error_text = failure.what();
    return false;
  }
}

bool SendInstalledLSPList(platform::Platform& os, std::int32_t client_id,
                          const std::string& lsp_list, const std::string& catalogue,
                          const std::string& layer_over, std::string& error_text) {
  try {
    const std::vector<std::string> items = ReadList(os, lsp_list);
    const soap::InvRegistry& contract = soap::Contract();
    soap::Array lsps{&contract.ArrayOf("ctInstalledLSPs"), {}};
    for (const std::string& item : items) {
      const std::string_view path = ItemPath(item);
      const std::string file_name(FileNamePart(path));
      // The description sent comes from NameByPath, which is given the whole list and this item's
      // path.
      const std::string name = NameByPath(items, path);
      os.Debug().Write("Adding " + file_name + " (" + name + ") to checking list");
      soap::Object lsp = soap::MakeObject(contract.Complex("ctInstalledLSP"));
      soap::FieldOf(lsp, "LSPName") = file_name;
      soap::FieldOf(lsp, "LSPDescription") = name;
      lsps.items.emplace_back(std::move(lsp));
    }
    auto client = service::GetcheckLSPsPortType(os, false, "", false);
    const soap::Value result =
        client->Call("addClientLSPs", {client_id, std::move(lsps),
                                       static_cast<std::int32_t>(items.size()), catalogue,
                                       layer_over});
    // Any answer other than "OK" gives false and leaves error_text unchanged.
    return std::get<std::string>(result.v) == "OK";
  } catch (const std::exception& failure) {
    error_text = failure.what();
    return false;
  }
}

}  // namespace ovsetup::lsp
