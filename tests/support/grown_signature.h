// A signed image whose certificate table has been grown over bytes added
// after the signature, as someone who wants a signed file to carry more
// than was signed would: the image digest leaves the table out, so the
// signature itself still verifies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovsetup::testing {

// `image` with `extra` inserted at the end of its certificate table and the
// security directory's size grown to take it in; with `grow_entry`, the
// table's first WIN_CERTIFICATE length too. The image unchanged when it
// names no table.
inline std::string GrowCertificateTable(std::string image, std::string_view extra,
                                        bool grow_entry = true) {
  const auto get32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(image[at + i]);
    return v;
  };
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>(v >> (8 * i));
  };
  if (image.size() < 64) return image;
  const std::size_t pe = get32(0x3C);
  if (pe + 26 > image.size()) return image;
  const unsigned magic = static_cast<unsigned char>(image[pe + 24]) |
                         static_cast<unsigned char>(image[pe + 25]) << 8;
  const std::size_t directory = pe + 24 + (magic == 0x20B ? 112 : 96) + 4 * 8;
  if (directory + 8 > image.size()) return image;
  const std::uint32_t offset = get32(directory);
  const std::uint32_t size = get32(directory + 4);
  if (size == 0 || offset + static_cast<std::size_t>(size) > image.size()) return image;
  image.insert(offset + static_cast<std::size_t>(size), extra);
  put32(directory + 4, size + static_cast<std::uint32_t>(extra.size()));
  if (grow_entry) put32(offset, get32(offset) + static_cast<std::uint32_t>(extra.size()));
  return image;
}

}  // namespace ovsetup::testing
