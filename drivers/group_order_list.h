// The load-order list of a driver group ("PNP_TDI" under
// HKLM\SYSTEM\CurrentControlSet\Control\GroupOrderList): 32-bit
// little-endian words, the number of tags, then the tags in load order.
#pragma once

#include <cstdint>
#include <vector>

namespace ovsetup::drivers {

// A value's data as a list. The tags are those the data holds, whatever
// its count says: a count past the end is never read past it, a count
// short of the words there keeps every tag it left out. Bytes after the
// last whole word (a value of odd length) are kept as they were.
struct GroupOrderList {
  std::vector<std::uint32_t> tags;
  std::vector<std::uint8_t> tail;
};

[[nodiscard]] GroupOrderList ParseGroupOrderList(const std::vector<std::uint8_t>& data);
// The data of a list: its true count, its tags, then its tail.
[[nodiscard]] std::vector<std::uint8_t> SerializeGroupOrderList(const GroupOrderList& list);

// Places `tag` to load right after `after`: its first occurrence is taken
// out, then it goes directly behind the first `after`; a list without
// `after` gets `after` and then `tag` at its front.
[[nodiscard]] std::vector<std::uint8_t> PlaceTagAfter(const std::vector<std::uint8_t>& data,
                                                      std::uint32_t after, std::uint32_t tag);
// Takes the first occurrence of `tag` out, if there is one.
[[nodiscard]] std::vector<std::uint8_t> RemoveTag(const std::vector<std::uint8_t>& data,
                                                  std::uint32_t tag);

}  // namespace ovsetup::drivers
