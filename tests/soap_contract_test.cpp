// The web service's contract as registered at load: every port type with its
// namespace, action and operations, and every type that they refer to.
#include "service/soap_contract.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "service/service_hosts.h"

namespace ovsetup::service::soap {
namespace {

std::string Production(std::string_view path) {
  return "http://" + std::string(ProductionServiceHost()) + std::string(path);
}
std::string Schemas(std::string_view path) {
  return "http://" + std::string(SchemaNamespaceHost()) + std::string(path);
}

// Collects a complex type's field names in declaration order.
std::vector<std::string> FieldNames(const ComplexType& type) {
  std::vector<std::string> names;
  for (const Field& field : type.fields) names.push_back(field.name);
  return names;
}

TEST(SoapContract, EveryPortTypeWithItsNamespaceActionAndOperations) {
  struct Row {
    std::string_view port;
    std::string interface_namespace;
    std::string default_action;  // empty: namespace "#" operation
    std::size_t operations;
  };
  // Nine port types, each with its interface namespace, its default action and its number of
  // operations.
  const Row rows[] = {
      {kDataQueuePort, Production("/dataQueue"), Production("/addDataToQueue.php/addDataToQueue"), 3},
      {kRegisterClientPort, Production("/registerClient"),
       Production("/registerClient.php/registerClient"), 2},
      {kDeploymentQueuePort, Schemas("/getDeploymentQueue"),
       Production("/deploymentQueue.php/getDeploymentQueue"), 11},
      {kGetSettingsPort, Production("/settingsChanged"), "", 28},
      {kCheckLSPsPort, Schemas("/LSPs"), "", 3},
      {kUpdateAvailablePort, Production("/updateAvailable"),
       Production("/updateAvailable.php/updateAvailable"), 2},
      {kUpdateAVDataPort, Production("/updateAVData"), Production("/updateAVData.php/updateAVData"), 3},
      {kMachineNamePort, Production("/machineName"), Production("/addMachineName.php/addMachineName"), 2},
      {kGetDateTimePort, Production("/getDateTime"), Production("/getDateTime.php/getDateTime"), 1},
  };
  // Checking the total first means the contract has no port beyond these rows.
  ASSERT_EQ(Contract().Ports().size(), std::size(rows));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.port);
    const PortType& port = Contract().Port(row.port);
    EXPECT_EQ(port.name, row.port);
    EXPECT_EQ(port.interface_namespace, row.interface_namespace);
    EXPECT_EQ(port.default_action, row.default_action);
    // Every port type is expected to use the ISO-8859-1 encoding.
    EXPECT_EQ(port.encoding, "ISO-8859-1");
    EXPECT_EQ(port.operations.size(), row.operations);
    std::set<std::string> names;
    for (const Operation& operation : port.operations) {
      // insert returns false as its second value for a name already seen, so a duplicate operation
      // is reported by name.
      EXPECT_TRUE(names.insert(operation.name).second) << operation.name << " declared twice";
      // Find must return the address of the element in operations itself, not of a copy.
      EXPECT_EQ(port.Find(operation.name), &operation);
      EXPECT_EQ(port.SoapAction(operation),
                row.default_action.empty() ? row.interface_namespace + "#" + operation.name
                                           : row.default_action);
    }
  }
}

// Two operations take their port's shared action although it names another operation:
// registerDeployer gets getDeploymentQueue's action, and getRedirectDomain gets registerClient's.
TEST(SoapContract, ActionsOfTheCalledAndTheSharedDefaults) {
  const struct {
    std::string_view port, operation;
    std::string action;
  } rows[] = {
      {kGetSettingsPort, "getProxyServerList", Production("/settingsChanged#getProxyServerList")},
      {kCheckLSPsPort, "checkLSPs", Schemas("/LSPs#checkLSPs")},
      {kDeploymentQueuePort, "registerDeployer", Production("/deploymentQueue.php/getDeploymentQueue")},
      {kRegisterClientPort, "getRedirectDomain", Production("/registerClient.php/registerClient")},
      {kDataQueuePort, "addDataToQueue", Production("/addDataToQueue.php/addDataToQueue")},
  };
  for (const auto& row : rows) {
    const PortType& port = Contract().Port(row.port);
    const Operation* operation = port.Find(row.operation);
    ASSERT_NE(operation, nullptr) << row.operation;
    EXPECT_EQ(port.SoapAction(*operation), row.action);
  }
}

TEST(SoapContract, ActionPlaceholderIsReplacedEverywhere) {
  // A standalone port type, separate from the registered contract, so changing its default action
  // affects no other test.
  PortType port;
  port.interface_namespace = "urn:x";
  Operation operation{"doIt", {}, {}};
  const struct {
    std::string default_action, action;
  } rows[] = {
      {"", "urn:x#doIt"},
      {"urn:y/%operationName%", "urn:y/doIt"},
      {"%operationName%/%operationName%.php", "doIt/doIt.php"},
      {"urn:y/fixed", "urn:y/fixed"},
      {"%operationName", "%operationName"},
  };
  for (const auto& row : rows) {
    port.default_action = row.default_action;
    EXPECT_EQ(port.SoapAction(operation), row.action) << row.default_action;
  }
}

TEST(SoapContract, UnknownNamesAreRefusedByName) {
  // Find reports an unknown operation with nullptr, while Port, Complex and ArrayOf throw a
  // Failure. ArrayOf is refused "ctLSP" because that name is registered only as a complex type.
  EXPECT_EQ(Contract().Port(kCheckLSPsPort).Find("checkLSPs3"), nullptr);
  EXPECT_THROW((void)Contract().Port("nosuchPortType"), installer::Failure);
  EXPECT_THROW((void)Contract().Complex("ctNothing"), installer::Failure);
  EXPECT_THROW((void)Contract().ArrayOf("ctLSP"), installer::Failure);
  // The Failure text names the type that was asked for.
  try {
    (void)Contract().Complex("ctNothing");
  } catch (const installer::Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("ctNothing"), std::string::npos);
  }
}

// Every type a port, field or array refers to is one of the registry's own
// (not a copy, not a dangling address), and names are unique.
TEST(SoapContract, EveryReferencedTypeIsRegistered) {
  const InvRegistry& contract = Contract();
  // Pointer sets allow checks by identity. Their sizes, 26 and 4, also show that no type is listed
  // twice.
  std::set<const ComplexType*> complex(contract.ComplexTypes().begin(), contract.ComplexTypes().end());
  std::set<const ArrayType*> arrays(contract.ArrayTypes().begin(), contract.ArrayTypes().end());
  EXPECT_EQ(complex.size(), 26u);
  EXPECT_EQ(arrays.size(), 4u);

  // One name set spans both kinds, so a complex type and an array type may not share a name.
  std::set<std::string> names;
  for (const ComplexType* type : contract.ComplexTypes()) {
    EXPECT_TRUE(names.insert(type->name).second) << type->name;
    EXPECT_EQ(&contract.Complex(type->name), type);
  }
  for (const ArrayType* type : contract.ArrayTypes()) {
    EXPECT_TRUE(names.insert(type->name).second) << type->name;
    EXPECT_EQ(&contract.ArrayOf(type->name), type);
  }

  // A reference may point only at a registered type of its own kind, with the other pointer null.
  // Scalar kinds must have both pointers null.
  const auto check = [&](const TypeRef& ref, const std::string& where) {
    switch (ref.kind) {
      case Kind::kComplex:
        EXPECT_TRUE(complex.count(ref.complex) == 1) << where;
        EXPECT_EQ(ref.array, nullptr) << where;
        break;
      case Kind::kArray:
        EXPECT_TRUE(arrays.count(ref.array) == 1) << where;
        EXPECT_EQ(ref.complex, nullptr) << where;
        break;
      default:
        EXPECT_EQ(ref.complex, nullptr) << where;
        EXPECT_EQ(ref.array, nullptr) << where;
    }
  };
  // Operation results and parameters are checked, with parameter names unique within each
  // operation. Complex fields and array elements follow.
  for (const PortType* port : contract.Ports()) {
    for (const Operation& operation : port->operations) {
      const std::string where = port->name + "." + operation.name;
      check(operation.result, where + " result");
      std::set<std::string> parameters;
      for (const Parameter& parameter : operation.parameters) {
        EXPECT_TRUE(parameters.insert(parameter.name).second) << where << " " << parameter.name;
        check(parameter.type, where + " " + parameter.name);
      }
    }
  }
  for (const ComplexType* type : contract.ComplexTypes()) {
    std::set<std::string> fields;
    for (const Field& field : type->fields) {
      EXPECT_TRUE(fields.insert(field.name).second) << type->name << "." << field.name;
      check(field.type, type->name + "." + field.name);
    }
  }
  for (const ArrayType* type : contract.ArrayTypes()) check(type->element, type->name);
}

TEST(SoapContract, CalledOperationsSendTheirParametersInOrder) {
  // Each row lists an operation's parameter names and kinds in order, and its result kind. The
  // result type's name is given only for complex and array results.
  const struct {
    std::string_view port, operation;
    std::vector<std::pair<std::string, Kind>> parameters;
    Kind result;
    std::string_view result_type;
  } rows[] = {
      {kDataQueuePort,
       "addDataToQueue",
       {{"clientid", Kind::kInt}, {"datatype", Kind::kInt}, {"data", Kind::kString},
        {"clienttime", Kind::kDateTime}},
       Kind::kString,
       ""},
      {kRegisterClientPort,
       "registerClient",
       {{"customerNo", Kind::kString}, {"machineName", Kind::kString}},
       Kind::kInt,
       ""},
      {kDeploymentQueuePort,
       "registerDeployer",
       {{"customerNo", Kind::kString}, {"machineName", Kind::kString}},
       Kind::kInt,
       ""},
      {kGetSettingsPort, "getProxyServerList", {{"clientid", Kind::kInt}}, Kind::kComplex,
       "ctProxyServerList"},
      {kCheckLSPsPort,
       "checkLSPs",
       {{"LSPs", Kind::kArray}, {"LSPCount", Kind::kInt}},
       Kind::kArray,
       "ctCheckedLSPs"},
      {kCheckLSPsPort, "checkLSPs2", {{"LSPs", Kind::kArray}, {"LSPCount", Kind::kInt}},
       Kind::kString, ""},
      {kCheckLSPsPort,
       "addClientLSPs",
       {{"clientid", Kind::kInt}, {"LSPs", Kind::kArray}, {"LSPCount", Kind::kInt},
        {"AllEntries", Kind::kString}, {"LayeredOver", Kind::kString}},
       Kind::kString,
       ""},
      {kGetDateTimePort, "getDateTime", {}, Kind::kLong, ""},
      {kGetSettingsPort,
       "listsChanged2",
       {{"clientid", Kind::kInt}, {"lastChecked", Kind::kComplex}},
       Kind::kComplex,
       "ctLastChanged2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.operation);
    const Operation* operation = Contract().Port(row.port).Find(row.operation);
    ASSERT_NE(operation, nullptr);
    ASSERT_EQ(operation->parameters.size(), row.parameters.size());
    for (std::size_t i = 0; i < row.parameters.size(); ++i) {
      EXPECT_EQ(operation->parameters[i].name, row.parameters[i].first);
      EXPECT_EQ(operation->parameters[i].type.kind, row.parameters[i].second);
    }
    EXPECT_EQ(operation->result.kind, row.result);
    if (row.result == Kind::kComplex) {
      EXPECT_EQ(operation->result.complex->name, row.result_type);
    } else if (row.result == Kind::kArray) {
      EXPECT_EQ(operation->result.array->name, row.result_type);
    }
  }
  const Operation& lsps = *Contract().Port(kCheckLSPsPort).Find("addClientLSPs");
  // The LSP list that addClientLSPs sends is the ctInstalledLSPs array.
  EXPECT_EQ(lsps.parameters[1].type.array, &Contract().ArrayOf("ctInstalledLSPs"));
  EXPECT_EQ(Contract().Port(kMachineNamePort).Find("addMachineName2")->parameters.size(), 20u);
  // Every settings operation takes clientid as its first parameter. The ASSERT stops the loop at
  // the first operation with no parameters.
  for (const Operation& operation : Contract().Port(kGetSettingsPort).operations) {
    ASSERT_FALSE(operation.parameters.empty()) << operation.name;
    EXPECT_EQ(operation.parameters[0].name, "clientid") << operation.name;
  }
}

TEST(SoapContract, FieldsInDeclarationOrder) {
  // Each listed type must have exactly these fields, in this order.
  const struct {
    std::string_view type;
    std::vector<std::string> fields;
  } rows[] = {
      {"ctLSP", {"LSPName"}},
      {"ctInstalledLSP", {"LSPName", "LSPDescription"}},
      {"ctCheckedLSP",
       {"LSPName", "LSPStatus", "LSPType", "LSPDescription", "LSPConflict", "LSPWorkaround", "Error"}},
      {"ctProxyServerList", {"proxyServerList", "errors"}},
      {"ctSettings", {"settings", "lastUpdateTime", "errors"}},
      {"ctBlockingServerListChanged", {"blockingServerListChanged", "lastUpdateTime", "errors"}},
      {"installerUpdate2",
       {"updateAvailable", "version", "deployerDownloadLocations", "downloadLocation",
        "installerFilename", "changelogFilename", "errors"}},
      {"ctLastChecked2",
       {"phraseListLastChecked", "dontLogURLListLastChecked", "dontLogAppListListLastChecked",
        "messengerServersLastChecked", "p2pClientListLastChecked",
        "uninterestingProcessListLastChecked", "blockingServerListLastChecked"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(FieldNames(Contract().Complex(row.type)), row.fields) << row.type;
  }
  const ComplexType& checked = Contract().Complex("ctCheckedLSP");
  // The fifth field, LSPConflict, is an int.
  EXPECT_EQ(checked.fields[4].type.kind, Kind::kInt);

  // In each of these types the last field is errors and the one before it is a dateTime. E.g.
  // ctLastChanged has 13 fields, so index 11 is uninterestingProcessListLastChanged.
  const struct {
    std::string_view type;
    std::size_t fields;
    std::string_view last_but_one;
  } sizes[] = {
      {"ctLastChanged", 13, "uninterestingProcessListLastChanged"},
      {"ctLastChanged2", 15, "blockingServerListLastChanged"},
      {"ctAllLists", 18, "uninterestingProcessListLastChanged"},
      {"ctAllLists2", 20, "blockingServerListLastChanged"},
  };
  for (const auto& row : sizes) {
    const ComplexType& type = Contract().Complex(row.type);
    ASSERT_EQ(type.fields.size(), row.fields) << row.type;
    EXPECT_EQ(type.fields[row.fields - 2].name, row.last_but_one) << row.type;
    EXPECT_EQ(type.fields.back().name, "errors") << row.type;
    EXPECT_EQ(type.fields[row.fields - 2].type.kind, Kind::kDateTime) << row.type;
  }
}

TEST(SoapContract, TypeNamespacesAndArrayElements) {
  const std::string lsps = Schemas("/LSPs");
  const std::string settings = Schemas("/settingsChanged");
  // Types that are sent carry a namespace, and types that are only read have none.
  const struct {
    std::string_view type;
    std::string xml_namespace;
  } complex[] = {
      {"ctLSP", lsps},
      {"ctCheckedLSP", lsps},
      {"ctInstalledLSP", lsps},
      {"ctSettingsChanged", settings},
      {"ctDontLogAppList", settings},
      {"installerUpdate", Production("/updateAvailable")},
      // Sent by listsChanged/listsChanged2 in the settings namespace.
      {"ctLastChecked", settings},
      {"ctLastChecked2", settings},
      // Only ever read: no namespace.
      {"ctProxyServerList", ""},
      {"ctP2PClientList", ""},
      {"ctInstructions", ""},
      {"installerUpdate2", ""},
  };
  for (const auto& row : complex) {
    EXPECT_EQ(Contract().Complex(row.type).xml_namespace, row.xml_namespace) << row.type;
  }
  // Each array's namespace and element kind. The element type's name is checked only for complex
  // elements, since ctDeployerDownloadLocations holds strings.
  const struct {
    std::string_view array, xml_namespace;
    Kind element;
    std::string_view element_type;
  } arrays[] = {
      {"ctLSPs", lsps, Kind::kComplex, "ctLSP"},
      {"ctCheckedLSPs", lsps, Kind::kComplex, "ctCheckedLSP"},
      {"ctInstalledLSPs", lsps, Kind::kComplex, "ctInstalledLSP"},
      {"ctDeployerDownloadLocations", "", Kind::kString, ""},
  };
  for (const auto& row : arrays) {
    const ArrayType& array = Contract().ArrayOf(row.array);
    EXPECT_EQ(array.xml_namespace, row.xml_namespace) << row.array;
    EXPECT_EQ(array.element.kind, row.element) << row.array;
    if (row.element == Kind::kComplex) {
      EXPECT_EQ(array.element.complex->name, row.element_type);
    }
  }
}

}  // namespace
}  // namespace ovsetup::service::soap
