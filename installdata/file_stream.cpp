#include "installdata/file_stream.h"

#include <algorithm>

#include "installer/failure.h"

namespace ovsetup::installdata {
namespace {

[[noreturn]] void Raise(const std::string& what, const std::string& path, platform::WinError e) {
  throw installer::Failure(what + " " + path + ": " + platform::DescribeError(e));
}

}  // namespace

FileStream::FileStream(platform::Files& files, std::string_view path, Mode mode)
    : files_(files), path_(path) {
  const platform::WinError e =
      mode == Mode::kRead
          ? platform::OpenFile(files, path, platform::kGenericRead,
                               platform::kFileShareRead | platform::kFileShareWrite,
                               platform::kOpenExisting, &file_)
          : platform::OpenFile(files, path, platform::kGenericRead | platform::kGenericWrite, 0,
                               platform::kCreateNew, &file_);
  if (e != platform::kErrorSuccess) Raise("Cannot open", path_, e);
}

std::size_t FileStream::Read(void* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(count - done, 1u << 30));
    std::uint32_t read = 0;
    if (auto e = files_.Read(file_.get(), static_cast<char*>(buffer) + done, chunk, &read)) {
      Raise("Cannot read", path_, e);
    }
    if (read == 0) break;
    done += read;
  }
  position_ += done;
  return done;
}

void FileStream::Write(const void* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(count - done, 1u << 30));
    std::uint32_t written = 0;
    auto e = files_.Write(file_.get(), static_cast<const char*>(buffer) + done, chunk, &written);
    if (e == platform::kErrorSuccess && written == 0) e = platform::kErrorWriteFault;
    if (e != platform::kErrorSuccess) Raise("Cannot write", path_, e);
    done += written;
    position_ += written;
  }
}

void FileStream::Seek(std::uint64_t position) {
  std::uint64_t at = 0;
  if (auto e = files_.Seek(file_.get(), static_cast<std::int64_t>(position), platform::kFileBegin,
                           &at)) {
    Raise("Cannot seek in", path_, e);
  }
  position_ = at;
}

std::uint64_t FileStream::Size() const {
  std::uint64_t size = 0;
  if (auto e = files_.Size(file_.get(), &size)) Raise("Cannot size", path_, e);
  return size;
}

void FileStream::Flush() {
  if (auto e = files_.Flush(file_.get())) Raise("Cannot flush", path_, e);
}

void FileStream::Close() {
  if (!file_) return;
  if (auto e = file_.Close()) Raise("Cannot write", path_, e);
}

}  // namespace ovsetup::installdata
