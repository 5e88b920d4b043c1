/*
 * GetFile fetches one file into a sibling "<target>.new" stream through TOVFileDownloader, which
 * copies its time-outs, bounds and proxy address into the transport before issuing a GET. When a
 * local copy exists, the GET carries If-Modified-Since: either a date the caller supplies or one
 * LocalFileDate derives from the copy's write time. After a complete body, one replacing move puts
 * the new file over the target. Failures are thrown as exceptions and handled in one place in
 * GetFile: a 304 status counts as success, a body that was too large has its ".new" file removed,
 * and anything else is reported and gives false.
 */
#include "service/uOVFileDownloader.h"

#include <cstdio>
#include <optional>

#include "installdata/file_stream.h"
#include "installer/failure.h"
#include "installer/text.h"
#include "platform/files.h"

namespace ovsetup::service {
namespace {

using installer::Failure;

std::string WithDelimiter(std::string_view folder) {
  std::string out(folder);
  // "dir" becomes "dir\" and a trailing '/' is kept. An empty folder stays empty, so the target is
  // then the bare file name.
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  return out;
}

// The part after the last path or URL delimiter.
std::string_view NamePart(std::string_view path) {
  const std::size_t at = path.find_last_of("\\/:");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

// The If-Modified-Since text for the local copy at `target`: its last write
// time in local time, taken back to GMT by the zone's bias.
std::string LocalFileDate(platform::Platform& os, const std::string& target) {
  platform::FileTime written = 0;
  if (platform::WinError e = os.Fs().LastWriteTime(target, &written)) {
    throw Failure("Cannot read the time of " + target + ": " + platform::DescribeError(e));
  }
  platform::FileTime local = 0;
  if (platform::WinError e = os.Time().FileTimeToLocalFileTime(written, &local)) {
    throw installer::OSFailure(e);
  }
  platform::TimeZoneInformation zone;
  platform::WinError zone_error = 0;
  std::int64_t bias_minutes = 0;
  if (os.Time().GetTimeZoneInformation(&zone, &zone_error) == platform::kTimeZoneIdDaylight) {
    // The bias follows the zone's state now, not at the file's date. A bias of -60 plus a daylight
    // bias of -60 gives -120 minutes.
    bias_minutes = static_cast<std::int64_t>(zone.bias) + zone.daylight_bias;
    os.Debug().Write("Daylight bias = " + std::to_string(zone.daylight_bias));
  } else {
    bias_minutes = static_cast<std::int64_t>(zone.bias) + zone.standard_bias;
    os.Debug().Write("Standard bias = " + std::to_string(zone.standard_bias));
  }
  // The bias is added in file-time ticks: a local write time of 12:00 with a bias of -120 minutes
  // becomes 10:00 GMT.
  const std::int64_t gmt = static_cast<std::int64_t>(local) +
                           bias_minutes * 60 *
                               static_cast<std::int64_t>(platform::kFileTimeTicksPerSecond);
  platform::SystemTime time;
  // A negative sum is rejected before the cast to the unsigned file time.
  if (gmt < 0 || !platform::FileTimeToSystemTime(static_cast<platform::FileTime>(gmt), &time)) {
    throw Failure("The time of " + target + " is out of range");
  }
  std::string text = FormatHttpDate(time);
  os.Debug().Write("Local file " + target + " last modified " + text);
  return text;
}

}  // namespace

void TOVFileDownloader::Download(std::string_view url, installdata::Stream& stream,
                                 std::string_view if_modified_since) {
  Transport.ConnectTimeout = static_cast<std::uint32_t>(ConnectTimeout);
  Transport.SendTimeout = SendTimeout;
  Transport.ReceiveTimeout = ReceiveTimeout;
  Transport.PACURL = PACURL;
  Transport.DontChangePACSettings = false;
  Transport.MaxBodyBytes = Limits.max_bytes;
  Transport.SilenceTimeout = Limits.silence_ms;
  Transport.TotalTimeout = Limits.total_ms;
  Transport.SetURL(url);
  // The transport reports failures by throwing; GetFile takes a thrown 304 status as "not newer".
  Transport.Get(stream, if_modified_since);
}

std::string FormatHttpDate(const platform::SystemTime& time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  // The modulo keeps both indexes inside the tables: month 1 maps to "Jan" through (1+11)%12 = 0,
  // and month 3 maps to "Mar".
  std::snprintf(text, sizeof text, "%s, %02u %s %04u %02u:%02u:%02u GMT",
                kDays[time.day_of_week % 7], time.day, kMonths[(time.month + 11) % 12], time.year,
                time.hour, time.minute, time.second);
  return text;
}

bool GetFile(platform::Platform& os, const installer::ModuleState& module,
             std::string_view base_url, std::string_view file_name, std::string_view target_dir,
             std::string_view local_name, bool quiet, std::string_view last_modified,
             const DownloadLimits& limits) {
  // Set true only once the whole body has arrived, and set back to false if the move fails.
  bool result = false;
  // Kept optional so the stream can be closed before the move, and before the removal in the
  // handler.
  std::optional<installdata::FileStream> fresh;
  std::string fresh_path;
  try {
    TOVFileDownloader downloader(os);
    downloader.Limits = limits;
    const std::string target =
        WithDelimiter(target_dir) +
        std::string(installer::IsSpaces(local_name) ? NamePart(file_name) : local_name);
    fresh_path = target + ".new";
    // Made afresh, never written through whatever was left at the name.
    if (platform::WinError e = os.Fs().Delete(fresh_path);
        e != 0 && e != platform::kErrorFileNotFound && e != platform::kErrorPathNotFound) {
      throw Failure("Cannot remove " + fresh_path + ": " + platform::DescribeError(e));
    }
    fresh.emplace(os.Fs(), fresh_path, installdata::FileStream::Mode::kCreateNew);

    std::string url(base_url);
    if (url.empty() || url.back() != '/') url += '/';
    url += file_name;

    std::string if_modified_since;
    // With no local copy there is no If-Modified-Since, so the server sends the whole file.
    if (platform::FileExists(os.Fs(), target)) {
      // A date the caller supplies is sent verbatim and takes precedence over the file's own time.
      if (!last_modified.empty()) {
        os.Debug().Write("Using set modification time of " + std::string(last_modified));
        if_modified_since = std::string(last_modified);
      } else {
        if_modified_since = LocalFileDate(os, target);
      }
    }

    downloader.Download(url, *fresh, if_modified_since);
    result = true;
    // Flushed and closed first, so the move handles a complete file that is no longer held open.
    fresh->Flush();
    fresh->Close();
    fresh.reset();
    // One replacing move: the target is at every moment the old file or
    // the whole new one.
    if (platform::WinError e = os.Fs().Move(
            fresh_path, target,
            platform::kMoveFileReplaceExisting | platform::kMoveFileWriteThrough)) {
      result = false;
      throw Failure("Cannot replace " + target + ": " + platform::DescribeError(e));
    }
  } catch (const std::exception& failure) {
    // Closes the partial file on every failure. Only the too-large case below also removes it.
    fresh.reset();
    // What was written of a body too large to take is of no use to anyone;
    // a removal that fails leaves it to be made afresh next time.
    if (dynamic_cast<const EBodyTooLarge*>(&failure) != nullptr) {
      (void)os.Fs().Delete(fresh_path);
    }
    const auto* status = dynamic_cast<const EStatusException*>(&failure);
    if (status != nullptr && status->StatusCode == 304) {
      os.Debug().Write("File on server not newer");
      return true;
    }
    const std::string message = "Error during GetFile: " + std::string(failure.what());
    if (quiet) {
      os.Debug().Write(message);
    } else {
      // Reported to the user through the module unless quiet, in which case it only goes to debug
      // output.
      installer::ReportError(os, module, message);
    }
    return false;
  }
  return result;
}

}  // namespace ovsetup::service
