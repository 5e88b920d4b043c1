// Downloads: a thin downloader over the GET transport, and GetFile, which
// fetches one file next to its old copy with If-Modified-Since.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "installdata/stream.h"
#include "installer/uSetupCommon.h"
#include "platform/platform.h"
#include "service/uWinINetGet.h"

namespace ovsetup::service {

class TOVFileDownloader {
 public:
  explicit TOVFileDownloader(platform::Platform& os) : Transport(os) {}

  // Hands the time-outs and the proxy address to the transport, then GETs
  // `url` into `stream`.
  void Download(std::string_view url, installdata::Stream& stream,
                std::string_view if_modified_since);

  TSimpleHTTPReqResp Transport;
  // Handed to the transport unchanged: -2 waits 4,294,967,294 ms.
  std::int32_t ConnectTimeout = -2;
  // 0: no limit.
  std::uint32_t SendTimeout = 0;
  std::uint32_t ReceiveTimeout = 0;
  std::string PACURL;
};

// "ddd, dd mmm yyyy hh:nn:ss GMT", the form of an HTTP date.
[[nodiscard]] std::string FormatHttpDate(const platform::SystemTime& time);

// Fetches BaseURL + "/" + FileName to TargetDir\LocalName (or the file
// name's own name) through "<target>.new", asking for it only if it is newer
// than the local copy. True when the local file is now up to date: fetched,
// or not newer on the server. Failures are reported (debug output with
// `quiet`, else ReportError) and give false; the target is then as it was.
[[nodiscard]] bool GetFile(platform::Platform& os, const installer::ModuleState& module,
                           std::string_view base_url, std::string_view file_name,
                           std::string_view target_dir, std::string_view local_name, bool quiet,
                           std::string_view last_modified);

}  // namespace ovsetup::service
