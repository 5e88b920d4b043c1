#include "service/service_exports.h"

#include <exception>
#include <string>

#include "installdata/stream.h"
#include "service/service_hosts.h"
#include "service/uWinINetGet.h"

namespace ovsetup::service {

std::int32_t TestConnectionBody(installer::ExportContext& ctx) {
  try {
    TSimpleHTTPReqResp transport(ctx.os);
    transport.ConnectTimeout = 5000;
    transport.SendTimeout = 2000;
    transport.ReceiveTimeout = 2000;
    transport.SetURL("http://" + std::string(ProductionServiceHost()) + "/installer_check.txt");
    installdata::MemoryStream body;
    transport.Connect();
    transport.Get(body, "");
    transport.Disconnect();
    return body.Bytes() == "hello" ? -1 : 0;
  } catch (const std::exception& failure) {
    ctx.Set("CONNECTION_ERROR", failure.what());
    return 0;
  }
}

}  // namespace ovsetup::service
