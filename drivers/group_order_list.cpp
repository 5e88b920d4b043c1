/*
 * Reads, edits and rewrites a group order list value. Parsing splits the bytes into tags and a
 * tail of leftover bytes. The two edits work on that list, and serializing writes a fresh count.
 * After any edit, the stored count therefore matches the tags actually written.
 */
#include "drivers/group_order_list.h"

#include <algorithm>

namespace ovsetup::drivers {
namespace {

// Little-endian read of four bytes; callers keep offset+4 within the data.
std::uint32_t WordAt(const std::vector<std::uint8_t>& data, std::size_t offset) {
  return static_cast<std::uint32_t>(data[offset]) |
         static_cast<std::uint32_t>(data[offset + 1]) << 8 |
         static_cast<std::uint32_t>(data[offset + 2]) << 16 |
         static_cast<std::uint32_t>(data[offset + 3]) << 24;
}

void PutWord(std::vector<std::uint8_t>* out, std::uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) {
    out->push_back(static_cast<std::uint8_t>(word >> shift));
  }
}

// Only the first match goes; duplicates of tag after it stay in the list.
void EraseFirst(std::vector<std::uint32_t>* tags, std::uint32_t tag) {
  auto it = std::find(tags->begin(), tags->end(), tag);
  if (it != tags->end()) tags->erase(it);
}

}  // namespace

GroupOrderList ParseGroupOrderList(const std::vector<std::uint8_t>& data) {
  GroupOrderList list;
  // Ten bytes give two words: the count, one tag, and bytes 8 and 9 as the tail. Data under four
  // bytes gives no tags and becomes all tail.
  const std::size_t words = data.size() / 4;
  // Word 0 is the count, which is not trusted: the words are.
  for (std::size_t i = 1; i < words; ++i) list.tags.push_back(WordAt(data, i * 4));
  list.tail.assign(data.begin() + static_cast<std::ptrdiff_t>(words * 4), data.end());
  return list;
}

std::vector<std::uint8_t> SerializeGroupOrderList(const GroupOrderList& list) {
  std::vector<std::uint8_t> out;
  out.reserve(4 * (list.tags.size() + 1) + list.tail.size());
  // The count is taken from the tags, never from the parsed data.
  PutWord(&out, static_cast<std::uint32_t>(list.tags.size()));
  for (std::uint32_t tag : list.tags) PutWord(&out, tag);
  out.insert(out.end(), list.tail.begin(), list.tail.end());
  return out;
}

std::vector<std::uint8_t> PlaceTagAfter(const std::vector<std::uint8_t>& data,
                                        std::uint32_t after, std::uint32_t tag) {
  GroupOrderList list = ParseGroupOrderList(data);
  EraseFirst(&list.tags, tag);
  auto it = std::find(list.tags.begin(), list.tags.end(), after);
  if (it != list.tags.end()) {
    list.tags.insert(it + 1, tag);
  } else {
    // Example: tags [7, 9], after 5, tag 9. The erase leaves [7], and this line makes it [5, 9,
    // 7].
    list.tags.insert(list.tags.begin(), {after, tag});
  }
  return SerializeGroupOrderList(list);
}

std::vector<std::uint8_t> RemoveTag(const std::vector<std::uint8_t>& data, std::uint32_t tag) {
  GroupOrderList list = ParseGroupOrderList(data);
  EraseFirst(&list.tags, tag);
  return SerializeGroupOrderList(list);
}

}  // namespace ovsetup::drivers
