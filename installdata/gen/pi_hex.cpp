#include "installdata/gen/pi_hex.h"

namespace ovsetup::installdata::gen {
namespace {

// A fixed-point number in base 2^32: word 0 is the integer part, the rest
// the fraction, most significant first. Only what Machin's formula needs.
using Fixed = std::vector<std::uint32_t>;

// x /= d for a small divisor; the remainder past the last word is dropped.
void DivideBy(Fixed& x, std::uint32_t d) {
  std::uint64_t rest = 0;
  for (auto& word : x) {
    const std::uint64_t current = (rest << 32) | word;
    word = static_cast<std::uint32_t>(current / d);
    rest = current % d;
  }
}

bool IsZero(const Fixed& x) {
  for (auto word : x) {
    if (word != 0) return false;
  }
  return true;
}

void Add(Fixed& x, const Fixed& y) {
  std::uint64_t carry = 0;
  for (std::size_t i = x.size(); i-- > 0;) {
    const std::uint64_t sum = std::uint64_t{x[i]} + y[i] + carry;
    x[i] = static_cast<std::uint32_t>(sum);
    carry = sum >> 32;
  }
}

void Subtract(Fixed& x, const Fixed& y) {
  std::uint64_t borrow = 0;
  for (std::size_t i = x.size(); i-- > 0;) {
    const std::uint64_t difference = std::uint64_t{x[i]} - y[i] - borrow;
    x[i] = static_cast<std::uint32_t>(difference);
    borrow = (difference >> 32) & 1;
  }
}

void MultiplyBy(Fixed& x, std::uint32_t m) {
  std::uint64_t carry = 0;
  for (std::size_t i = x.size(); i-- > 0;) {
    const std::uint64_t product = std::uint64_t{x[i]} * m + carry;
    x[i] = static_cast<std::uint32_t>(product);
    carry = product >> 32;
  }
}

// arctan(1/x) = 1/x - 1/(3x^3) + 1/(5x^5) - ..., summed until the powers of
// 1/x vanish at this precision.
Fixed ArctanOfInverse(std::uint32_t x, std::size_t words) {
  Fixed sum(words, 0);
  Fixed power(words, 0);
  power[0] = 1;
  DivideBy(power, x);
  const std::uint32_t x_squared = x * x;
  Fixed term(words);
  for (std::uint32_t k = 0; !IsZero(power); ++k) {
    term = power;
    DivideBy(term, 2 * k + 1);
    if (k % 2 == 0) {
      Add(sum, term);
    } else {
      Subtract(sum, term);
    }
    DivideBy(power, x_squared);
  }
  return sum;
}

}  // namespace

std::vector<std::uint32_t> PiFractionWords(std::size_t count) {
  // Every division truncates, so each term is off by at most one unit in
  // the last word; a few thousand terms cost far less than the four guard
  // words carry.
  constexpr std::size_t kGuardWords = 4;
  const std::size_t words = 1 + count + kGuardWords;

  // Machin: pi = 16 arctan(1/5) - 4 arctan(1/239).
  Fixed pi = ArctanOfInverse(5, words);
  MultiplyBy(pi, 16);
  Fixed small = ArctanOfInverse(239, words);
  MultiplyBy(small, 4);
  Subtract(pi, small);
  return std::vector<std::uint32_t>(pi.begin() + 1, pi.begin() + 1 + static_cast<std::ptrdiff_t>(count));
}

}  // namespace ovsetup::installdata::gen
