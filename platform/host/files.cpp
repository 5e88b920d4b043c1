// Files of the simulated machine: real files under the drives' folders,
// through POSIX calls, with Windows error numbers. Share modes are not
// enforced (Linux has no mandatory locks).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <vector>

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

WinError HostFiles::SetLastWriteTime(FileHandle file, FileTime time) {
  const int fd = Fd(file);
  if (fd < 0) return kErrorInvalidHandle;
  const std::int64_t since_1970 =
      static_cast<std::int64_t>(time) - static_cast<std::int64_t>(kFileTimeUnixEpoch);
  const std::int64_t per_second = static_cast<std::int64_t>(kFileTimeTicksPerSecond);
  // Floor division, so that times before 1970 keep a nanosecond part in range.
  std::int64_t seconds = since_1970 / per_second;
  std::int64_t rest = since_1970 % per_second;
  if (rest < 0) {
    rest += per_second;
    --seconds;
  }
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(rest * 100);
  if (::futimens(fd, times) != 0) return FromErrno(errno, {});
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

// Searches and full paths.
//
// A search lists the entries of one folder whose long or short name
// matches the pattern's last component by the rules of Windows: "*" any
// run of characters, "?" one character (or none at the end of the name or
// before a dot), "*.*" every name, "*." the names without a dot, ".*" and
// ".?" after a name also the name without an extension; letters match
// without regard to case. A folder other than a drive's root lists "." and
// ".." as well, as Windows does. Entries come in the order of their names.
//
// Full paths are made against the machine's current folder, the machine
// file's "current_folder"; a machine without one has the temporary folder:
// an installer runs from the copy it unpacked there.
namespace ovsetup::platform::host {
namespace {

// The pattern's characters after the Windows conversions of "?", "*" and
// "." next to wildcards.
enum class Token : char { kChar, kStar, kDosStar, kDosQm, kDosDot };
struct PatternChar {
  Token token;
  char c;
};

std::vector<PatternChar> CompilePattern(std::string_view pattern) {
  std::vector<PatternChar> out;
  if (pattern == "*.*") pattern = "*";
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (c == '?') {
      out.push_back({Token::kDosQm, c});
    } else if (c == '*') {
      out.push_back({next == '.' ? Token::kDosStar : Token::kStar, c});
    } else if (c == '.' && (next == '?' || next == '*' || next == '\0')) {
      out.push_back({Token::kDosDot, c});
    } else {
      out.push_back({Token::kChar, c});
    }
  }
  return out;
}

char Fold(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Whether `name` matches the compiled pattern: a table of which pattern
// position can be at which name position, so no pattern takes more than
// their product of steps.
bool Matches(const std::vector<PatternChar>& pattern, std::string_view name) {
  const std::size_t n = name.size(), m = pattern.size();
  const std::size_t last_dot = name.rfind('.');
  // at[j][i]: pattern position i reached with j characters of the name used.
  std::vector<std::vector<bool>> at(n + 1, std::vector<bool>(m + 1, false));
  at[0][0] = true;
  for (std::size_t j = 0; j <= n; ++j) {
    for (std::size_t i = 0; i <= m; ++i) {
      if (!at[j][i] || i == m) continue;
      const PatternChar& p = pattern[i];
      const bool more = j < n;
      switch (p.token) {
        case Token::kChar:
          if (more && Fold(name[j]) == Fold(p.c)) at[j + 1][i + 1] = true;
          break;
        case Token::kStar:
          at[j][i + 1] = true;
          if (more) at[j + 1][i] = true;
          break;
        case Token::kDosStar:
          // Any run that does not take the name's last dot.
          at[j][i + 1] = true;
          if (more && !(name[j] == '.' && j == last_dot)) at[j + 1][i] = true;
          break;
        case Token::kDosQm:
          if (more && name[j] != '.') {
            at[j + 1][i + 1] = true;
          } else {
            at[j][i + 1] = true;
          }
          break;
        case Token::kDosDot:
          if (more && name[j] == '.') at[j + 1][i + 1] = true;
          if (!more) at[j][i + 1] = true;
          break;
      }
    }
  }
  return at[n][m];
}

bool HasWildcards(std::string_view name) { return name.find_first_of("*?") != name.npos; }

FindData EntryData(const fs::path& real, std::string name, std::string short_name) {
  FindData data;
  struct stat st {};
  if (::stat(real.c_str(), &st) == 0) {
    data.dwFileAttributes = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeNormal;
    if ((st.st_mode & S_IWUSR) == 0) data.dwFileAttributes |= kFileAttributeReadOnly;
    if (!S_ISDIR(st.st_mode)) data.nFileSize = static_cast<std::uint64_t>(st.st_size);
    const std::int64_t ticks =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) *
            static_cast<std::int64_t>(kFileTimeTicksPerSecond) +
        st.st_mtim.tv_nsec / 100 + static_cast<std::int64_t>(kFileTimeUnixEpoch);
    data.ftLastWriteTime = ticks < 0 ? 0 : static_cast<FileTime>(ticks);
  }
  data.cFileName = std::move(name);
  data.cAlternateFileName = std::move(short_name);
  return data;
}

bool IsDriveLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// "C:\a\.\b\..\c" as "C:\a\c": the components after `root` without "."
// and "..", trailing dots and blanks taken off each, a trailing backslash
// kept.
std::string Normalise(std::string root, std::string_view rest) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('\\', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string part(rest.substr(start, end - start));
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != ".") {
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
      if (!part.empty()) parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string out = std::move(root);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += parts[i];
  }
  // A name that ended in a separator keeps it; "." or ".." at the end does
  // not.
  const bool trailing = !rest.empty() && rest.back() == '\\';
  if (trailing && !parts.empty()) out += '\\';
  return out;
}

}  // namespace

WinError HostFiles::FindFirstFileA(std::string_view pattern, FindHandle* find, FindData* data) {
  if (find == nullptr || data == nullptr) return kErrorInvalidParameter;
  // The last component is taken as given: a trailing dot in it is part of
  // the pattern ("*." asks for names without one).
  std::string text(pattern.substr(0, pattern.find('\0')));
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  std::size_t split = text.rfind('\\');
  if (split == std::string::npos && text.size() >= 2 && text[1] == ':') split = 1;
  const std::string last = split == std::string::npos ? text : text.substr(split + 1);
  // A folder's name with its backslash, or a drive's root, names nothing to
  // list.
  if (last.empty()) return kErrorFileNotFound;
  std::string folder;
  if (WinError e = GetFullPathNameA(split == std::string::npos ? "." : text.substr(0, split + 1),
                                    &folder)) {
    return e;
  }
  if (folder.back() != '\\') folder += '\\';
  const std::string full = folder + last;
  fs::path real_folder;
  if (WinError e = Resolve(folder, &real_folder)) return e;
  if (!IsDirectory(real_folder)) return kErrorPathNotFound;

  std::vector<FindData> found;
  const std::map<std::string, std::string> short_names = ShortNames(real_folder);
  auto short_of = [&](const std::string& name) {
    auto it = short_names.find(name);
    return it == short_names.end() ? std::string() : it->second;
  };
  if (!HasWildcards(last)) {
    std::string named;
    if (WinError e = GetFullPathNameA(full, &named)) return e;
    fs::path real;
    if (WinError e = Resolve(named, &real)) return e;
    if (named.size() <= 3 || !Exists(real)) return kErrorFileNotFound;
    // The folder may differ from the pattern's when the name held "..".
    const std::string name = real.filename().string();
    const std::map<std::string, std::string> beside = ShortNames(real.parent_path());
    auto own = beside.find(name);
    found.push_back(EntryData(real, name, own == beside.end() ? "" : own->second));
  } else {
    const std::vector<PatternChar> compiled = CompilePattern(last);
    const bool root = folder.size() == 3 && folder[1] == ':';
    if (!root) {
      for (const char* dots : {".", ".."}) {
        if (Matches(compiled, dots)) found.push_back(EntryData(real_folder, dots, ""));
      }
    }
    std::vector<std::pair<std::string, FindData>> entries;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(real_folder, ec)) {
      const std::string name = entry.path().filename().string();
      const std::string short_name = short_of(name);
      if (Matches(compiled, name) || (!short_name.empty() && Matches(compiled, short_name))) {
        std::string key = name;
        for (char& c : key) c = Fold(c);
        entries.emplace_back(std::move(key), EntryData(entry.path(), name, short_name));
      }
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, entry] : entries) found.push_back(std::move(entry));
  }
  if (found.empty()) return kErrorFileNotFound;
  *data = std::move(found.front());
  found.erase(found.begin());
  std::reverse(found.begin(), found.end());  // taken from the back
  const FindHandle handle = next_search_++;
  searches_[handle] = std::move(found);
  *find = handle;
  return kErrorSuccess;
}

WinError HostFiles::FindNextFileA(FindHandle find, FindData* data) {
  auto it = searches_.find(find);
  if (it == searches_.end()) return kErrorInvalidHandle;
  if (data == nullptr) return kErrorInvalidParameter;
  if (it->second.empty()) return kErrorNoMoreFiles;
  *data = std::move(it->second.back());
  it->second.pop_back();
  return kErrorSuccess;
}

WinError HostFiles::FindClose(FindHandle find) {
  return searches_.erase(find) != 0 ? kErrorSuccess : kErrorInvalidHandle;
}

WinError HostFiles::GetFullPathNameA(std::string_view path, std::string* full) {
  if (full == nullptr) return kErrorInvalidParameter;
  // The name ends at a NUL, as the C string it is on Windows.
  path = path.substr(0, path.find('\0'));
  if (path.empty()) return kErrorInvalidName;
  if (path.size() > 260) return kErrorFilenameExcedRange;
  std::string text(path);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  // Device and verbatim paths are taken as they are.
  if (text.rfind("\\\\?\\", 0) == 0 || text.rfind("\\\\.\\", 0) == 0) {
    *full = std::move(text);
    return kErrorSuccess;
  }
  if (text.rfind("\\\\", 0) == 0) {
    // \\server\share stays the root of a UNC path.
    std::size_t end = text.find('\\', 2);
    if (end != std::string::npos) end = text.find('\\', end + 1);
    if (end == std::string::npos) {
      *full = std::move(text);
      return kErrorSuccess;
    }
    *full = Normalise(text.substr(0, end + 1), std::string_view(text).substr(end + 1));
    return kErrorSuccess;
  }
  if (text.size() >= 3 && IsDriveLetter(text[0]) && text[1] == ':' && text[2] == '\\') {
    *full = Normalise(text.substr(0, 3), std::string_view(text).substr(3));
    return kErrorSuccess;
  }

  // What remains is relative to the current folder, or to its drive.
  std::string current;
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorNotReady;
  if (auto it = m->document.find("current_folder"); it != m->document.end()) {
    if (!it->is_string() || !Utf8ToAnsi(it->get<std::string>(), m->ansi_code_page, &current)) {
      return kErrorInvalidData;
    }
  } else if (WinError e = TempPath(&current)) {
    return e;
  }
  for (char& c : current) {
    if (c == '/') c = '\\';
  }
  if (current.size() < 3 || !IsDriveLetter(current[0]) || current[1] != ':' ||
      current[2] != '\\') {
    return kErrorInvalidData;
  }
  if (current.back() != '\\') current += '\\';
  std::string combined;
  if (text[0] == '\\') {
    combined = current.substr(0, 2) + text;  // the root of the current drive
  } else if (text.size() >= 2 && IsDriveLetter(text[0]) && text[1] == ':') {
    // "D:x": in the current folder when it is on D, else from D's root.
    const bool same_drive = Fold(text[0]) == Fold(current[0]);
    combined = (same_drive ? current : text.substr(0, 2) + "\\") + text.substr(2);
  } else {
    combined = current + text;
  }
  *full = Normalise(combined.substr(0, 3), std::string_view(combined).substr(3));
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::host
