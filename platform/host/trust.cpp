// Authenticode checks on the simulated machine: the file read from the
// machine's drives and verified through OpenSSL against the machine's
// trusted roots (the ones its HTTPS trusts), at the machine's time.
#include <fstream>
#include <iterator>

#include "platform/host/authenticode.h"
#include "platform/host/host_platform.h"
#include "platform/host/network.h"
#include "platform/host/paths.h"

namespace ovsetup::platform::host {
namespace {

namespace fs = std::filesystem;

// Larger files are refused unread: no module the library checks comes
// near it.
constexpr std::uintmax_t kMaxSignedFileSize = 64u << 20;

// FILETIME of 1 January 1970.
constexpr FileTime kUnixEpoch = 116444736000000000ull;

}  // namespace

WinError HostTrust::VerifyFileSignature(std::string_view path, SignerCertificate* signer) {
  if (signer == nullptr) return kErrorInvalidParameter;
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorNotReady;
  fs::path real;
  if (WinError e = ResolvePath(*m, path, &real)) return e;
  std::error_code ec;
  const fs::file_status status = fs::status(real, ec);
  if (!fs::exists(status)) {
    return fs::is_directory(real.parent_path(), ec) ? kErrorFileNotFound : kErrorPathNotFound;
  }
  if (fs::is_directory(status)) return kErrorAccessDenied;
  const std::uintmax_t size = fs::file_size(real, ec);
  if (ec) return kErrorAccessDenied;
  if (size > kMaxSignedFileSize) return kTrustESubjectFormUnknown;
  std::ifstream in(real, std::ios::binary);
  if (!in) return kErrorAccessDenied;
  const std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return kErrorReadFault;

  // A machine whose network members cannot be read trusts no root.
  MachineNetwork network;
  std::string error;
  if (!ReadMachineNetwork(m->document, &network, &error)) network = MachineNetwork{};
  const FileTime now = owner_.Time().Now();
  const std::int64_t unix_now =
      now >= kUnixEpoch ? static_cast<std::int64_t>((now - kUnixEpoch) / 10000000u) : 0;
  return VerifyAuthenticode(image, network.trusted_roots, unix_now, signer);
}

}  // namespace ovsetup::platform::host
