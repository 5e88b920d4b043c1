#include "installdata/uEncryption.h"

namespace ovsetup::installdata {

const std::uint32_t kInstallKey1 = OVSETUP_INSTALL_KEY1;
const std::uint32_t kInstallKey2 = OVSETUP_INSTALL_KEY2;

void CreateInstallCipher(std::unique_ptr<TBlowfishCipher>& cipher, std::uint32_t key1,
                         std::uint32_t key2) {
  cipher.reset();
  const std::uint8_t key[8] = {
      static_cast<std::uint8_t>(key1),       static_cast<std::uint8_t>(key1 >> 8),
      static_cast<std::uint8_t>(key1 >> 16), static_cast<std::uint8_t>(key1 >> 24),
      static_cast<std::uint8_t>(key2),       static_cast<std::uint8_t>(key2 >> 8),
      static_cast<std::uint8_t>(key2 >> 16), static_cast<std::uint8_t>(key2 >> 24)};
  cipher = std::make_unique<TBlowfishCipher>(key, sizeof key);
}

void FreeInstallCipher(std::unique_ptr<TBlowfishCipher>& cipher) { cipher.reset(); }

void EncryptInstallStream(Stream& plain, Stream& out, std::uint32_t key1, std::uint32_t key2) {
  std::unique_ptr<TBlowfishCipher> cipher;
  CreateInstallCipher(cipher, key1, key2);
  cipher->EncryptStream(plain, out);
}

void DecryptInstallStream(Stream& in, Stream& plain, std::uint32_t key1, std::uint32_t key2) {
  std::unique_ptr<TBlowfishCipher> cipher;
  CreateInstallCipher(cipher, key1, key2);
  cipher->DecryptStream(in, plain);
}

}  // namespace ovsetup::installdata
