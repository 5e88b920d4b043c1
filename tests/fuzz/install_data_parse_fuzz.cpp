// install.dat from raw bytes: as a file read from disk (decrypted, then
// parsed), and as a plaintext document parsed directly. Refusing the input
// with a Failure is fine; anything else escaping, a crash or a sanitizer
// report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "installdata/install_data.h"
#include "installdata/stream.h"
#include "installdata/uEncryption.h"
#include "installer/failure.h"

namespace {

using namespace ovsetup::installdata;

void Parse(std::string_view document) {
  TInstallVars vars;
  std::vector<std::string> lines;
  try {
    ParseInstallDocument(document, &vars, &lines);
  } catch (const ovsetup::installer::Failure&) {
    return;
  }
  // The lines are split at every line break.
  for (const std::string& line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Parse(bytes);

  // The bytes as ciphertext: most fail the length or padding check.
  {
    MemoryStream cipher(bytes), plain;
    bool decrypted = true;
    try {
      DecryptInstallStream(cipher, plain, kInstallKey1, kInstallKey2);
    } catch (const ovsetup::installer::Failure&) {
      decrypted = false;
    }
    if (decrypted) Parse(plain.Bytes());
  }

  // The bytes as plaintext, through the file's cipher and back: the reader
  // sees exactly what the writer encrypted.
  {
    MemoryStream plain(bytes), cipher, back;
    EncryptInstallStream(plain, cipher, kInstallKey1, kInstallKey2);
    if (cipher.Size() % 8 != 0 || cipher.Size() < bytes.size() + 1) std::abort();
    cipher.Seek(0);
    DecryptInstallStream(cipher, back, kInstallKey1, kInstallKey2);
    if (back.Bytes() != bytes) std::abort();
  }
  return 0;
}
