// Files of the simulated machine: real files under the drives' folders,
// through POSIX calls, with Windows error numbers. Share modes are not
// enforced (Linux has no mandatory locks).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/host/host_platform.h"
#include "platform/host/paths.h"

namespace ovsetup::platform::host {
namespace fs = std::filesystem;

namespace {

WinError FromErrno(int error, const fs::path& path) {
  switch (error) {
    case ENOENT: {
      std::error_code ec;
      return fs::is_directory(path.parent_path(), ec) ? kErrorFileNotFound : kErrorPathNotFound;
    }
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EEXIST: return kErrorFileExists;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case EROFS: return kErrorWriteProtect;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case EBADF: return kErrorInvalidHandle;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EINVAL: return kErrorInvalidParameter;
    case EIO: return kErrorGenFailure;
    default: return kErrorGenFailure;
  }
}

bool IsDirectory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

void HostFiles::Reset() {
  for (const auto& [handle, fd] : open_) ::close(fd);
  open_.clear();
  searches_.clear();
}

WinError HostFiles::Resolve(std::string_view path, fs::path* real) {
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorNotReady;
  return ResolvePath(*m, path, real);
}

int HostFiles::Fd(FileHandle file) const {
  auto it = open_.find(file);
  return it == open_.end() ? -1 : it->second;
}

WinError HostFiles::Create(std::string_view path, std::uint32_t access, std::uint32_t,
                           std::uint32_t disposition, FileHandle* file) {
  fs::path real;
  if (WinError e = Resolve(path, &real)) return e;
  if (IsDirectory(real)) return kErrorAccessDenied;
  int flags = 0;
  const bool read = (access & kGenericRead) != 0, write = (access & kGenericWrite) != 0;
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    // A new file is made at the name itself: a link there (even one to
    // nothing) means the name is taken, as on Windows.
    case kCreateNew: flags |= O_CREAT | O_EXCL | O_NOFOLLOW; break;
    case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case kOpenExisting: break;
    case kOpenAlways: flags |= O_CREAT; break;
    case kTruncateExisting:
      if (!write) return kErrorInvalidParameter;
      flags |= O_TRUNC;
      break;
    default: return kErrorInvalidParameter;
  }
  if ((flags & (O_CREAT | O_TRUNC)) != 0 && !write) flags = (flags & ~O_ACCMODE) | O_RDWR;
  const int fd = ::open(real.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return FromErrno(errno, real);
  const FileHandle handle = next_++;
  open_.emplace(handle, fd);
  *file = handle;
  return kErrorSuccess;
}

WinError HostFiles::Read(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* read) {
  const int fd = Fd(file);
  if (fd < 0) return kErrorInvalidHandle;
  ssize_t n;
  do {
    n = ::read(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EBADF ? kErrorAccessDenied : FromErrno(errno, {});
  *read = static_cast<std::uint32_t>(n);
  return kErrorSuccess;
}

WinError HostFiles::Write(FileHandle file, const void* buffer, std::uint32_t count,
                          std::uint32_t* written) {
  const int fd = Fd(file);
  if (fd < 0) return kErrorInvalidHandle;
  std::uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *written = done;
      return errno == EBADF ? kErrorAccessDenied : FromErrno(errno, {});
    }
    done += static_cast<std::uint32_t>(n);
  }
  *written = done;
  return kErrorSuccess;
}

WinError HostFiles::Seek(FileHandle file, std::int64_t distance, std::uint32_t method,
                         std::uint64_t* position) {
  const int fd = Fd(file);
  if (fd < 0) return kErrorInvalidHandle;
  const int whence = method == kFileBegin ? SEEK_SET : method == kFileCurrent ? SEEK_CUR
                   : method == kFileEnd   ? SEEK_END : -1;
  if (whence < 0) return kErrorInvalidParameter;
  const off_t at = ::lseek(fd, static_cast<off_t>(distance), whence);
  if (at < 0) return kErrorNegativeSeek;
  if (position != nullptr) *position = static_cast<std::uint64_t>(at);
  return kErrorSuccess;
}

WinError HostFiles::Size(FileHandle file, std::uint64_t* size) {
  const int fd = Fd(file);
  if (fd < 0) return kErrorInvalidHandle;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return FromErrno(errno, {});
  *size = static_cast<std::uint64_t>(st.st_size);
  return kErrorSuccess;
}

WinError HostFiles::Flush(FileHandle file) {
  const int fd = Fd(file);
  if (fd < 0) return kErrorInvalidHandle;
  if (::fsync(fd) != 0 && errno != EINVAL) return FromErrno(errno, {});
  return kErrorSuccess;
}

WinError HostFiles::Close(FileHandle file) {
  auto it = open_.find(file);
  if (it == open_.end()) return kErrorInvalidHandle;
  ::close(it->second);
  open_.erase(it);
  return kErrorSuccess;
}

WinError HostFiles::Delete(std::string_view path) {
  fs::path real;
  if (WinError e = Resolve(path, &real)) return e;
  if (IsDirectory(real)) return kErrorAccessDenied;
  if (::unlink(real.c_str()) != 0) return FromErrno(errno, real);
  return kErrorSuccess;
}

WinError HostFiles::Move(std::string_view from, std::string_view to, std::uint32_t flags) {
  fs::path source, target;
  if (WinError e = Resolve(from, &source)) return e;
  if (WinError e = Resolve(to, &target)) return e;
  if (!Exists(source)) return FromErrno(ENOENT, source);
  if (Exists(target)) {
    if ((flags & kMoveFileReplaceExisting) == 0) return kErrorAlreadyExists;
    if (IsDirectory(target) || IsDirectory(source)) return kErrorAccessDenied;
  }
  if (::rename(source.c_str(), target.c_str()) != 0) return FromErrno(errno, target);
  if ((flags & kMoveFileWriteThrough) != 0) {
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return kErrorSuccess;
}

WinError HostFiles::Attributes(std::string_view path, std::uint32_t* attributes) {
  *attributes = kInvalidFileAttributes;
  fs::path real;
  if (WinError e = Resolve(path, &real)) return e;
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return FromErrno(errno, real);
  *attributes = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeNormal;
  if ((st.st_mode & S_IWUSR) == 0) *attributes |= kFileAttributeReadOnly;
  return kErrorSuccess;
}

WinError HostFiles::LastWriteTime(std::string_view path, FileTime* time) {
  fs::path real;
  if (WinError e = Resolve(path, &real)) return e;
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return FromErrno(errno, real);
  const std::int64_t seconds = st.st_mtim.tv_sec;
  const std::int64_t ticks = seconds * static_cast<std::int64_t>(kFileTimeTicksPerSecond) +
                             st.st_mtim.tv_nsec / 100;
  const std::int64_t since_1601 = ticks + static_cast<std::int64_t>(kFileTimeUnixEpoch);
  if (since_1601 < 0) return kErrorInvalidParameter;
  *time = static_cast<FileTime>(since_1601);
  return kErrorSuccess;
}

WinError HostFiles::TempPath(std::string* path) {
  // The machine's "temp_folder", else the Windows folder's Temp, as
  // GetTempPathA falls back to when TMP and TEMP are not set.
  std::string folder = "C:\\Windows\\Temp\\";
  if (Machine* m = owner_.CurrentMachine(); m != nullptr) {
    auto it = m->document.find("temp_folder");
    if (it != m->document.end() && it->is_string() && !it->get<std::string>().empty()) {
      if (!Utf8ToAnsi(it->get<std::string>(), m->ansi_code_page, &folder)) {
        return kErrorInvalidData;
      }
    }
  }
  if (folder.back() != '\\') folder += '\\';
  *path = std::move(folder);
  return kErrorSuccess;
}

WinError HostFiles::MakeDirectory(std::string_view path) {
  fs::path real;
  if (WinError e = Resolve(path, &real)) return e;
  if (::mkdir(real.c_str(), 0755) != 0) {
    return errno == EEXIST ? kErrorAlreadyExists : FromErrno(errno, real);
  }
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::host

namespace ovsetup::platform::host {

WinError HostFiles::FindFirstFileA(std::string_view, FindHandle*, FindData*) {
  return kErrorCallNotImplemented;
}
WinError HostFiles::FindNextFileA(FindHandle, FindData*) { return kErrorCallNotImplemented; }
WinError HostFiles::FindClose(FindHandle find) {
  return searches_.erase(find) != 0 ? kErrorSuccess : kErrorInvalidHandle;
}
WinError HostFiles::GetFullPathNameA(std::string_view, std::string*) {
  return kErrorCallNotImplemented;
}

}  // namespace ovsetup::platform::host
