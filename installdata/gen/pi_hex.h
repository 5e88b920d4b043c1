// The binary fraction of pi, computed rather than typed in: Blowfish's
// initial tables are its first 1042 words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovsetup::installdata::gen {

// The first `count` 32-bit words of pi's fraction, most significant first:
// PiFractionWords(1)[0] == 0x243F6A88, since pi = 3.243F6A88... in hexadecimal.
std::vector<std::uint32_t> PiFractionWords(std::size_t count);

}  // namespace ovsetup::installdata::gen
