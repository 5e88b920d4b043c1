#include "service/service_exports.h"

#include <exception>
#include <string>

#include "installdata/stream.h"
#include "service/service_hosts.h"
#include "service/uDaruZaziruProcs.h"
#include "service/uProfileGathererThread.h"
#include "service/uWinINetGet.h"
#include "winsvc/uLSPHelperProcs.h"

namespace ovsetup::service {

// The check file's one answer that counts.
constexpr std::string_view kCheckAnswer = "hello";

std::int32_t TestConnectionBody(installer::ExportContext& ctx) {
  try {
    TSimpleHTTPReqResp transport(ctx.os);
    transport.ConnectTimeout = 5000;
    transport.SendTimeout = 2000;
    transport.ReceiveTimeout = 2000;
    // No body longer than the answer can be the answer: reading stops
    // there, whatever the host sends.
    transport.MaxBodyBytes = kCheckAnswer.size();
    transport.SetURL("http://" + std::string(ProductionServiceHost()) + "/installer_check.txt");
    installdata::MemoryStream body;
    transport.Connect();
    transport.Get(body, "");
    transport.Disconnect();
    return body.Bytes() == kCheckAnswer ? -1 : 0;
  } catch (const EBodyTooLarge&) {
    // The host answered, with something else: not hello, and no failure.
    return 0;
  } catch (const std::exception& failure) {
    ctx.Set("CONNECTION_ERROR", failure.what());
    return 0;
  }
}

// The profile list's data type at the service's queue.
constexpr std::uint8_t kProfileListDataType = 4;

std::int32_t SendProfileListToServerBody(installer::ExportContext& ctx) {
  const std::string customer_key = ctx.Get("LICENCEKEY");
  const std::string app_title = ctx.Get("APPTITLE");
  try {
    std::string name_error, computer_name;
    winsvc::ReadComputerName(ctx.os, name_error, computer_name);
    ctx.module.UseHTTPS = true;

    std::int32_t client_id = -1;
    std::string error;
    if (!RegisterClientMachine(ctx.os, ctx.module, customer_key, computer_name, client_id,
                               error)) {
      installer::ReportError(ctx.os, ctx.module, "Error Registering client: " + error);
      return 0;
    }
    // The service's answer is kept as it is, 0 and negative numbers too.
    ctx.Set("CLIENTID", std::to_string(client_id));

    std::string profiles;
    {
      TProfileGathererThread gatherer(ctx.os, true, nullptr, "");
      profiles = gatherer.GatherProfileList();
    }
    if (!QueueClientData(ctx.os, ctx.module, client_id, kProfileListDataType, profiles, error)) {
      installer::ReportError(ctx.os, ctx.module,
                             "An error occured while registering users :\r\n\r\n" + error +
                                 ".\r\n\r\nPlease contact " + app_title + " Support.");
    }
  } catch (const std::exception&) {
    // Past reading its variables the export ends quietly on any failure.
  }
  return 0;
}

}  // namespace ovsetup::service
