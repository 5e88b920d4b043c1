// The group order list edit over any value data: the count written is the
// number of tags written, no tag the data held is lost or made up, the new
// tag loads right after TCP/IP's, the bytes after the last whole word stay
// as they were, and a removal takes out exactly one occurrence. The first
// eight bytes are the TCP/IP tag and the new tag; the rest is the value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "drivers/group_order_list.h"

namespace {

using namespace ovsetup::drivers;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::uint32_t Word(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The list written out is well formed: its count is its tags, its tail kept.
GroupOrderList CheckWritten(const std::vector<std::uint8_t>& out,
                            const std::vector<std::uint8_t>& tail) {
  Check(out.size() >= 4 && (out.size() - tail.size()) % 4 == 0);
  const GroupOrderList list = ParseGroupOrderList(out);
  Check(Word(out.data()) == list.tags.size());
  Check(list.tail == tail);
  Check(SerializeGroupOrderList(list) == out);
  return list;
}

void EraseFirst(std::vector<std::uint32_t>* tags, std::uint32_t tag) {
  auto it = std::find(tags->begin(), tags->end(), tag);
  if (it != tags->end()) tags->erase(it);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::uint32_t tcpip = Word(data);
  const std::uint32_t tag = Word(data + 4);
  const std::vector<std::uint8_t> value(data + 8, data + size);
  const GroupOrderList before = ParseGroupOrderList(value);
  Check(before.tags.size() == (value.size() >= 4 ? value.size() / 4 - 1 : 0));

  const GroupOrderList placed = CheckWritten(PlaceTagAfter(value, tcpip, tag), before.tail);
  auto at = std::find(placed.tags.begin(), placed.tags.end(), tcpip);
  Check(at != placed.tags.end() && at + 1 != placed.tags.end());
  if (tcpip != tag) Check(*(at + 1) == tag);
  // Every tag there was is there still; the new one is added once, and
  // TCP/IP's only when the list lacked it.
  std::vector<std::uint32_t> want = before.tags;
  EraseFirst(&want, tag);
  if (std::find(want.begin(), want.end(), tcpip) == want.end()) want.push_back(tcpip);
  want.push_back(tag);
  std::vector<std::uint32_t> got = placed.tags;
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  Check(got == want);

  const GroupOrderList removed = CheckWritten(RemoveTag(value, tag), before.tail);
  std::vector<std::uint32_t> kept = before.tags;
  EraseFirst(&kept, tag);
  Check(removed.tags == kept);
  return 0;
}
