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

// The build settings OVSETUP_DOWNLOAD_MAX_BYTES and
// OVSETUP_DOWNLOAD_SILENCE_SECONDS: the most one download may hold, and
// the longest its host may send nothing.
inline constexpr std::uint64_t kDownloadMaxBytes = OVSETUP_DOWNLOAD_MAX_BYTES;
inline constexpr std::uint32_t kDownloadSilenceMs = OVSETUP_DOWNLOAD_SILENCE_SECONDS * 1000u;

// The bounds of one download, beside the transport's time-outs.
struct DownloadLimits {
  std::uint64_t max_bytes = kDownloadMaxBytes;
  std::uint32_t silence_ms = kDownloadSilenceMs;
  std::uint32_t total_ms = RequestDeadlineMs();
};

class TOVFileDownloader {
 public:
  explicit TOVFileDownloader(platform::Platform& os) : Transport(os) {}

  // Hands the time-outs, the bounds and the proxy address to the
  // transport, then GETs `url` into `stream`.
  void Download(std::string_view url, installdata::Stream& stream,
                std::string_view if_modified_since);

  TSimpleHTTPReqResp Transport;
  // Handed to the transport unchanged: -2 waits 4,294,967,294 ms.
  std::int32_t ConnectTimeout = -2;
  // 0: no limit.
  std::uint32_t SendTimeout = 0;
  std::uint32_t ReceiveTimeout = 0;
  std::string PACURL;
  // Our own, which WinINet's time-outs of 0 leave to us.
  DownloadLimits Limits;
};

// "ddd, dd mmm yyyy hh:nn:ss GMT", the form of an HTTP date.
[[nodiscard]] std::string FormatHttpDate(const platform::SystemTime& time);

// Fetches BaseURL + "/" + FileName to TargetDir\LocalName (or the file
// name's own name) through "<target>.new", asking for it only if it is newer
// than the local copy. True when the local file is now up to date: fetched,
// or not newer on the server. Failures are reported (debug output with
// `quiet`, else ReportError) and give false; the target is then as it was.
// A file larger than `limits` allows is such a failure, and leaves no
// ".new" behind.
[[nodiscard]] bool GetFile(platform::Platform& os, const installer::ModuleState& module,
                           std::string_view base_url, std::string_view file_name,
                           std::string_view target_dir, std::string_view local_name, bool quiet,
                           std::string_view last_modified, const DownloadLimits& limits = {});

}  // namespace ovsetup::service
