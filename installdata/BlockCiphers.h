// Block ciphers for the install data: DES and Blowfish in ECB mode, over
// memory blocks, 64-bit values, byte strings and streams.
//
// Byte order. A block is 8 bytes; as a 64-bit value its low 32 bits are the
// first four bytes read little-endian and its high 32 bits the next four.
// EncryptBlock on the bytes and EncryptBlock64 on the value agree.
//  - Blowfish reads its halves L (first four bytes) and R (next four)
//    little-endian, where the published algorithm reads them big-endian:
//    the published vectors hold with each 4-byte half byte-reversed. Its
//    key bytes are taken as published, the first most significant.
//  - DES reads the 8 key bytes and the 8 block bytes each as one
//    little-endian 64-bit integer whose most significant bit is DES bit 1,
//    that is standard DES on the byte-reversed key and block, the result
//    reversed again.
//
// Padding. Streams and strings always gain one to BlockSize bytes of
// padding, so the ciphertext is CiphertextLength(n) bytes long. The last
// byte of the padding tells its length; streams zero the other padding
// bytes, strings give every padding byte that value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "installdata/stream.h"

namespace ovsetup::installdata {

class TBlockCipher {
 public:
  // How many blocks EncryptStream and DecryptStream work on at a time.
  static constexpr std::size_t kStreamBufferBlocks = 512;

  TBlockCipher(const TBlockCipher&) = delete;
  TBlockCipher& operator=(const TBlockCipher&) = delete;
  virtual ~TBlockCipher() = default;

  virtual std::size_t MinKeyLength() const = 0;
  // Informative only: longer keys are accepted by every cipher here.
  virtual std::size_t MaxKeyLength() const { return MinKeyLength(); }
  virtual std::size_t BlockSize() const = 0;

  // The length EncryptStream gives for `plaintext_length` bytes of input.
  std::uint64_t CiphertextLength(std::uint64_t plaintext_length) const;

  // One block of BlockSize bytes, in place.
  virtual void EncryptBlock(void* block) const = 0;
  virtual void DecryptBlock(void* block) const = 0;
  // `count` consecutive blocks in place, each as by EncryptBlock. Ciphers
  // override these to work on several blocks at once.
  virtual void EncryptBlocks(void* blocks, std::size_t count) const;
  virtual void DecryptBlocks(void* blocks, std::size_t count) const;

  // Encrypts `in` from its position to its end onto `out`, padded.
  void EncryptStream(Stream& in, Stream& out) const;
  // Decrypts `in` from its position to its end onto `out`, less the
  // padding. Raises a Failure, before reading or writing anything, when
  // that length is 0 or not a multiple of BlockSize. A read or write error
  // propagates; what was written stays written.
  void DecryptStream(Stream& in, Stream& out) const;

 protected:
  // Raises "Key must be at least N bytes long." when `key_length` is short
  // of `min_key_length`. The minimum comes from the concrete class: its
  // MinKeyLength cannot be called while this part is being built.
  TBlockCipher(std::size_t key_length, std::size_t min_key_length);
};

class T64BitBlockCipher : public TBlockCipher {
 public:
  static constexpr std::size_t kBlockSize = 8;

  std::size_t BlockSize() const override { return kBlockSize; }

  virtual std::uint64_t EncryptBlock64(std::uint64_t block) const = 0;
  virtual std::uint64_t DecryptBlock64(std::uint64_t block) const = 0;
  void EncryptBlock(void* block) const override;
  void DecryptBlock(void* block) const override;

  // Byte strings, padded with p bytes of value p (1 <= p <= 8).
  std::string EncryptString(std::string_view plaintext) const;
  // Raises a Failure when `ciphertext` is empty or not a multiple of 8
  // bytes long.
  std::string DecryptString(std::string_view ciphertext) const;

 protected:
  using TBlockCipher::TBlockCipher;
};

class TDESCipher : public T64BitBlockCipher {
 public:
  static constexpr std::size_t kMinKeyLength = 8;
  static constexpr std::size_t kMaxKeyLength = 8;

  // Only the first 8 key bytes are used; parity bits are ignored.
  TDESCipher(const void* key, std::size_t key_length);

  std::size_t MinKeyLength() const override { return kMinKeyLength; }
  std::size_t MaxKeyLength() const override { return kMaxKeyLength; }

  std::uint64_t EncryptBlock64(std::uint64_t block) const override;
  std::uint64_t DecryptBlock64(std::uint64_t block) const override;
  void EncryptBlocks(void* blocks, std::size_t count) const override;
  void DecryptBlocks(void* blocks, std::size_t count) const override;

  // The round keys as 8 six-bit values each, for S1 to S8; the key of
  // round 16 first, round 1 last.
  using Subkeys = std::uint32_t[16][8];
  const Subkeys& subkeys() const { return subkeys_; }

 private:
  Subkeys subkeys_;
  // The same keys, packed as the rounds use them (same order).
  std::uint32_t round_keys_[16][2];
};

class TBlowfishCipher : public T64BitBlockCipher {
 public:
  static constexpr std::size_t kMinKeyLength = 8;
  static constexpr std::size_t kMaxKeyLength = 56;

  // Longer keys than kMaxKeyLength are accepted, but only the first 72
  // bytes influence the key schedule.
  TBlowfishCipher(const void* key, std::size_t key_length);

  std::size_t MinKeyLength() const override { return kMinKeyLength; }
  std::size_t MaxKeyLength() const override { return kMaxKeyLength; }

  std::uint64_t EncryptBlock64(std::uint64_t block) const override;
  std::uint64_t DecryptBlock64(std::uint64_t block) const override;
  void EncryptBlocks(void* blocks, std::size_t count) const override;
  void DecryptBlocks(void* blocks, std::size_t count) const override;

 private:
  std::uint32_t s_[4][256];
  std::uint32_t p_[18];
};

}  // namespace ovsetup::installdata
