/*
 * Maps a request path to an open regular file below one root folder. IsPlainRequestPath screens
 * the text first. FileFolder::Open then joins it to the canonical root, resolves links with
 * realpath, checks that the result still lies below the root, and opens it without following
 * links. The descriptor, size and mtime go into an OpenFile, which closes the descriptor when it
 * is replaced or destroyed.
 */
#include "outside/service/file_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

namespace ovsetup::service {

// Example: "/a/b.txt" passes, while "/", "/a//b", "/a/" (its last segment is empty) and "/a/../b"
// fail. Bytes from 0x80 up are allowed.
bool IsPlainRequestPath(std::string_view path) {
  if (path.size() < 2 || path.front() != '/') return false;
  std::string_view rest = path.substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f || c == '\\') return false;
    }
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

// The descriptor held here is closed before the other's is taken. The other is left at -1, so its
// destructor closes nothing.
OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    mtime_ = other.mtime_;
    other.fd_ = -1;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

// std::filesystem::canonical throws for a missing root. The trim leaves "/" as it is, so root_
// ends in '/' only when it is the filesystem root.
FileFolder::FileFolder(const std::filesystem::path& root)
    : root_(std::filesystem::canonical(root).string()) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

FileLookup FileFolder::Open(std::string_view request_path, OpenFile& file) const {
  if (!IsPlainRequestPath(request_path)) return FileLookup::kRefused;
  const std::string joined = root_ + std::string(request_path);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(joined.c_str(), nullptr),
                                                        &std::free);
  // realpath fails with ENOENT or ENOTDIR when a part is missing or is not a folder. Any other
  // failure, such as a link loop or no permission, is refused.
  if (!resolved) {
    return errno == ENOENT || errno == ENOTDIR ? FileLookup::kNotFound : FileLookup::kRefused;
  }
  const std::string real = resolved.get();
  // The trailing '/' keeps a sibling such as "/srv/files2/a" from matching root "/srv/files". The
  // strict length check refuses the root folder itself.
  const std::string prefix = root_ == "/" ? root_ : root_ + "/";
  if (real.size() <= prefix.size() || real.compare(0, prefix.size(), prefix) != 0) {
    return FileLookup::kRefused;
  }
  // The resolved path has no links left; one put in its place since is not
  // followed. Non-blocking, so a FIFO planted in the folder cannot hang a
  // worker (it is refused below as not a regular file).
  const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? FileLookup::kNotFound : FileLookup::kRefused;
  struct stat st {};
  // A folder or device that exists is reported as not found, not as refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return FileLookup::kNotFound;
  }
  file = OpenFile(fd, static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtime));
  return FileLookup::kFound;
}

}  // namespace ovsetup::service
