#include "installdata/BlockCiphers.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "installdata/blowfish_tables.h"
#include "installer/failure.h"

namespace ovsetup::installdata {
namespace {

using installer::Failure;

// ECB blocks are independent, so the bulk paths run several blocks side by
// side: their table lookups overlap instead of waiting on each other. Four
// lanes pay even on a 32-bit build, whose spills hit the cache while the
// loads of one lane hide the latency of another. Eight gain nothing more
// for DES; for Blowfish on x86-64 they run faster still, but their spills
// add a tenth to its instructions, which the install data's round trip
// counts. bench/cipher-lanes.sh measures other counts, building with
// OVSETUP_BLOWFISH_LANES / OVSETUP_DES_LANES set.
#ifdef OVSETUP_BLOWFISH_LANES
constexpr std::size_t kBlowfishLanes = OVSETUP_BLOWFISH_LANES;
#else
constexpr std::size_t kBlowfishLanes = 4;
#endif
#ifdef OVSETUP_DES_LANES
constexpr std::size_t kDesLanes = OVSETUP_DES_LANES;
#else
constexpr std::size_t kDesLanes = 4;
#endif
static_assert(kBlowfishLanes >= 1 && kDesLanes >= 1, "a lane count is at least one");

// The lane loops are unrolled at every optimisation level: at -O2 (the
// product's) GCC otherwise keeps the lanes in a stack array and loops over
// them, slower than one block at a time.
#if defined(__GNUC__)
#define OVSETUP_UNROLLED _Pragma("GCC unroll 16")
#else
#define OVSETUP_UNROLLED
#endif

// ---------------------------------------------------------------------------
// Bytes and words

[[maybe_unused]] constexpr std::uint64_t ByteSwap64(std::uint64_t v) {
  v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
  v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
  return (v << 32) | (v >> 32);
}

inline std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap64(v);
  return v;
}

inline void Store64(unsigned char* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap64(v);
  std::memcpy(p, &v, sizeof v);
}

constexpr std::uint32_t Low(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
constexpr std::uint32_t High(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }
constexpr std::uint64_t Join(std::uint32_t high, std::uint32_t low) {
  return (std::uint64_t{high} << 32) | low;
}

// Reads until `count` bytes or the end, whichever comes first.
std::size_t ReadUpTo(Stream& in, unsigned char* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = in.Read(buffer + done, count - done);
    if (n == 0) break;
    done += n;
  }
  return done;
}

void ReadExactly(Stream& in, unsigned char* buffer, std::size_t count) {
  if (ReadUpTo(in, buffer, count) != count) throw Failure("Stream read error");
}

// ---------------------------------------------------------------------------
// DES, after FIPS 46-3. The tables below are the standard's, bit 1 being
// the most significant; the round code uses faster forms derived from them
// at compile time, and checked against them there.

constexpr std::array<int, 64> kIP = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::array<int, 64> kFP = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr std::array<int, 48> kE = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr std::array<int, 32> kP = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::array<int, 56> kPC1 = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::array<int, 48> kPC2 = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::array<int, 16> kShifts = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S1..S8, each four rows of 16, the row chosen by the outer two of the six
// input bits and the column by the inner four.
constexpr std::uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Bit `n` (1 = most significant) of a `width`-bit value.
constexpr std::uint64_t Bit(std::uint64_t value, int width, int n) {
  return (value >> (width - n)) & 1;
}

// The standard's table permutation: output bit i is input bit table[i-1].
template <std::size_t N>
constexpr std::uint64_t Permute(std::uint64_t in, int in_width, const std::array<int, N>& table) {
  std::uint64_t out = 0;
  for (int src : table) out = (out << 1) | Bit(in, in_width, src);
  return out;
}

constexpr std::uint32_t Sbox(int box, std::uint32_t six) {
  const std::uint32_t row = ((six >> 4) & 2) | (six & 1);
  const std::uint32_t column = (six >> 1) & 15;
  return kS[box][row * 16 + column];
}

// The rounds keep both halves rotated left by one bit. Then E's eight
// groups of six bits are the low six bits of each byte of r (S8, S6, S4, S2
// from the low byte up) and of r rotated right by four (S7, S5, S3, S1):
// two XORs with a packed round key replace the expansion.
constexpr std::uint32_t ExpandedGroup(std::uint32_t rotated_r, int box) {
  const std::uint32_t word = box % 2 == 1 ? rotated_r : std::rotr(rotated_r, 4);
  return (word >> (8 * (3 - box / 2))) & 0x3F;
}

// S-box `box` followed by P, for every six-bit input, its output rotated
// like the halves.
constexpr auto MakeSP() {
  std::array<std::array<std::uint32_t, 64>, 8> sp{};
  for (int box = 0; box < 8; ++box) {
    for (std::uint32_t six = 0; six < 64; ++six) {
      const std::uint32_t s_out = Sbox(box, six) << (28 - 4 * box);
      sp[box][six] = std::rotl(static_cast<std::uint32_t>(Permute(s_out, 32, kP)), 1);
    }
  }
  return sp;
}
alignas(64) constexpr auto kSP = MakeSP();

// Exchanges the bits of `a` at mask << shift with the bits of `b` at mask.
constexpr void SwapBits(std::uint32_t& a, std::uint32_t& b, int shift, std::uint32_t mask) {
  const std::uint32_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

// IP as five exchanges of bit groups between the halves: `high` and `low`
// come in as the block's DES bits 1-32 and 33-64 and leave as L0 and R0.
constexpr void InitialPermutation(std::uint32_t& high, std::uint32_t& low) {
  SwapBits(high, low, 4, 0x0F0F0F0F);
  SwapBits(high, low, 16, 0x0000FFFF);
  SwapBits(low, high, 2, 0x33333333);
  SwapBits(low, high, 8, 0x00FF00FF);
  SwapBits(high, low, 1, 0x55555555);
}

// The inverse: the same exchanges in reverse order.
constexpr void FinalPermutation(std::uint32_t& high, std::uint32_t& low) {
  SwapBits(high, low, 1, 0x55555555);
  SwapBits(low, high, 8, 0x00FF00FF);
  SwapBits(low, high, 2, 0x33333333);
  SwapBits(high, low, 16, 0x0000FFFF);
  SwapBits(high, low, 4, 0x0F0F0F0F);
}

// The fast forms are bit permutations (or XOR-linear), so agreeing with the
// tables on every single-bit input proves them equal.
constexpr bool PermutationsMatchTables() {
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t in = std::uint64_t{1} << i;
    std::uint32_t high = High(in), low = Low(in);
    InitialPermutation(high, low);
    if (Join(high, low) != Permute(in, 64, kIP)) return false;
    high = High(in), low = Low(in);
    FinalPermutation(high, low);
    if (Join(high, low) != Permute(in, 64, kFP)) return false;
  }
  return true;
}
static_assert(PermutationsMatchTables(), "IP/FP exchanges disagree with the standard's tables");

constexpr bool ExpansionMatchesTable() {
  for (int i = 0; i < 32; ++i) {
    const std::uint32_t r = std::uint32_t{1} << i;
    const std::uint64_t expanded = Permute(r, 32, kE);
    for (int box = 0; box < 8; ++box) {
      if (ExpandedGroup(std::rotl(r, 1), box) != ((expanded >> (42 - 6 * box)) & 0x3F)) {
        return false;
      }
    }
  }
  return true;
}
static_assert(ExpansionMatchesTable(), "E groups disagree with the standard's table");

constexpr bool SboxRowsArePermutations() {
  for (const auto& box : kS) {
    for (int row = 0; row < 4; ++row) {
      unsigned seen = 0;
      for (int column = 0; column < 16; ++column) seen |= 1u << box[row * 16 + column];
      if (seen != 0xFFFF) return false;
    }
  }
  return true;
}
static_assert(SboxRowsArePermutations(), "an S-box row is mistyped");

// Packs a round's eight six-bit key values the way ExpandedGroup lays out
// the expanded half: [0] goes with r, [1] with r rotated right by four.
void PackRoundKey(const std::uint32_t (&groups)[8], std::uint32_t (&packed)[2]) {
  packed[0] = packed[1] = 0;
  for (int box = 0; box < 8; ++box) {
    packed[box % 2 == 1 ? 0 : 1] |= groups[box] << (8 * (3 - box / 2));
  }
}

inline std::uint32_t DesF(std::uint32_t r, const std::uint32_t (&key)[2]) {
  const std::uint32_t a = r ^ key[0];
  const std::uint32_t b = std::rotr(r, 4) ^ key[1];
  return kSP[7][a & 0x3F] ^ kSP[5][(a >> 8) & 0x3F] ^ kSP[3][(a >> 16) & 0x3F] ^
         kSP[1][(a >> 24) & 0x3F] ^ kSP[6][b & 0x3F] ^ kSP[4][(b >> 8) & 0x3F] ^
         kSP[2][(b >> 16) & 0x3F] ^ kSP[0][(b >> 24) & 0x3F];
}

// N blocks side by side. The keys are stored round 16 first, so
// encryption walks them backwards and decryption forwards.
template <std::size_t N, bool kDecrypt>
inline void DesLanes(const std::uint32_t (&keys)[16][2], std::uint64_t (&blocks)[N]) {
  std::uint32_t l[N], r[N];
  OVSETUP_UNROLLED for (std::size_t k = 0; k < N; ++k) {
    l[k] = High(blocks[k]);
    r[k] = Low(blocks[k]);
    InitialPermutation(l[k], r[k]);
    l[k] = std::rotl(l[k], 1);
    r[k] = std::rotl(r[k], 1);
  }
  // The round loop stays a loop: unrolled over many lanes its code outgrows
  // what the processor keeps decoded, and eight lanes ran at half speed.
  for (int round = 0; round < 16; round += 2) {
    const auto& k1 = keys[kDecrypt ? round : 15 - round];
    const auto& k2 = keys[kDecrypt ? round + 1 : 14 - round];
    OVSETUP_UNROLLED for (std::size_t k = 0; k < N; ++k) l[k] ^= DesF(r[k], k1);
    OVSETUP_UNROLLED for (std::size_t k = 0; k < N; ++k) r[k] ^= DesF(l[k], k2);
  }
  // The output is R16 L16: the last round's exchange is undone.
  OVSETUP_UNROLLED for (std::size_t k = 0; k < N; ++k) {
    std::uint32_t high = std::rotr(r[k], 1), low = std::rotr(l[k], 1);
    FinalPermutation(high, low);
    blocks[k] = Join(high, low);
  }
}

template <bool kDecrypt>
void DesBlocks(const std::uint32_t (&keys)[16][2], void* data, std::size_t count) {
  auto* p = static_cast<unsigned char*>(data);
  for (; count >= kDesLanes; count -= kDesLanes, p += kDesLanes * 8) {
    std::uint64_t blocks[kDesLanes];
    OVSETUP_UNROLLED for (std::size_t k = 0; k < kDesLanes; ++k) blocks[k] = Load64(p + 8 * k);
    DesLanes<kDesLanes, kDecrypt>(keys, blocks);
    OVSETUP_UNROLLED for (std::size_t k = 0; k < kDesLanes; ++k) Store64(p + 8 * k, blocks[k]);
  }
  for (; count > 0; --count, p += 8) {
    std::uint64_t block[1] = {Load64(p)};
    DesLanes<1, kDecrypt>(keys, block);
    Store64(p, block[0]);
  }
}

// ---------------------------------------------------------------------------
// Blowfish

using BlowfishSboxes = std::uint32_t[4][256];

inline std::uint32_t BlowfishF(const BlowfishSboxes& s, std::uint32_t x) {
  return ((s[0][x >> 24] + s[1][(x >> 16) & 0xFF]) ^ s[2][(x >> 8) & 0xFF]) + s[3][x & 0xFF];
}

// N blocks side by side, each as (L, R). Decryption is the same network
// with the P-array reversed.
template <std::size_t N, bool kDecrypt>
inline void BlowfishLanes(const BlowfishSboxes& s, const std::uint32_t (&p)[18],
                          std::uint32_t (&left)[N], std::uint32_t (&right)[N]) {
  constexpr auto P = [](int i) { return kDecrypt ? 17 - i : i; };
  std::uint32_t l[N], r[N];
  OVSETUP_UNROLLED for (std::size_t k = 0; k < N; ++k) l[k] = left[k], r[k] = right[k];
  // Two rounds a step, so the halves trade places without moves.
  OVSETUP_UNROLLED for (int round = 0; round < 16; round += 2) {
    OVSETUP_UNROLLED for (std::size_t k = 0; k < N; ++k) l[k] ^= p[P(round)];
    OVSETUP_UNROLLED for (std::size_t k = 0; k < N; ++k) r[k] ^= BlowfishF(s, l[k]);
    OVSETUP_UNROLLED for (std::size_t k = 0; k < N; ++k) r[k] ^= p[P(round + 1)];
    OVSETUP_UNROLLED for (std::size_t k = 0; k < N; ++k) l[k] ^= BlowfishF(s, r[k]);
  }
  OVSETUP_UNROLLED for (std::size_t k = 0; k < N; ++k) {
    left[k] = r[k] ^ p[P(17)];
    right[k] = l[k] ^ p[P(16)];
  }
}

template <bool kDecrypt>
void BlowfishBlocks(const BlowfishSboxes& s, const std::uint32_t (&p)[18], void* data,
                    std::size_t count) {
  auto* bytes = static_cast<unsigned char*>(data);
  for (; count >= kBlowfishLanes; count -= kBlowfishLanes, bytes += kBlowfishLanes * 8) {
    std::uint32_t l[kBlowfishLanes], r[kBlowfishLanes];
    OVSETUP_UNROLLED for (std::size_t k = 0; k < kBlowfishLanes; ++k) {
      const std::uint64_t v = Load64(bytes + 8 * k);
      l[k] = Low(v);
      r[k] = High(v);
    }
    BlowfishLanes<kBlowfishLanes, kDecrypt>(s, p, l, r);
    OVSETUP_UNROLLED for (std::size_t k = 0; k < kBlowfishLanes; ++k) Store64(bytes + 8 * k, Join(r[k], l[k]));
  }
  for (; count > 0; --count, bytes += 8) {
    const std::uint64_t v = Load64(bytes);
    std::uint32_t l[1] = {Low(v)}, r[1] = {High(v)};
    BlowfishLanes<1, kDecrypt>(s, p, l, r);
    Store64(bytes, Join(r[0], l[0]));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TBlockCipher

TBlockCipher::TBlockCipher(std::size_t key_length, std::size_t min_key_length) {
  if (key_length < min_key_length) {
    throw Failure("Key must be at least " + std::to_string(min_key_length) + " bytes long.");
  }
}

std::uint64_t TBlockCipher::CiphertextLength(std::uint64_t plaintext_length) const {
  const std::uint64_t block = BlockSize();
  return (plaintext_length / block + 1) * block;
}

void TBlockCipher::EncryptBlocks(void* blocks, std::size_t count) const {
  auto* p = static_cast<unsigned char*>(blocks);
  for (std::size_t i = 0; i < count; ++i) EncryptBlock(p + i * BlockSize());
}

void TBlockCipher::DecryptBlocks(void* blocks, std::size_t count) const {
  auto* p = static_cast<unsigned char*>(blocks);
  for (std::size_t i = 0; i < count; ++i) DecryptBlock(p + i * BlockSize());
}

void TBlockCipher::EncryptStream(Stream& in, Stream& out) const {
  const std::size_t block = BlockSize();
  const std::size_t chunk = kStreamBufferBlocks * block;
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(chunk);
  for (;;) {
    const std::size_t n = ReadUpTo(in, buffer.get(), chunk);
    if (n == chunk) {
      EncryptBlocks(buffer.get(), kStreamBufferBlocks);
      out.Write(buffer.get(), chunk);
      continue;
    }
    // The last, short chunk (possibly empty): its whole blocks, then one
    // more of the leftover bytes and 1..block padding bytes, zeros but for
    // the last, which tells how many there are. It fits: n < chunk.
    const std::size_t whole = n / block;
    const std::size_t leftover = n % block;
    const std::size_t pad = block - leftover;
    EncryptBlocks(buffer.get(), whole);
    unsigned char* last = buffer.get() + whole * block;
    std::memset(last + leftover, 0, pad);
    last[block - 1] = static_cast<unsigned char>(pad);
    EncryptBlock(last);
    out.Write(buffer.get(), n + pad);
    return;
  }
}

void TBlockCipher::DecryptStream(Stream& in, Stream& out) const {
  const std::size_t block = BlockSize();
  const std::uint64_t size = in.Size();
  const std::uint64_t position = in.Position();
  const std::uint64_t length = size > position ? size - position : 0;
  if (length == 0 || length % block != 0) {
    throw Failure("Ciphertext length is not a multiple of " + std::to_string(block) + ".");
  }

  const std::size_t chunk = kStreamBufferBlocks * block;
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(chunk);
  // The last chunk is whatever a whole number of full chunks leaves, and a
  // full one when nothing is left.
  const std::size_t last = length % chunk != 0 ? static_cast<std::size_t>(length % chunk) : chunk;
  for (std::uint64_t full = (length - last) / chunk; full > 0; --full) {
    ReadExactly(in, buffer.get(), chunk);
    DecryptBlocks(buffer.get(), kStreamBufferBlocks);
    out.Write(buffer.get(), chunk);
  }
  ReadExactly(in, buffer.get(), last);
  DecryptBlocks(buffer.get(), last / block);
  // The padding count is taken as it is: 0 keeps the whole chunk, more than
  // the chunk drops all of it.
  const std::size_t pad = buffer[last - 1];
  if (pad < last) out.Write(buffer.get(), last - pad);
}

// ---------------------------------------------------------------------------
// T64BitBlockCipher

void T64BitBlockCipher::EncryptBlock(void* block) const {
  auto* p = static_cast<unsigned char*>(block);
  Store64(p, EncryptBlock64(Load64(p)));
}

void T64BitBlockCipher::DecryptBlock(void* block) const {
  auto* p = static_cast<unsigned char*>(block);
  Store64(p, DecryptBlock64(Load64(p)));
}

std::string T64BitBlockCipher::EncryptString(std::string_view plaintext) const {
  const std::size_t length = plaintext.size();
  const std::size_t pad = kBlockSize - length % kBlockSize;
  std::string result(length + pad, static_cast<char>(pad));
  plaintext.copy(result.data(), length);
  EncryptBlocks(result.data(), result.size() / kBlockSize);
  return result;
}

std::string T64BitBlockCipher::DecryptString(std::string_view ciphertext) const {
  const std::size_t length = ciphertext.size();
  if (length == 0 || length % kBlockSize != 0) {
    throw Failure("Ciphertext is not a multiple of " + std::to_string(kBlockSize) + " bytes.");
  }
  std::string result(ciphertext);
  DecryptBlocks(result.data(), length / kBlockSize);
  // A well-formed count is 1..8. Others come from a wrong key or damaged
  // data and are treated as streams treat them: 0 keeps everything, a
  // count past the whole length leaves nothing, and anything between drops
  // that many bytes from the end.
  const std::size_t pad = static_cast<unsigned char>(result.back());
  result.resize(pad <= length ? length - pad : 0);
  return result;
}

// ---------------------------------------------------------------------------
// TDESCipher

TDESCipher::TDESCipher(const void* key, std::size_t key_length)
    : T64BitBlockCipher(key_length, kMinKeyLength) {
  const std::uint64_t k = Load64(static_cast<const unsigned char*>(key));
  const std::uint64_t cd = Permute(k, 64, kPC1);
  constexpr std::uint32_t kMask28 = (1u << 28) - 1;
  std::uint32_t c = static_cast<std::uint32_t>(cd >> 28) & kMask28;
  std::uint32_t d = static_cast<std::uint32_t>(cd) & kMask28;
  for (int round = 0; round < 16; ++round) {
    const int shift = kShifts[round];
    c = ((c << shift) | (c >> (28 - shift))) & kMask28;
    d = ((d << shift) | (d >> (28 - shift))) & kMask28;
    const std::uint64_t subkey = Permute((std::uint64_t{c} << 28) | d, 56, kPC2);
    auto& groups = subkeys_[15 - round];
    for (int box = 0; box < 8; ++box) {
      groups[box] = static_cast<std::uint32_t>(subkey >> (42 - 6 * box)) & 0x3F;
    }
    PackRoundKey(groups, round_keys_[15 - round]);
  }
}

std::uint64_t TDESCipher::EncryptBlock64(std::uint64_t block) const {
  std::uint64_t blocks[1] = {block};
  DesLanes<1, false>(round_keys_, blocks);
  return blocks[0];
}

std::uint64_t TDESCipher::DecryptBlock64(std::uint64_t block) const {
  std::uint64_t blocks[1] = {block};
  DesLanes<1, true>(round_keys_, blocks);
  return blocks[0];
}

void TDESCipher::EncryptBlocks(void* blocks, std::size_t count) const {
  DesBlocks<false>(round_keys_, blocks, count);
}

void TDESCipher::DecryptBlocks(void* blocks, std::size_t count) const {
  DesBlocks<true>(round_keys_, blocks, count);
}

// ---------------------------------------------------------------------------
// TBlowfishCipher

TBlowfishCipher::TBlowfishCipher(const void* key, std::size_t key_length)
    : T64BitBlockCipher(key_length, kMinKeyLength) {
  std::memcpy(s_, kBlowfishInitialS, sizeof s_);
  std::memcpy(p_, kBlowfishInitialP, sizeof p_);
  // Each P word takes the next four key bytes, cycling, the first most
  // significant; 18 words use at most 72 bytes.
  const auto* bytes = static_cast<const unsigned char*>(key);
  std::size_t at = 0;
  for (auto& word : p_) {
    std::uint32_t mix = 0;
    for (int i = 0; i < 4; ++i) {
      mix = (mix << 8) | bytes[at];
      at = at + 1 == key_length ? 0 : at + 1;
    }
    word ^= mix;
  }
  // Then the tables are replaced, two words at a time, by the encryption
  // of the previous pair, starting from zeros.
  std::uint32_t l[1] = {0}, r[1] = {0};
  auto refill = [&](std::uint32_t* words, std::size_t count) {
    for (std::size_t i = 0; i < count; i += 2) {
      BlowfishLanes<1, false>(s_, p_, l, r);
      words[i] = l[0];
      words[i + 1] = r[0];
    }
  };
  refill(p_, 18);
  for (auto& box : s_) refill(box, 256);
}

std::uint64_t TBlowfishCipher::EncryptBlock64(std::uint64_t block) const {
  std::uint32_t l[1] = {Low(block)}, r[1] = {High(block)};
  BlowfishLanes<1, false>(s_, p_, l, r);
  return Join(r[0], l[0]);
}

std::uint64_t TBlowfishCipher::DecryptBlock64(std::uint64_t block) const {
  std::uint32_t l[1] = {Low(block)}, r[1] = {High(block)};
  BlowfishLanes<1, true>(s_, p_, l, r);
  return Join(r[0], l[0]);
}

void TBlowfishCipher::EncryptBlocks(void* blocks, std::size_t count) const {
  BlowfishBlocks<false>(s_, p_, blocks, count);
}

void TBlowfishCipher::DecryptBlocks(void* blocks, std::size_t count) const {
  BlowfishBlocks<true>(s_, p_, blocks, count);
}

}  // namespace ovsetup::installdata
