#include "platform/certificate_table.h"

#include "platform/byte_order.h"

namespace ovsetup::platform {
namespace {

// The bytes a DER value at the start of `der` takes, its tag and length
// included, when it is a SEQUENCE (signed data is one) with a definite
// length; 0 otherwise.
std::uint64_t SequenceBytes(std::string_view der) {
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30) return 0;
  const auto first = static_cast<unsigned char>(der[1]);
  if (first < 0x80) return 2 + std::uint64_t{first};
  // The long form, in one to four bytes; 0x80 (no length given) is BER's,
  // not DER's.
  const std::size_t count = first & 0x7F;
  if (count == 0 || count > 4 || der.size() < 2 + count) return 0;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < count; ++i) {
    length = length << 8 | static_cast<unsigned char>(der[2 + i]);
  }
  return 2 + count + length;
}

std::uint64_t AlignedUp(std::uint64_t n) {
  return (n + kCertificateAlignment - 1) / kCertificateAlignment * kCertificateAlignment;
}

// Where the optional header's data directories begin, for each of its two
// forms (PE32, PE32+), counted from the optional header's start.
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kPe32Directories = 96;
constexpr std::uint32_t kPe32PlusDirectories = 112;
constexpr std::uint32_t kSecurityDirectory = 4;

}  // namespace

bool IsSignatureAlone(std::string_view table) {
  if (table.size() < kWinCertificateHeaderBytes) return false;
  const std::uint32_t entry = LittleEndian32(table, 0);
  if (LittleEndian16(table, 4) != kWinCertRevision2 ||
      LittleEndian16(table, 6) != kWinCertTypePkcsSignedData) {
    return false;
  }
  const std::uint64_t signature =
      SequenceBytes(table.substr(kWinCertificateHeaderBytes)) + kWinCertificateHeaderBytes;
  if (signature == kWinCertificateHeaderBytes) return false;
  // The entry holds the whole signature, and the entry and the table reach
  // at most to the boundary after it.
  const std::uint64_t padded = AlignedUp(signature);
  if (entry < signature || entry > table.size() || table.size() < signature ||
      table.size() > padded) {
    return false;
  }
  for (std::size_t at = static_cast<std::size_t>(signature); at < table.size(); ++at) {
    if (table[at] != '\0') return false;
  }
  return true;
}

WinError CheckCertificateTable(const ReadFileAt& read) {
  std::string bytes;
  // The DOS header's "MZ" and where the PE headers start; a file that is
  // no image is left to the verifier.
  if (!read(0, 64, &bytes) || bytes.substr(0, 2) != "MZ") return kErrorSuccess;
  const std::uint64_t pe = LittleEndian32(bytes, 0x3C);
  // "PE\0\0", the file header (its optional header's size at 16), and the
  // optional header's magic.
  if (!read(pe, 26, &bytes) || bytes.substr(0, 4) != std::string_view("PE\0\0", 4)) {
    return kErrorSuccess;
  }
  const std::uint32_t optional_size = LittleEndian16(bytes, 20);
  const std::uint16_t magic = LittleEndian16(bytes, 24);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) return kErrorSuccess;
  const std::uint32_t directories = magic == kPe32Magic ? kPe32Directories : kPe32PlusDirectories;
  // The number of directories, just before them.
  const std::uint64_t optional = pe + 24;
  if (optional_size < directories || !read(optional + directories - 4, 4, &bytes)) {
    return kErrorSuccess;
  }
  const std::uint32_t count = LittleEndian32(bytes, 0);
  const std::uint32_t entry_at = directories + kSecurityDirectory * 8;
  if (count <= kSecurityDirectory || optional_size < entry_at + 8 ||
      !read(optional + entry_at, 8, &bytes)) {
    return kErrorSuccess;
  }
  // A file offset, not an address.
  const std::uint32_t offset = LittleEndian32(bytes, 0);
  const std::uint32_t size = LittleEndian32(bytes, 4);
  if (size == 0) return kErrorSuccess;
  if (offset == 0 || size > kMaxCertificateTableBytes || !read(offset, size, &bytes) ||
      !IsSignatureAlone(bytes)) {
    return kTrustENoSignature;
  }
  return kErrorSuccess;
}

}  // namespace ovsetup::platform
