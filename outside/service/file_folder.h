// The download folder: request paths resolved inside it and nowhere else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace ovsetup::service {

// True for "/" followed by one or more segments separated by single '/',
// none empty, "." or "..", none holding a backslash or a control byte. Such
// a path names something below the folder before links are followed.
bool IsPlainRequestPath(std::string_view path);

// An open regular file; closes itself.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(int fd, std::uint64_t size, std::int64_t mtime) : fd_(fd), size_(size), mtime_(mtime) {}
  OpenFile(OpenFile&& other) noexcept { *this = std::move(other); }
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  std::int64_t mtime() const { return mtime_; }  // seconds since 1970, UTC

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::int64_t mtime_ = 0;
};

enum class FileLookup { kFound, kNotFound, kRefused };

class FileFolder {
 public:
  // `root` must be an existing folder; it is resolved once, here.
  explicit FileFolder(const std::filesystem::path& root);

  // kRefused for a path that is not plain or that resolves, through links,
  // outside the folder; kNotFound for what is missing or not a regular file.
  FileLookup Open(std::string_view request_path, OpenFile& file) const;

 private:
  std::string root_;  // canonical, without a trailing '/'
};

}  // namespace ovsetup::service
