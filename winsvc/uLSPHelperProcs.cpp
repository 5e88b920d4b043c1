#include "winsvc/uLSPHelperProcs.h"

#include <cstdint>
#include <vector>

#include "installer/text.h"
#include "service/service_hosts.h"

namespace ovsetup::winsvc {
namespace {

// Registry paths are written from the root, as the registry classes take
// them; the platform call wants them relative to the root key.
constexpr std::string_view kSettingsKey = "\\Software\\brevik ltd\\Orvalis Dive";
constexpr std::string_view kSoapTestValue = "SoapTestURL";
constexpr std::string_view kComputerNameKey =
    "\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
constexpr std::string_view kComputerNameValue = "ComputerName";

std::string_view FromRoot(std::string_view path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  return path;
}

std::string InvalidDataType(std::string_view value) {
  return "Invalid data type for '" + std::string(value) + "'";
}

std::string FailedToGetData(std::string_view value) {
  return "Failed to get data for '" + std::string(value) + "'";
}

}  // namespace

bool GetSoapTestURL(platform::Platform& os, bool UseHTTPS, std::string& URL,
                    std::string& ErrorText) {
  ErrorText.clear();
  URL = "http://" + std::string(service::TestServiceHost()) + "/";
  if (UseHTTPS) URL = installer::ReplaceFirstIgnoringCase(URL, "http://", "https://");

  platform::Registry& reg = os.Reg();
  platform::UniqueRegKey key;
  if (platform::OpenKey(reg, platform::kHkeyLocalMachine, FromRoot(kSettingsKey),
                        platform::kKeyRead, &key) != platform::kErrorSuccess) {
    ErrorText = "Unable to GetSoapTestURL from registry. Couldn't open Registry Key";
    return false;
  }
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  const platform::WinError read = platform::ReadValue(reg, key.get(), kSoapTestValue, &type, &data);
  // No value is the switch off, not a failure.
  if (read == platform::kErrorFileNotFound) return false;
  std::string failure;
  if (read != platform::kErrorSuccess) {
    failure = FailedToGetData(kSoapTestValue);
  } else if (type != platform::kRegDword) {
    failure = InvalidDataType(kSoapTestValue);
  } else if (data.size() != 4) {
    failure = FailedToGetData(kSoapTestValue);
  }
  if (!failure.empty()) {
    ErrorText = "GetSoapTestURL. Error: " + failure;
    return false;
  }
  return (data[0] | data[1] | data[2] | data[3]) != 0;
}

void ReadComputerName(platform::Platform& os, std::string& error, std::string& name) {
  error.clear();
  // Room for the 15 characters of a NetBIOS name, its NUL included: a name
  // of the full 15 does not fit and is taken from the registry below.
  char buffer[platform::kMaxComputerNameLength] = {};
  std::uint32_t size = platform::kMaxComputerNameLength;
  if (os.Acct().GetComputerName(buffer, &size) == platform::kErrorSuccess &&
      size < sizeof buffer) {
    name.assign(buffer, size);
  } else {
    name.clear();
  }
  if (!installer::IsBlankAfterTrim(name)) return;

  error.clear();
  name.clear();
  platform::Registry& reg = os.Reg();
  platform::UniqueRegKey key;
  if (platform::OpenKey(reg, platform::kHkeyLocalMachine, FromRoot(kComputerNameKey),
                        platform::kKeyRead, &key) != platform::kErrorSuccess) {
    return;
  }
  std::string text;
  switch (platform::ReadStringValue(reg, key.get(), kComputerNameValue, &text)) {
    case platform::kErrorSuccess:
      name = std::move(text);
      break;
    case platform::kErrorFileNotFound:
      break;
    case platform::kErrorInvalidData:
      error = InvalidDataType(kComputerNameValue);
      break;
    default:
      error = FailedToGetData(kComputerNameValue);
      break;
  }
}

}  // namespace ovsetup::winsvc
