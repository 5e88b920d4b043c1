// EncryptStream and DecryptStream over 16 MiB in memory, beside OpenSSL's
// BF-ECB and DES-ECB (EVP, no padding) on the same bytes.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <vector>
#include <memory>
#include <random>
#include <string>

#include "installdata/BlockCiphers.h"
#include "installdata/stream.h"

namespace {

using ovsetup::installdata::MemoryStream;
using ovsetup::installdata::TBlowfishCipher;
using ovsetup::installdata::TDESCipher;

constexpr std::size_t kDataSize = std::size_t{16} << 20;
constexpr char kKey[] = "benchmark key 16";  // 16 bytes, OpenSSL's default for BF

bool g_have_legacy = false;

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

}  // namespace

BENCHMARK_TEMPLATE(OursEncryptStream, TBlowfishCipher)->Name("Blowfish/Encrypt/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenSslEcb, bf_enc, "BF-ECB", true)->Name("Blowfish/Encrypt/OpenSSL")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(OursDecryptStream, TBlowfishCipher)->Name("Blowfish/Decrypt/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenSslEcb, bf_dec, "BF-ECB", false)->Name("Blowfish/Decrypt/OpenSSL")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(OursEncryptStream, TDESCipher)->Name("DES/Encrypt/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenSslEcb, des_enc, "DES-ECB", true)->Name("DES/Encrypt/OpenSSL")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(OursDecryptStream, TDESCipher)->Name("DES/Decrypt/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenSslEcb, des_dec, "DES-ECB", false)->Name("DES/Decrypt/OpenSSL")
    ->Unit(benchmark::kMillisecond);

// The console report, then one line per operation with our throughput
// over OpenSSL's ("ratio Blowfish/Encrypt 2.31").
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own reporter does.
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.aggregate_name == "mean" || run.aggregate_name == "stddev" ||
          run.aggregate_name == "cv") {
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
    for (const char* operation :
         {"Blowfish/Encrypt", "Blowfish/Decrypt", "DES/Encrypt", "DES/Decrypt"}) {
      const std::string op(operation);
      auto ours = rates_.find(op + "/ours");
      auto theirs = rates_.find(op + "/OpenSSL");
      if (ours == rates_.end() || theirs == rates_.end() || theirs->second <= 0) continue;
      std::printf("ratio %s ours/OpenSSL %.2f\n", operation, ours->second / theirs->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

int main(int argc, char** argv) {
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* fallback = OSSL_PROVIDER_load(nullptr, "default");
  g_have_legacy = legacy != nullptr;
  if (!g_have_legacy) std::fprintf(stderr, "OpenSSL's legacy provider is missing\n");

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
  if (fallback != nullptr) OSSL_PROVIDER_unload(fallback);
  return 0;
}
