#include "installdata/stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "installer/failure.h"

namespace ovsetup::installdata {

std::size_t MemoryStream::Read(void* buffer, std::size_t count) {
  if (position_ >= bytes_.size() || count == 0) return 0;
  const auto at = static_cast<std::size_t>(position_);
  const std::size_t n = std::min(count, bytes_.size() - at);
  std::memcpy(buffer, bytes_.data() + at, n);
  position_ += n;
  return n;
}

void MemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return;
  // The end must be addressable in memory (it may not be on a 32-bit build).
  constexpr std::uint64_t kMost = std::numeric_limits<std::size_t>::max();
  if (position_ > kMost || count > kMost - position_) {
    throw installer::Failure("Out of memory while expanding memory stream");
  }
  const auto at = static_cast<std::size_t>(position_);
  if (at + count > bytes_.size()) bytes_.resize(at + count);  // zero-fills a gap
  std::memcpy(bytes_.data() + at, buffer, count);
  position_ += count;
}

void MemoryStream::Clear() {
  bytes_.clear();
  position_ = 0;
}

}  // namespace ovsetup::installdata
