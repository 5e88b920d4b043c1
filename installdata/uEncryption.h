// The Blowfish cipher bound to the install data key.
#pragma once

#include <cstdint>
#include <memory>

#include "installdata/BlockCiphers.h"
#include "installdata/stream.h"

namespace ovsetup::installdata {

// The two halves of the install data key: every reader and writer of
// "install.dat" must use the same pair. A setting of the build
// (OVSETUP_INSTALL_KEY1 / OVSETUP_INSTALL_KEY2).
extern const std::uint32_t kInstallKey1;
extern const std::uint32_t kInstallKey2;

// Frees the cipher `cipher` holds, then creates a Blowfish cipher whose
// 8-byte key is `key1` then `key2`, each little-endian.
void CreateInstallCipher(std::unique_ptr<TBlowfishCipher>& cipher, std::uint32_t key1,
                         std::uint32_t key2);
void FreeInstallCipher(std::unique_ptr<TBlowfishCipher>& cipher);

void EncryptInstallStream(Stream& plain, Stream& cipher, std::uint32_t key1, std::uint32_t key2);
void DecryptInstallStream(Stream& cipher, Stream& plain, std::uint32_t key1, std::uint32_t key2);

}  // namespace ovsetup::installdata
