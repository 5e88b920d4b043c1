// Byte streams with a position, in the manner of the installer's other
// data code: reading and writing move the position; Size is the whole
// length wherever the position is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovsetup::installdata {

class Stream {
 public:
  virtual ~Stream() = default;

  // Reads up to `count` bytes at the position into `buffer` and moves past
  // them. Returns how many were read: fewer than `count` only at the end,
  // 0 there.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes all `count` bytes at the position, growing the stream when they
  // reach past its end, and moves past them. Raises installer::Failure when
  // it cannot.
  virtual void Write(const void* buffer, std::size_t count) = 0;
  virtual std::uint64_t Position() const = 0;
  // From the start; a position past the end is allowed (reads there find
  // nothing).
  virtual void Seek(std::uint64_t position) = 0;
  virtual std::uint64_t Size() const = 0;

 protected:
  Stream() = default;
  Stream(const Stream&) = default;
  Stream& operator=(const Stream&) = default;
};

// A stream over a growable byte buffer held in memory.
class MemoryStream final : public Stream {
 public:
  MemoryStream() = default;
  // Holds `bytes`, positioned at the start.
  explicit MemoryStream(std::string_view bytes) : bytes_(bytes) {}

  std::size_t Read(void* buffer, std::size_t count) override;
  // Writing at a position past the end fills the gap with zeros.
  void Write(const void* buffer, std::size_t count) override;
  std::uint64_t Position() const override { return position_; }
  void Seek(std::uint64_t position) override { position_ = position; }
  std::uint64_t Size() const override { return bytes_.size(); }

  // Everything the stream holds, whatever the position.
  const std::string& Bytes() const { return bytes_; }
  // Empties the stream and moves to the start.
  void Clear();

 private:
  std::string bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace ovsetup::installdata
