/*
 * Answers SOAP calls on the service's pages. SoapPageHandler reads a request with ReadSoapCall
 * against one port type, picks the operation by name from a fixed table, runs it over the
 * StateStore and writes a response or a fault document. Operations read arguments through
 * Arguments, which finds each parameter by name and held type, and build complex results with
 * MakeResult from named fields. Whatever an operation refuses is thrown as Refused (Client for a
 * wrong request, Server for a declaration or state the service cannot use) and caught once in the
 * handler, which answers it with status 500.
 */
#include "outside/service/soap_pages.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <variant>

#include "outside/service/http_date.h"
#include "outside/service/soap_message.h"

namespace ovsetup::service {

namespace {

using soap::Value;

// A fault raised while an operation runs.
struct Refused {
  SoapFault fault;
};

[[noreturn]] void Client(std::string text) {
  throw Refused{{"SOAP-ENV:Client", std::move(text)}};
}

[[noreturn]] void Server(std::string text) {
  throw Refused{{"SOAP-ENV:Server", std::move(text)}};
}

// The current time as milliseconds since the Unix epoch, in FormatLogTime's text; registrations,
// queued data and provider reports store it as the time the service received them.
std::string Now() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return FormatLogTime(now.count());
}

// One call's arguments, taken by parameter name and type, so that a
// declaration this service does not expect is its own failure, not a
// misread value.
class Arguments {
 public:
  explicit Arguments(const SoapCall& call) : call_(call) {}

  const std::string& Name() const { return call_.operation->name; }

  // Finds the parameter by name and returns its argument if it holds a T, relying on the call's
  // arguments standing one per parameter in declaration order. A missing name or another held type
  // falls through to Server, which throws, so the function never ends without a value.
  template <typename T>
  const T& Get(std::string_view name) const {
    const auto& params = call_.operation->parameters;
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params[i].name != name) continue;
      if (const T* v = std::get_if<T>(&call_.arguments[i].v)) return *v;
      break;
    }
    Server(Name() + " is declared without the parameter " + std::string(name) +
           " this service reads");
  }

  std::int32_t Int(std::string_view name) const { return Get<std::int32_t>(name); }
  // A date-time as the client wrote it; empty when it was sent nil.
  std::string DateText(std::string_view name) const {
    const auto& params = call_.operation->parameters;
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params[i].name == name && std::holds_alternative<std::monostate>(call_.arguments[i].v)) {
        return std::string();
      }
    }
    return Get<std::string>(name);
  }
  const soap::Array& ArrayOf(std::string_view name) const { return Get<soap::Array>(name); }

  // A text parameter of at most `max` bytes.
  const std::string& Text(std::string_view name, std::size_t max) const {
    const std::string& text = Get<std::string>(name);
    if (text.size() > max) {
      Client("The parameter " + std::string(name) + " of " + Name() + " is longer than " +
             std::to_string(max) + " bytes");
    }
    return text;
  }

 private:
  const SoapCall& call_;
};

// The field of an object by name; a type declared without it is the
// service's failure.
const Value& FieldValue(const soap::Object& object, std::string_view field) {
  if (object.type) {
    for (std::size_t i = 0; i < object.type->fields.size() && i < object.fields.size(); ++i) {
      if (object.type->fields[i].name == field) return object.fields[i];
    }
  }
  Server("The type " + (object.type ? object.type->name : std::string("?")) +
         " is declared without the field " + std::string(field) + " this service reads");
}

std::string FieldText(const soap::Object& object, std::string_view field, std::size_t max) {
  const auto* text = std::get_if<std::string>(&FieldValue(object, field).v);
  if (!text) Server("The field " + std::string(field) + " is declared with another type");
  if (text->size() > max) {
    Client("A provider's " + std::string(field) + " is longer than " + std::to_string(max) +
           " bytes");
  }
  return *text;
}

// An object of `type` with the named fields set; the others keep their
// defaults. Every name must be a field of the type.
soap::Object MakeResult(const soap::TypeRef& type, const std::map<std::string, Value>& values) {
  if (type.kind != soap::Kind::kComplex || !type.complex) {
    Server("The result is declared as no complex type");
  }
  soap::Object object{type.complex, {}};
  std::size_t used = 0;
  object.fields.resize(type.complex->fields.size());
  for (std::size_t i = 0; i < object.fields.size(); ++i) {
    const soap::Field& f = type.complex->fields[i];
    auto& slot = object.fields[i].v;
    const auto v = values.find(f.name);
    if (v != values.end()) {
      slot = v->second.v;
      ++used;
    } else if (f.type.kind == soap::Kind::kInt) {
      slot.emplace<std::int32_t>(0);
    } else if (f.type.kind == soap::Kind::kBoolean) {
      slot.emplace<bool>(false);
    } else if (f.type.kind == soap::Kind::kString) {
      slot.emplace<std::string>();
    }
  }
  if (used != values.size()) {
    Server("The type " + type.complex->name + " is declared without a field this service sets");
  }
  return object;
}

// Turns a StateStore failure into a Server fault carrying the store's message.
void Check(bool ok, const std::string& error) {
  if (!ok) Server("The service cannot use its state: " + error);
}

// The array of providers of a check, its count judged against it: the
// client counts what it sends, so a count that disagrees means the call is
// not what the client meant.
const soap::Array& Providers(const Arguments& args) {
  const soap::Array& lsps = args.ArrayOf("LSPs");
  const std::int32_t count = args.Int("LSPCount");
  if (count < 0 || static_cast<std::size_t>(count) != lsps.items.size()) {
    Client(args.Name() + ": LSPCount is " + std::to_string(count) + ", but " +
           std::to_string(lsps.items.size()) + " providers were sent");
  }
  return lsps;
}

const soap::Object& ItemObject(const Value& item) {
  const auto* object = std::get_if<soap::Object>(&item.v);
  if (!object) Server("A provider is declared as no complex type");
  return *object;
}

// The verdict on one provider: the known one's, or "Unknown".
soap::Object Verdict(StateStore& state, const soap::TypeRef& type, const std::string& name) {
  std::optional<KnownLsp> known;
  std::string error;
  Check(state.FindKnownLsp(name, known, error), error);
  if (!known) {
    return MakeResult(type, {{"LSPName", name},
                             {"LSPStatus", std::string("Unknown")},
                             {"LSPType", std::string("Unknown")}});
  }
  return MakeResult(type, {{"LSPName", name},
                           {"LSPStatus", known->status},
                           {"LSPType", known->type},
                           {"LSPDescription", known->description},
                           {"LSPConflict", static_cast<std::int32_t>(known->conflict)},
                           {"LSPWorkaround", known->workaround},
                           {"Error", std::string()}});
}

struct Context {
  StateStore& state;
  const soap::Operation& operation;
  const Arguments& args;
  const PageRequest& request;
};

// The store hands back the existing id when the customer and machine are already registered, so
// repeating the call is no error. Ids are 64-bit in the store but int32 on the wire, so one above
// INT32_MAX is refused rather than cut short.
Value RegisterMachine(const Context& c, MachineKind kind) {
  const std::string& customer = c.args.Text("customerNo", kMaxNameBytes);
  const std::string& machine = c.args.Text("machineName", kMaxNameBytes);
  // An id for no customer would be one nobody can find again: refused, so
  // the installer reports the failure instead of carrying a useless id.
  if (customer.empty()) Client(c.args.Name() + ": the customer number is empty");
  std::int64_t id = 0;
  std::string error;
  Check(c.state.Register(kind, customer, machine, Now(), id, error), error);
  if (id > INT32_MAX) Server(c.args.Name() + ": no more ids to give");
  return static_cast<std::int32_t>(id);
}

// The registered client of `id`, or nothing (the caller answers with an
// error text, not a fault).
std::optional<MachineRecord> ClientOf(StateStore& state, std::int32_t id) {
  std::optional<MachineRecord> client;
  std::string error;
  Check(state.FindClient(id, client, error), error);
  return client;
}

std::string UnknownClient(std::int32_t id) {
  return "Unknown client " + std::to_string(id);
}

// All arguments are read before the client lookup, so a parameter declared otherwise faults even
// for an unknown client, and an unknown client stores nothing.
Value AddDataToQueue(const Context& c) {
  const std::int32_t id = c.args.Int("clientid");
  // The body bound holds the data to 1 MiB.
  QueuedData data{id, c.args.Int("datatype"), c.args.DateText("clienttime"), Now(),
                  c.args.Get<std::string>("data")};
  if (!ClientOf(c.state, id)) return UnknownClient(id);
  std::string error;
  Check(c.state.AddQueuedData(data, error), error);
  return std::string("OK");
}

// An unknown client gets a result with only `errors` set; its other fields keep MakeResult's
// defaults.
Value GetProxyServerList(const Context& c) {
  const std::int32_t id = c.args.Int("clientid");
  const auto client = ClientOf(c.state, id);
  if (!client) {
    return MakeResult(c.operation.result, {{"errors", UnknownClient(id)}});
  }
  std::optional<std::string> list;
  std::string error;
  Check(c.state.ProxyListOf(client->customer, list, error), error);
  // A customer without a list configured has an empty one.
  return MakeResult(c.operation.result, {{"proxyServerList", list.value_or("")}});
}

// Verdicts are built with the array's element type and in the order the providers were sent.
Value CheckLSPs(const Context& c) {
  const soap::TypeRef& result = c.operation.result;
  if (result.kind != soap::Kind::kArray || !result.array) Server("checkLSPs answers no array");
  soap::Array verdicts{result.array, {}};
  for (const Value& item : Providers(c.args).items) {
    const std::string name = FieldText(ItemObject(item), "LSPName", kMaxLspTextBytes);
    verdicts.items.push_back(Verdict(c.state, result.array->element, name));
  }
  return verdicts;
}

// Answers the attention page's URL, built from the request's base URL, at the first provider
// needing it, and looks up none after it. An unknown provider never leads there; with none needing
// attention the answer is OK.
Value CheckLSPs2(const Context& c) {
  for (const Value& item : Providers(c.args).items) {
    const std::string name = FieldText(ItemObject(item), "LSPName", kMaxLspTextBytes);
    std::optional<KnownLsp> known;
    std::string error;
    Check(c.state.FindKnownLsp(name, known, error), error);
    // The same providers the client draws red: a conflict, or malware.
    if (known && (known->conflict == 1 || known->type == "Malware")) {
      return std::string(c.request.base_url) + std::string(kLspAttentionPath);
    }
  }
  return std::string("OK");
}

// LSPCount is read here and then checked by Providers, so a stored count always equals the number
// of providers stored. As in addDataToQueue, an unknown client stores no report.
Value AddClientLSPs(const Context& c) {
  const std::int32_t id = c.args.Int("clientid");
  LspReport report;
  report.client = id;
  report.received = Now();
  report.count = c.args.Int("LSPCount");
  for (const Value& item : Providers(c.args).items) {
    const soap::Object& lsp = ItemObject(item);
    report.lsps.emplace_back(FieldText(lsp, "LSPName", kMaxLspTextBytes),
                             FieldText(lsp, "LSPDescription", kMaxLspTextBytes));
  }
  report.all_entries = c.args.Get<std::string>("AllEntries");
  report.layered_over = c.args.Get<std::string>("LayeredOver");
  if (!ClientOf(c.state, id)) return UnknownClient(id);
  std::string error;
  Check(c.state.AddLspReport(report, error), error);
  return std::string("OK");
}

using Operation = std::function<Value(const Context&)>;

// Built once on first use; std::less<> lets find take the name without a copy. A port operation
// absent here is answered by the handler as not offered.
const std::map<std::string, Operation, std::less<>>& Operations() {
  static const std::map<std::string, Operation, std::less<>> operations = {
      {"addDataToQueue", AddDataToQueue},
      {"registerClient", [](const Context& c) { return RegisterMachine(c, MachineKind::kClient); }},
      {"registerDeployer",
       [](const Context& c) { return RegisterMachine(c, MachineKind::kDeployer); }},
      {"getProxyServerList", GetProxyServerList},
      {"checkLSPs", CheckLSPs},
      {"checkLSPs2", CheckLSPs2},
      {"addClientLSPs", AddClientLSPs},
  };
  return operations;
}

PageReply FaultReply(const SoapFault& fault) {
  return PageReply{500, WriteSoapFault(fault)};
}

}  // namespace

std::string LspAttentionPage() {
  return "<!DOCTYPE html>\n"
         "<html><head><meta charset=\"utf-8\"><title>Network providers need attention</title>"
         "</head>\n<body>\n"
         "<h1>Network providers need attention</h1>\n"
         "<p>Some of the layered service providers on this computer are known to conflict "
         "with the client, or to be malware. Installing now may leave the computer without "
         "a working network connection.</p>\n"
         "<p><a href=\"http://continue/\">Continue the installation</a></p>\n"
         "<p><a href=\"http://cancel/\">Cancel the installation</a></p>\n"
         "</body></html>\n";
}

// The handler keeps references to `port` and `state`, so both must outlive it. A request that does
// not parse gets ReadSoapCall's fault before any operation runs. Only Refused is caught; any other
// exception leaves the handler.
PageHandler SoapPageHandler(const soap::PortType& port, StateStore& state) {
  return [&port, &state](const PageRequest& request) -> PageReply {
    auto parsed = ReadSoapCall(request.body, port);
    if (const auto* fault = std::get_if<SoapFault>(&parsed)) return FaultReply(*fault);
    const SoapCall& call = std::get<SoapCall>(parsed);
    const auto op = Operations().find(call.operation->name);
    if (op == Operations().end()) {
      return FaultReply(
          {"SOAP-ENV:Server", call.operation->name + " is not offered by this service"});
    }
    try {
      const Arguments args(call);
      const Value result = op->second(Context{state, *call.operation, args, request});
      return PageReply{200, WriteSoapResponse(port, *call.operation, result)};
    } catch (const Refused& r) {
      return FaultReply(r.fault);
    }
  };
}

}  // namespace ovsetup::service
