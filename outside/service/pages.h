// The service's SOAP pages: POSTs of text/xml to "/<name>.php", each
// answered by the handler the page table holds for its name.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ovsetup::service {

class StateStore;

struct PageRequest {
  std::string_view body;         // as received, at most the body bound
  std::string_view soap_action;  // the SOAPAction header as received, quotes included
  std::string_view base_url;     // "https://host[:port]" the request was sent to
};

struct PageReply {
  int status = 200;
  std::string body;
  std::string content_type = "text/xml; charset=utf-8";
};

// A handler may throw: the caller answers 500 then.
using PageHandler = std::function<PageReply(const PageRequest&)>;
using PageTable = std::map<std::string, PageHandler, std::less<>>;  // by name, without ".php"

// The pages this service answers, over its state: the SOAP pages of the
// contract's port types (soap_pages.h).
PageTable MakePageTable(StateStore& state);

// The page name of "/<name>.php" (name of 1 to 64 letters, digits or '_').
std::optional<std::string_view> PageName(std::string_view path);

// 404 for a path that is no page of the table, 415 for a body that is not
// text/xml, else the handler's reply (500 when it throws).
PageReply DispatchPage(const PageTable& pages, std::string_view path,
                       std::string_view content_type, const PageRequest& request);

}  // namespace ovsetup::service
