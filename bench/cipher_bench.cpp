// EncryptStream and DecryptStream over 16 MiB in memory, beside two OpenSSL
// anchors on the same bytes: its EVP BF-ECB and DES-ECB (no padding), and
// its block functions fed so that they produce exactly our ciphertext
// (BF_encrypt on little-endian words; DES on the byte-reversed key and
// blocks). The closing lines give MiB/s and our speed over each anchor.
//
// Built without OVSETUP_CIPHER_BENCH_OPENSSL (a 32-bit build that has no
// 32-bit OpenSSL, see bench/cipher-lanes.sh) it times our ciphers alone.
#include <benchmark/benchmark.h>

#ifdef OVSETUP_CIPHER_BENCH_OPENSSL
// The block functions are the only way to time OpenSSL producing our bytes;
// version 3 marks them deprecated, not removed.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#endif

#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "installdata/BlockCiphers.h"
#include "installdata/stream.h"

namespace {

using ovsetup::installdata::MemoryStream;
using ovsetup::installdata::TBlowfishCipher;
using ovsetup::installdata::TDESCipher;

constexpr std::size_t kDataSize = std::size_t{16} << 20;
constexpr char kKey[] = "benchmark key 16";  // 16 bytes, OpenSSL's default for BF

#ifdef OVSETUP_CIPHER_BENCH_OPENSSL
bool g_have_legacy = false;
#endif

const std::string& Data() {
  static const std::string data = [] {
    std::mt19937_64 rng(16);
    std::string bytes(kDataSize, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    return bytes;
  }();
  return data;
}

template <class Cipher>
const Cipher& TheCipher() {
  static const Cipher cipher(kKey, sizeof kKey - 1);
  return cipher;
}

template <class Cipher>
void OursEncryptStream(benchmark::State& state) {
  const Cipher& cipher = TheCipher<Cipher>();
  MemoryStream in(Data()), out;
  for (auto _ : state) {
    in.Seek(0);
    out.Clear();
    cipher.EncryptStream(in, out);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDataSize));
}

template <class Cipher>
void OursDecryptStream(benchmark::State& state) {
  const Cipher& cipher = TheCipher<Cipher>();
  MemoryStream plain(Data()), in, out;
  cipher.EncryptStream(plain, in);
  for (auto _ : state) {
    in.Seek(0);
    out.Clear();
    cipher.DecryptStream(in, out);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDataSize));
}

// EncryptBlocks or DecryptBlocks over the data in place, as the OpenSSL
// block anchor runs: the cipher alone, without the streams' copies.
template <class Cipher>
void OursInPlace(benchmark::State& state, bool encrypt) {
  const Cipher& cipher = TheCipher<Cipher>();
  std::string buffer = Data();
  for (auto _ : state) {
    if (encrypt) {
      cipher.EncryptBlocks(buffer.data(), kDataSize / 8);
    } else {
      cipher.DecryptBlocks(buffer.data(), kDataSize / 8);
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDataSize));
}

void BlowfishInPlace(benchmark::State& state, bool encrypt) {
  OursInPlace<TBlowfishCipher>(state, encrypt);
}

void DesInPlace(benchmark::State& state, bool encrypt) { OursInPlace<TDESCipher>(state, encrypt); }

#ifdef OVSETUP_CIPHER_BENCH_OPENSSL
void OpenSslEcb(benchmark::State& state, const char* name, bool encrypt) {
  if (!g_have_legacy) {
    state.SkipWithError("OpenSSL's legacy provider is not available");
    return;
  }
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
      EVP_CIPHER_fetch(nullptr, name, nullptr), EVP_CIPHER_free);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  const int enc = encrypt ? 1 : 0;
  const int key_length = name[0] == 'B' ? 16 : 8;
  if (!cipher || !ctx ||
      EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, enc, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_key_length(ctx.get(), key_length) != 1 ||
      EVP_CipherInit_ex2(ctx.get(), nullptr, reinterpret_cast<const unsigned char*>(kKey),
                         nullptr, enc, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    state.SkipWithError("OpenSSL refused the cipher");
    return;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(Data().data());
  std::string out(kDataSize, '\0');
  for (auto _ : state) {
    int n = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n, in,
                         static_cast<int>(kDataSize)) != 1) {
      state.SkipWithError("EVP_CipherUpdate failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDataSize));
}

static_assert(std::endian::native == std::endian::little,
              "the same-bytes anchors load our words with memcpy");

std::uint64_t Reversed(std::uint64_t v) {
  v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
  v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
  return (v << 32) | (v >> 32);
}

// One block of OpenSSL's Blowfish giving our bytes: its L and R are our
// little-endian halves.
void OpenSslBlowfishBlock(unsigned char* block, const BF_KEY& key, bool encrypt) {
  BF_LONG words[2];
  static_assert(sizeof words == 8);
  std::memcpy(words, block, 8);
  if (encrypt) {
    BF_encrypt(words, &key);
  } else {
    BF_decrypt(words, &key);
  }
  std::memcpy(block, words, 8);
}

// One block of OpenSSL's DES giving our bytes: standard DES on the
// byte-reversed block, the result reversed back.
void OpenSslDesBlock(unsigned char* block, const DES_key_schedule& key, bool encrypt) {
  std::uint64_t v;
  std::memcpy(&v, block, 8);
  v = Reversed(v);
  DES_cblock in, out;
  std::memcpy(in, &v, 8);
  DES_ecb_encrypt(&in, &out, const_cast<DES_key_schedule*>(&key), encrypt ? DES_ENCRYPT : DES_DECRYPT);
  std::memcpy(&v, out, 8);
  v = Reversed(v);
  std::memcpy(block, &v, 8);
}

// The anchor over every block of the data in place, checked once against
// our cipher so that it is known to produce the same bytes.
template <class Cipher, class Key>
void OpenSslSameBytes(benchmark::State& state, const Key& key,
                      void (*block)(unsigned char*, const Key&, bool), bool encrypt) {
  std::string buffer = Data();
  auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
  std::string ours(buffer.substr(0, 4096));
  if (encrypt) {
    TheCipher<Cipher>().EncryptBlocks(ours.data(), ours.size() / 8);
  } else {
    TheCipher<Cipher>().DecryptBlocks(ours.data(), ours.size() / 8);
  }
  for (std::size_t i = 0; i < ours.size(); i += 8) block(bytes + i, key, encrypt);
  if (std::memcmp(ours.data(), bytes, ours.size()) != 0) {
    state.SkipWithError("OpenSSL's bytes differ from ours");
    return;
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < kDataSize; i += 8) block(bytes + i, key, encrypt);
    benchmark::DoNotOptimize(bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDataSize));
}

void OpenSslBlowfishSameBytes(benchmark::State& state, bool encrypt) {
  BF_KEY key;
  BF_set_key(&key, static_cast<int>(sizeof kKey - 1), reinterpret_cast<const unsigned char*>(kKey));
  OpenSslSameBytes<TBlowfishCipher, BF_KEY>(state, key, OpenSslBlowfishBlock, encrypt);
}

void OpenSslDesSameBytes(benchmark::State& state, bool encrypt) {
  std::uint64_t k;
  std::memcpy(&k, kKey, 8);
  k = Reversed(k);
  DES_cblock key_bytes;
  std::memcpy(key_bytes, &k, 8);
  DES_key_schedule key;
  DES_set_key_unchecked(&key_bytes, &key);
  OpenSslSameBytes<TDESCipher, DES_key_schedule>(state, key, OpenSslDesBlock, encrypt);
}
#endif  // OVSETUP_CIPHER_BENCH_OPENSSL

}  // namespace

BENCHMARK_TEMPLATE(OursEncryptStream, TBlowfishCipher)->Name("Blowfish/Encrypt/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(OursDecryptStream, TBlowfishCipher)->Name("Blowfish/Decrypt/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(OursEncryptStream, TDESCipher)->Name("DES/Encrypt/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(OursDecryptStream, TDESCipher)->Name("DES/Decrypt/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BlowfishInPlace, bf_enc, true)->Name("Blowfish/Encrypt/ours-in-place")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BlowfishInPlace, bf_dec, false)->Name("Blowfish/Decrypt/ours-in-place")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DesInPlace, des_enc, true)->Name("DES/Encrypt/ours-in-place")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DesInPlace, des_dec, false)->Name("DES/Decrypt/ours-in-place")
    ->Unit(benchmark::kMillisecond);
#ifdef OVSETUP_CIPHER_BENCH_OPENSSL
BENCHMARK_CAPTURE(OpenSslEcb, bf_enc, "BF-ECB", true)->Name("Blowfish/Encrypt/OpenSSL-EVP")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenSslEcb, bf_dec, "BF-ECB", false)->Name("Blowfish/Decrypt/OpenSSL-EVP")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenSslEcb, des_enc, "DES-ECB", true)->Name("DES/Encrypt/OpenSSL-EVP")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenSslEcb, des_dec, "DES-ECB", false)->Name("DES/Decrypt/OpenSSL-EVP")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenSslBlowfishSameBytes, enc, true)->Name("Blowfish/Encrypt/OpenSSL-same-bytes")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenSslBlowfishSameBytes, dec, false)->Name("Blowfish/Decrypt/OpenSSL-same-bytes")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenSslDesSameBytes, enc, true)->Name("DES/Encrypt/OpenSSL-same-bytes")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenSslDesSameBytes, dec, false)->Name("DES/Decrypt/OpenSSL-same-bytes")
    ->Unit(benchmark::kMillisecond);
#endif

// The console report, then per operation a line with our MiB/s (through
// the streams and in place) and our speed over each anchor measured
// ("summary Blowfish/Encrypt ours 387.0 MiB/s, in place 420.0 MiB/s |
// OpenSSL-EVP 214.0 MiB/s, ours x1.81 | ..."), Blowfish's beside its goal.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own reporter does.
  SummaryReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // One figure per benchmark: the median when repeated, else the run.
      if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")) {
        continue;
      }
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      std::string name = run.benchmark_name();
      if (const auto at = name.find("_median"); at != std::string::npos) name.erase(at);
      rates_[name] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    constexpr double kMiB = 1024.0 * 1024.0;
    for (const char* operation :
         {"Blowfish/Encrypt", "Blowfish/Decrypt", "DES/Encrypt", "DES/Decrypt"}) {
      const std::string op(operation);
      auto ours = rates_.find(op + "/ours");
      if (ours == rates_.end()) continue;
      std::printf("summary %s ours %.1f MiB/s", operation, ours->second / kMiB);
      auto in_place = rates_.find(op + "/ours-in-place");
      if (in_place != rates_.end()) std::printf(", in place %.1f MiB/s", in_place->second / kMiB);
      for (const char* anchor : {"OpenSSL-EVP", "OpenSSL-same-bytes"}) {
        auto theirs = rates_.find(op + "/" + anchor);
        if (theirs == rates_.end() || theirs->second <= 0) continue;
        std::printf(" | %s %.1f MiB/s, ours x%.2f", anchor, theirs->second / kMiB,
                    ours->second / theirs->second);
        // The block anchor works in place: so does the fair comparison.
        if (std::strcmp(anchor, "OpenSSL-same-bytes") == 0 && in_place != rates_.end()) {
          std::printf(", in place x%.2f", in_place->second / theirs->second);
          if (op.starts_with("Blowfish")) std::printf(" (goal >= x2.00)");
        }
      }
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, double> rates_;
};

int main(int argc, char** argv) {
#ifdef OVSETUP_CIPHER_BENCH_OPENSSL
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* fallback = OSSL_PROVIDER_load(nullptr, "default");
  g_have_legacy = legacy != nullptr;
  if (!g_have_legacy) std::fprintf(stderr, "OpenSSL's legacy provider is missing\n");
#endif

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

#ifdef OVSETUP_CIPHER_BENCH_OPENSSL
  if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
  if (fallback != nullptr) OSSL_PROVIDER_unload(fallback);
#endif
  return 0;
}
