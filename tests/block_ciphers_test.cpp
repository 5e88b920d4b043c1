// The install data's block ciphers: published vectors, OpenSSL as an
// independent implementation, and the padding rules of streams and strings.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "installdata/BlockCiphers.h"
#include "installdata/blowfish_tables.h"
#include "installdata/gen/pi_hex.h"
#include "installdata/stream.h"
#include "installer/failure.h"

namespace ovsetup::installdata {
namespace {

using installer::Failure;

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

std::string ToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Reverses every run of `width` bytes: 4 turns published Blowfish blocks
// into ours and back, 8 does the same for DES blocks and keys.
std::string ReverseEach(std::string bytes, std::size_t width) {
  for (std::size_t i = 0; i + width <= bytes.size(); i += width) {
    std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                 bytes.begin() + static_cast<std::ptrdiff_t>(i + width));
  }
  return bytes;
}

std::string RandomBytes(std::mt19937_64& rng, std::size_t n) {
  std::string bytes(n, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

std::uint64_t LittleEndian64(std::string_view block) {
  std::uint64_t v = 0;
  for (std::size_t i = 8; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(block[i]);
  return v;
}

std::string Decrypted(const TBlockCipher& cipher, std::string bytes) {
  cipher.DecryptBlocks(bytes.data(), bytes.size() / cipher.BlockSize());
  return bytes;
}

std::string Encrypted(const TBlockCipher& cipher, std::string bytes) {
  cipher.EncryptBlocks(bytes.data(), bytes.size() / cipher.BlockSize());
  return bytes;
}

void ExpectFailure(const std::function<void()>& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "no Failure; expected \"" << message << "\"";
  } catch (const Failure& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// ---------------------------------------------------------------------------
// Published vectors, in this system's byte order.

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// The ECB table of Blowfish's author.
constexpr Vector kBlowfishVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
};

// The classic DES examples and the first NBS variable-plaintext and
// variable-key entries.
constexpr Vector kDesVectors[] = {
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"10316E028C8F3B4A", "0000000000000000", "82DCBAFBDEAB6602"},
};

TEST(BlowfishVectors, HoldWithEachHalfByteReversed) {
  for (const auto& v : kBlowfishVectors) {
    SCOPED_TRACE(v.key);
    const std::string key = FromHex(v.key);  // key bytes as published
    const TBlowfishCipher cipher(key.data(), key.size());
    const std::string plain = ReverseEach(FromHex(v.plain), 4);
    const std::string expected = ReverseEach(FromHex(v.cipher), 4);

    std::string block = plain;
    cipher.EncryptBlock(block.data());
    EXPECT_EQ(ToHex(block), ToHex(expected));
    cipher.DecryptBlock(block.data());
    EXPECT_EQ(ToHex(block), ToHex(plain));
  }
}

TEST(DesVectors, HoldWithKeyAndBlocksByteReversed) {
  for (const auto& v : kDesVectors) {
    SCOPED_TRACE(v.key);
    const std::string key = ReverseEach(FromHex(v.key), 8);
    const TDESCipher cipher(key.data(), key.size());
    const std::string plain = ReverseEach(FromHex(v.plain), 8);
    const std::string expected = ReverseEach(FromHex(v.cipher), 8);

    std::string block = plain;
    cipher.EncryptBlock(block.data());
    EXPECT_EQ(ToHex(block), ToHex(expected));
    cipher.DecryptBlock(block.data());
    EXPECT_EQ(ToHex(block), ToHex(plain));
  }
}

// The standard's worked key 133457799BBCDFF1: its first and last round
// keys, kept last and first.
TEST(DesKeySchedule, KeepsRoundSixteenFirst) {
  const std::string key = ReverseEach(FromHex("133457799BBCDFF1"), 8);
  const TDESCipher cipher(key.data(), key.size());
  const std::vector<std::uint32_t> round1(cipher.subkeys()[15], cipher.subkeys()[15] + 8);
  const std::vector<std::uint32_t> round16(cipher.subkeys()[0], cipher.subkeys()[0] + 8);
  // 000110 110000 001011 101111 111111 000111 000001 110010
  EXPECT_EQ(round1, (std::vector<std::uint32_t>{6, 48, 11, 47, 63, 7, 1, 50}));
  // 110010 110011 110110 001011 000011 100001 011111 110101
  EXPECT_EQ(round16, (std::vector<std::uint32_t>{50, 51, 54, 11, 3, 33, 31, 53}));
}

TEST(DesKeySchedule, IgnoresParityBitsAndBytesPastEight) {
  std::mt19937_64 rng(7);
  std::string key = RandomBytes(rng, 8);
  std::string other = key;
  for (auto& c : other) c = static_cast<char>(c ^ 0x01);  // every parity bit
  other += "more key";
  const std::string block = RandomBytes(rng, 8);
  EXPECT_EQ(Encrypted(TDESCipher(key.data(), key.size()), block),
            Encrypted(TDESCipher(other.data(), other.size()), block));
}

// ---------------------------------------------------------------------------
// The initial Blowfish tables are pi.

TEST(BlowfishTables, AreTheFractionOfPi) {
  const auto pi = gen::PiFractionWords(18 + 4 * 256);
  std::vector<std::uint32_t> tables(kBlowfishInitialP, kBlowfishInitialP + 18);
  for (const auto& box : kBlowfishInitialS) tables.insert(tables.end(), box, box + 256);
  EXPECT_EQ(tables, pi) << "installdata/blowfish_tables.cpp is stale: rebuild it with the "
                           "ovsetup_regenerate_blowfish_tables target";
  EXPECT_EQ(kBlowfishInitialP[0], 0x243F6A88u);
  EXPECT_EQ(kBlowfishInitialP[17], 0x8979FB1Bu);
  EXPECT_EQ(kBlowfishInitialS[0][0], 0xD1310BA6u);
  EXPECT_EQ(kBlowfishInitialS[3][255], 0x3AC372E6u);
}

// ---------------------------------------------------------------------------
// OpenSSL's BF-ECB and DES-ECB as the reference for random keys and data.

class OpenSslReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
    default_ = OSSL_PROVIDER_load(nullptr, "default");
  }
  static void TearDownTestSuite() {
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
    legacy_ = default_ = nullptr;
  }
  void SetUp() override {
    if (legacy_ == nullptr) {
      GTEST_SKIP() << "OpenSSL's legacy provider (BF-ECB, DES-ECB) cannot be loaded";
    }
  }

  // ECB over whole blocks, no padding, in OpenSSL's (the published) byte
  // order. Empty when OpenSSL refuses the key length.
  static std::string Ecb(const char* name, std::string_view key, std::string_view data,
                         bool encrypt) {
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
        EVP_CIPHER_fetch(nullptr, name, nullptr), EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!cipher || !ctx) return {};
    const int enc = encrypt ? 1 : 0;
    if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, enc, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) != 1 ||
        EVP_CipherInit_ex2(ctx.get(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           nullptr, enc, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
      return {};
    }
    std::string out(data.size(), '\0');
    int n = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                         reinterpret_cast<const unsigned char*>(data.data()),
                         static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n,
                           &tail) != 1 ||
        static_cast<std::size_t>(n + tail) != data.size()) {
      return {};
    }
    return out;
  }

  // Every path of `cipher` agrees with `reference` (ours in, ours out) on
  // `data`: the bulk one, block by block, and on 64-bit values.
  static void ExpectMatches(const T64BitBlockCipher& cipher,
                            const std::function<std::string(std::string_view, bool)>& reference,
                            const std::string& data) {
    const std::string expected_cipher = reference(data, true);
    const std::string expected_plain = reference(data, false);
    ASSERT_EQ(expected_cipher.size(), data.size());
    EXPECT_EQ(ToHex(Encrypted(cipher, data)), ToHex(expected_cipher));
    EXPECT_EQ(ToHex(Decrypted(cipher, data)), ToHex(expected_plain));
    for (std::size_t i = 0; i < data.size(); i += 8) {
      std::string block = data.substr(i, 8);
      cipher.EncryptBlock(block.data());
      EXPECT_EQ(ToHex(block), ToHex(expected_cipher.substr(i, 8)));
      EXPECT_EQ(cipher.EncryptBlock64(LittleEndian64(data.substr(i, 8))), LittleEndian64(block));
      block = data.substr(i, 8);
      cipher.DecryptBlock(block.data());
      EXPECT_EQ(ToHex(block), ToHex(expected_plain.substr(i, 8)));
      EXPECT_EQ(cipher.DecryptBlock64(LittleEndian64(data.substr(i, 8))), LittleEndian64(block));
    }
  }

  static OSSL_PROVIDER* legacy_;
  static OSSL_PROVIDER* default_;
};
OSSL_PROVIDER* OpenSslReference::legacy_ = nullptr;
OSSL_PROVIDER* OpenSslReference::default_ = nullptr;

TEST_F(OpenSslReference, BlowfishOnRandomKeysAndBlocks) {
  std::mt19937_64 rng(1993);
  // OpenSSL's key schedule, like ours, reads at most 72 bytes of key.
  std::vector<std::size_t> lengths;
  for (std::size_t n = 8; n <= 72; ++n) lengths.push_back(n);
  lengths.push_back(100);
  for (int i = 0; i < 300; ++i) {
    const std::size_t length = lengths[static_cast<std::size_t>(i) % lengths.size()];
    const std::string key = RandomBytes(rng, length);
    SCOPED_TRACE("key " + ToHex(key));
    // 13 blocks: the side-by-side groups and the single blocks after them.
    const std::string data = RandomBytes(rng, 13 * 8);
    const auto reference = [&](std::string_view bytes, bool encrypt) {
      return ReverseEach(Ecb("BF-ECB", key, ReverseEach(std::string(bytes), 4), encrypt), 4);
    };
    ExpectMatches(TBlowfishCipher(key.data(), key.size()), reference, data);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

TEST_F(OpenSslReference, DesOnRandomKeysAndBlocks) {
  std::mt19937_64 rng(1977);
  for (int i = 0; i < 300; ++i) {
    const std::string key = RandomBytes(rng, 8);
    SCOPED_TRACE("key " + ToHex(key));
    const std::string data = RandomBytes(rng, 13 * 8);
    const auto reference = [&](std::string_view bytes, bool encrypt) {
      return ReverseEach(
          Ecb("DES-ECB", ReverseEach(key, 8), ReverseEach(std::string(bytes), 8), encrypt), 8);
    };
    ExpectMatches(TDESCipher(key.data(), key.size()), reference, data);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

// ---------------------------------------------------------------------------
// Keys

TEST(CipherKeys, ShorterThanEightBytesAreRefused) {
  const char key[100] = "0123456789";
  ExpectFailure([&] { TDESCipher(key, 7); }, "Key must be at least 8 bytes long.");
  ExpectFailure([&] { TBlowfishCipher(key, 7); }, "Key must be at least 8 bytes long.");
  ExpectFailure([&] { TBlowfishCipher(nullptr, 0); }, "Key must be at least 8 bytes long.");
  EXPECT_NO_THROW(TDESCipher(key, 8));
  EXPECT_NO_THROW(TBlowfishCipher(key, 8));
  EXPECT_NO_THROW(TBlowfishCipher(key, 100));
}

TEST(CipherKeys, BlowfishReadsOnlyTheFirst72Bytes) {
  std::mt19937_64 rng(72);
  const std::string key = RandomBytes(rng, 100);
  std::string late = key, early = key;
  late[72] = static_cast<char>(late[72] ^ 1);
  late[99] = static_cast<char>(late[99] ^ 1);
  early[71] = static_cast<char>(early[71] ^ 1);
  const std::string block = RandomBytes(rng, 8);
  const std::string base = Encrypted(TBlowfishCipher(key.data(), key.size()), block);
  EXPECT_EQ(base, Encrypted(TBlowfishCipher(late.data(), late.size()), block));
  EXPECT_NE(base, Encrypted(TBlowfishCipher(early.data(), early.size()), block));
}

TEST(CipherKeys, ReportSizes) {
  const char key[8] = {};
  const TDESCipher des(key, 8);
  const TBlowfishCipher blowfish(key, 8);
  EXPECT_EQ(des.MinKeyLength(), 8u);
  EXPECT_EQ(des.MaxKeyLength(), 8u);
  EXPECT_EQ(blowfish.MinKeyLength(), 8u);
  EXPECT_EQ(blowfish.MaxKeyLength(), 56u);
  EXPECT_EQ(des.BlockSize(), 8u);
  EXPECT_EQ(blowfish.BlockSize(), 8u);
  for (auto [n, length] : {std::pair<std::uint64_t, std::uint64_t>{0, 8}, {7, 8}, {8, 16},
                           {4095, 4096}, {4096, 4104}}) {
    EXPECT_EQ(blowfish.CiphertextLength(n), length) << n;
  }
}

// ---------------------------------------------------------------------------
// Streams and strings, for both ciphers.

struct CipherKind {
  const char* name;
  std::function<std::unique_ptr<T64BitBlockCipher>(std::string_view)> make;
};

const CipherKind kKinds[] = {
    {"DES",
     [](std::string_view key) { return std::make_unique<TDESCipher>(key.data(), key.size()); }},
    {"Blowfish",
     [](std::string_view key) {
       return std::make_unique<TBlowfishCipher>(key.data(), key.size());
     }},
};

// Hands out at most a few bytes a call, as a pipe or a slow file might.
class TrickleStream final : public Stream {
 public:
  explicit TrickleStream(std::string bytes) : inner_(bytes) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    return inner_.Read(buffer, std::min<std::size_t>(count, 100));
  }
  void Write(const void* buffer, std::size_t count) override { inner_.Write(buffer, count); }
  std::uint64_t Position() const override { return inner_.Position(); }
  void Seek(std::uint64_t position) override { inner_.Seek(position); }
  std::uint64_t Size() const override { return inner_.Size(); }

 private:
  MemoryStream inner_;
};

// Takes `room` bytes of writes, then fails.
class FullStream final : public Stream {
 public:
  explicit FullStream(std::size_t room) : room_(room) {}
  std::size_t Read(void*, std::size_t) override { return 0; }
  void Write(const void* buffer, std::size_t count) override {
    if (count > room_) throw Failure("Disk full");
    room_ -= count;
    inner_.Write(buffer, count);
  }
  std::uint64_t Position() const override { return inner_.Position(); }
  void Seek(std::uint64_t position) override { inner_.Seek(position); }
  std::uint64_t Size() const override { return inner_.Size(); }
  const std::string& Bytes() const { return inner_.Bytes(); }

 private:
  std::size_t room_;
  MemoryStream inner_;
};

class CipherModes : public ::testing::TestWithParam<CipherKind> {
 protected:
  CipherModes() : cipher_(GetParam().make("an install key")) {}

  std::string EncryptStream(const std::string& plain) {
    MemoryStream in(plain), out;
    cipher_->EncryptStream(in, out);
    return out.Bytes();
  }
  std::string DecryptStream(const std::string& ciphertext) {
    MemoryStream in(ciphertext), out;
    cipher_->DecryptStream(in, out);
    return out.Bytes();
  }

  std::unique_ptr<T64BitBlockCipher> cipher_;
  std::mt19937_64 rng_{4096};
};

INSTANTIATE_TEST_SUITE_P(Ciphers, CipherModes, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Sizes around a block and around the 4096-byte working chunk.
TEST_P(CipherModes, StreamsPadWithZerosAndACountAndRoundTrip) {
  for (std::size_t n : {0, 1, 7, 8, 9, 4088, 4095, 4096, 4097, 2 * 4096, 3 * 4096 + 5}) {
    SCOPED_TRACE(n);
    const std::string plain = RandomBytes(rng_, n);
    const std::string ciphertext = EncryptStream(plain);
    ASSERT_EQ(ciphertext.size(), cipher_->CiphertextLength(n));

    const std::size_t pad = 8 - n % 8;
    std::string padded = plain + std::string(pad - 1, '\0') + static_cast<char>(pad);
    EXPECT_EQ(ToHex(Decrypted(*cipher_, ciphertext)), ToHex(padded));
    EXPECT_EQ(DecryptStream(ciphertext), plain);
  }
}

TEST_P(CipherModes, StreamsReadOnUntilTheRealEnd) {
  const std::string plain = RandomBytes(rng_, 3 * 4096 + 5);
  TrickleStream in(plain);
  MemoryStream out;
  cipher_->EncryptStream(in, out);
  EXPECT_EQ(out.Bytes(), EncryptStream(plain));
}

TEST_P(CipherModes, StreamsStartAtThePosition) {
  const std::string plain = RandomBytes(rng_, 100);
  MemoryStream in("skipped" + plain), encrypted;
  in.Seek(7);
  cipher_->EncryptStream(in, encrypted);
  EXPECT_EQ(encrypted.Bytes(), EncryptStream(plain));

  MemoryStream prefixed("junk" + encrypted.Bytes()), out;
  prefixed.Seek(4);
  cipher_->DecryptStream(prefixed, out);
  EXPECT_EQ(out.Bytes(), plain);
}

TEST_P(CipherModes, DecryptStreamRefusesPartialBlocksBeforeTouchingAnything) {
  const std::string message = "Ciphertext length is not a multiple of 8.";
  for (auto [size, position] : {std::pair<std::size_t, std::uint64_t>{12, 0}, {20, 8},
                                {16, 16}, {16, 30}, {0, 0}}) {
    SCOPED_TRACE(::testing::Message() << size << " bytes at " << position);
    MemoryStream in(std::string(size, 'x')), out("kept");
    in.Seek(position);
    out.Seek(4);
    ExpectFailure([&] { cipher_->DecryptStream(in, out); }, message);
    EXPECT_EQ(in.Position(), position);
    EXPECT_EQ(out.Bytes(), "kept");
  }
}

// A stream's padding count is not checked: 0 keeps the whole last chunk,
// one past its length drops all of it, never anything earlier.
TEST_P(CipherModes, DecryptStreamTakesAnyPaddingCount) {
  struct Case {
    std::size_t blocks;
    unsigned char count;
    std::size_t expected;
  };
  for (const Case& c : {Case{2, 0, 16}, Case{2, 16, 0}, Case{2, 17, 0}, Case{2, 255, 0},
                        Case{2, 9, 7}, Case{513, 200, 4096}, Case{513, 8, 4096},
                        Case{1024, 0, 8192}, Case{1024, 255, 8192 - 255}}) {
    SCOPED_TRACE(::testing::Message() << c.blocks << " blocks ending in " << int{c.count});
    std::string plain = RandomBytes(rng_, c.blocks * 8);
    plain.back() = static_cast<char>(c.count);
    EXPECT_EQ(DecryptStream(Encrypted(*cipher_, plain)), plain.substr(0, c.expected));
  }
}

TEST_P(CipherModes, WriteErrorsPropagateAndKeepWhatWasWritten) {
  MemoryStream in(RandomBytes(rng_, 3 * 4096));
  FullStream out(5000);
  ExpectFailure([&] { cipher_->EncryptStream(in, out); }, "Disk full");
  ASSERT_EQ(out.Bytes().size(), 4096u);
  EXPECT_EQ(out.Bytes(), EncryptStream(in.Bytes()).substr(0, 4096));
}

TEST_P(CipherModes, StringsPadWithTheCountAndRoundTrip) {
  for (std::size_t n = 0; n <= 17; ++n) {
    SCOPED_TRACE(n);
    const std::string plain = RandomBytes(rng_, n);
    const std::string ciphertext = cipher_->EncryptString(plain);
    const std::size_t pad = 8 - n % 8;
    ASSERT_EQ(ciphertext.size(), n + pad);
    EXPECT_EQ(ToHex(Decrypted(*cipher_, ciphertext)),
              ToHex(plain + std::string(pad, static_cast<char>(pad))));
    EXPECT_EQ(cipher_->DecryptString(ciphertext), plain);
  }
}

TEST_P(CipherModes, DecryptStringRefusesPartialBlocks) {
  for (std::size_t n : {0, 1, 7, 12, 15}) {
    ExpectFailure([&] { cipher_->DecryptString(std::string(n, 'x')); },
                  "Ciphertext is not a multiple of 8 bytes.");
  }
}

// Counts outside 1..8 come only from a wrong key or damaged data; they are
// read as streams read them and never reach outside the result.
TEST_P(CipherModes, DecryptStringTakesAnyPaddingCount) {
  struct Case {
    unsigned char count;
    std::size_t expected;
  };
  for (const Case& c : {Case{0, 24}, Case{9, 15}, Case{24, 0}, Case{25, 0}, Case{255, 0}}) {
    SCOPED_TRACE(int{c.count});
    std::string plain = RandomBytes(rng_, 24);
    plain.back() = static_cast<char>(c.count);
    EXPECT_EQ(cipher_->DecryptString(Encrypted(*cipher_, plain)), plain.substr(0, c.expected));
  }
}

TEST_P(CipherModes, EqualBlocksEncryptEqually) {
  const std::string block = RandomBytes(rng_, 8);
  std::string plain;
  for (int i = 0; i < 7; ++i) plain += block;  // groups of blocks and single ones
  const std::string ciphertext = cipher_->EncryptString(plain);
  for (std::size_t i = 8; i < plain.size(); i += 8) {
    EXPECT_EQ(ciphertext.substr(i, 8), ciphertext.substr(0, 8)) << i;
  }
  EXPECT_NE(ciphertext.substr(0, 8), block);
}

// ---------------------------------------------------------------------------

TEST(MemoryStream, ReadsWritesAndSeeksLikeAFile) {
  MemoryStream s;
  s.Write("abcdef", 6);
  EXPECT_EQ(s.Position(), 6u);
  s.Seek(2);
  s.Write("XY", 2);
  EXPECT_EQ(s.Bytes(), "abXYef");
  s.Seek(8);  // past the end: the gap is filled with zeros
  s.Write("!", 1);
  EXPECT_EQ(s.Bytes(), std::string("abXYef\0\0!", 9));
  EXPECT_EQ(s.Size(), 9u);

  char buffer[16];
  s.Seek(7);
  EXPECT_EQ(s.Read(buffer, sizeof buffer), 2u);
  EXPECT_EQ(s.Read(buffer, sizeof buffer), 0u);
  s.Seek(100);
  EXPECT_EQ(s.Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(s.Position(), 100u);
  s.Clear();
  EXPECT_EQ(s.Size(), 0u);
  EXPECT_EQ(s.Position(), 0u);
}

}  // namespace
}  // namespace ovsetup::installdata
