// Files on the Win32 API. A FileHandle carries the HANDLE's bits.
#include <cstring>
#include <string>

#include <windows.h>

#include "platform/win32/win32_platform.h"

namespace ovsetup::platform::win32 {
namespace {

// Undoes the cast made in Create and FindFirstFileA; the FileHandle's bits are the HANDLE itself.
HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

WinError LastError() { return static_cast<WinError>(::GetLastError()); }

}  // namespace

// access, share and disposition go to CreateFileA unchanged, with no security attributes or
// template. On failure *file is left as it was.
WinError Win32Files::Create(std::string_view path, std::uint32_t access, std::uint32_t share,
                            std::uint32_t disposition, FileHandle* file) {
  const std::string name(path);
  HANDLE handle = ::CreateFileA(name.c_str(), access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *file = reinterpret_cast<FileHandle>(handle);
  return kErrorSuccess;
}

// A successful read may return fewer than count bytes; 0 with success means the end of the file.
// *read is set only on success.
WinError Win32Files::Read(FileHandle file, void* buffer, std::uint32_t count,
                          std::uint32_t* read) {
  DWORD done = 0;
  if (!::ReadFile(ToHandle(file), buffer, count, &done, nullptr)) return LastError();
  *read = done;
  return kErrorSuccess;
}

WinError Win32Files::Write(FileHandle file, const void* buffer, std::uint32_t count,
                           std::uint32_t* written) {
  DWORD done = 0;
  // *written is set even when the write fails, so a caller can see how much got through before the
  // error.
  const BOOL ok = ::WriteFile(ToHandle(file), buffer, count, &done, nullptr);
  *written = done;
  return ok ? kErrorSuccess : LastError();
}

// method is passed on as SetFilePointerEx's move method, and distance may be negative. position is
// optional, so a caller can seek without learning the new offset.
WinError Win32Files::Seek(FileHandle file, std::int64_t distance, std::uint32_t method,
                          std::uint64_t* position) {
  LARGE_INTEGER move;
  move.QuadPart = distance;
  LARGE_INTEGER at;
  at.QuadPart = 0;
  if (!::SetFilePointerEx(ToHandle(file), move, &at, method)) return LastError();
  if (position != nullptr) *position = static_cast<std::uint64_t>(at.QuadPart);
  return kErrorSuccess;
}

WinError Win32Files::Size(FileHandle file, std::uint64_t* size) {
  LARGE_INTEGER value;
  if (!::GetFileSizeEx(ToHandle(file), &value)) return LastError();
  *size = static_cast<std::uint64_t>(value.QuadPart);
  return kErrorSuccess;
}

WinError Win32Files::Flush(FileHandle file) {
  return ::FlushFileBuffers(ToHandle(file)) ? kErrorSuccess : LastError();
}

WinError Win32Files::Close(FileHandle file) {
  return ::CloseHandle(ToHandle(file)) ? kErrorSuccess : LastError();
}

WinError Win32Files::Delete(std::string_view path) {
  const std::string name(path);
  return ::DeleteFileA(name.c_str()) ? kErrorSuccess : LastError();
}

WinError Win32Files::Move(std::string_view from, std::string_view to, std::uint32_t flags) {
  const std::string source(from), target(to);
  return ::MoveFileExA(source.c_str(), target.c_str(), flags) ? kErrorSuccess : LastError();
}

// On failure *attributes holds INVALID_FILE_ATTRIBUTES as well as the error being returned.
WinError Win32Files::Attributes(std::string_view path, std::uint32_t* attributes) {
  const std::string name(path);
  const DWORD value = ::GetFileAttributesA(name.c_str());
  *attributes = value;
  return value == INVALID_FILE_ATTRIBUTES ? LastError() : kErrorSuccess;
}

// The time comes from a directory search, so the file itself is never opened; the search handle is
// closed before the result is built.
WinError Win32Files::LastWriteTime(std::string_view path, FileTime* time) {
  const std::string name(path);
  WIN32_FIND_DATAA found{};
  HANDLE search = ::FindFirstFileA(name.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return LastError();
  ::FindClose(search);
  *time = (static_cast<FileTime>(found.ftLastWriteTime.dwHighDateTime) << 32) |
          found.ftLastWriteTime.dwLowDateTime;
  return kErrorSuccess;
}

WinError Win32Files::SetLastWriteTime(FileHandle file, FileTime time) {
  FILETIME written{};
  // This splits FileTime back into the two FILETIME halves that LastWriteTime joins. For example,
  // 0x0000000100000002 gives a low half of 2 and a high half of 1.
  written.dwLowDateTime = static_cast<DWORD>(time & 0xFFFFFFFFu);
  written.dwHighDateTime = static_cast<DWORD>(time >> 32);
  // The creation and access times are passed as null, so SetFileTime leaves them unchanged.
  return ::SetFileTime(ToHandle(file), nullptr, nullptr, &written) ? kErrorSuccess : LastError();
}

WinError Win32Files::TempPath(std::string* path) {
  char buffer[MAX_PATH + 1];
  // If the path fits, the length returned leaves out the NUL; if not, it is the size needed with
  // the NUL counted. That makes any length above the buffer's size a failure.
  const DWORD length = ::GetTempPathA(sizeof buffer, buffer);
  if (length == 0) return LastError();
  if (length > sizeof buffer) return kErrorInsufficientBuffer;
  path->assign(buffer, length);
  return kErrorSuccess;
}

WinError Win32Files::MakeDirectory(std::string_view path) {
  const std::string name(path);
  return ::CreateDirectoryA(name.c_str(), nullptr) ? kErrorSuccess : LastError();
}

}  // namespace ovsetup::platform::win32

namespace ovsetup::platform::win32 {

namespace {

void Copy(const WIN32_FIND_DATAA& raw, FindData* data) {
  data->dwFileAttributes = raw.dwFileAttributes;
  data->ftLastWriteTime = (static_cast<FileTime>(raw.ftLastWriteTime.dwHighDateTime) << 32) |
                          raw.ftLastWriteTime.dwLowDateTime;
  data->nFileSize = (static_cast<std::uint64_t>(raw.nFileSizeHigh) << 32) | raw.nFileSizeLow;
  // strnlen is bounded by the array's size, so a name that fills the array with no NUL stops at
  // its end.
  data->cFileName.assign(raw.cFileName, ::strnlen(raw.cFileName, sizeof raw.cFileName));
  data->cAlternateFileName.assign(raw.cAlternateFileName,
                                  ::strnlen(raw.cAlternateFileName, sizeof raw.cAlternateFileName));
}

}  // namespace

// On any failure *find and *data are left untouched.
WinError Win32Files::FindFirstFileA(std::string_view pattern, FindHandle* find, FindData* data) {
  if (find == nullptr || data == nullptr) return kErrorInvalidParameter;
  // The call would stop at a NUL and search for another name.
  if (pattern.find('\0') != std::string_view::npos) return kErrorInvalidName;
  const std::string text(pattern);
  WIN32_FIND_DATAA found;
  std::memset(&found, 0, sizeof found);
  HANDLE search = ::FindFirstFileA(text.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return LastError();
  Copy(found, data);
  *find = reinterpret_cast<FindHandle>(search);
  return kErrorSuccess;
}

// The end of the listing arrives as the error ::FindNextFileA reports, not as a separate result.
WinError Win32Files::FindNextFileA(FindHandle find, FindData* data) {
  if (data == nullptr) return kErrorInvalidParameter;
  WIN32_FIND_DATAA found;
  std::memset(&found, 0, sizeof found);
  if (!::FindNextFileA(ToHandle(find), &found)) return LastError();
  Copy(found, data);
  return kErrorSuccess;
}

WinError Win32Files::FindClose(FindHandle find) {
  return ::FindClose(ToHandle(find)) ? kErrorSuccess : LastError();
}

WinError Win32Files::GetFullPathNameA(std::string_view path, std::string* full) {
  if (full == nullptr) return kErrorInvalidParameter;
  if (path.find('\0') != std::string_view::npos) return kErrorInvalidName;
  const std::string text(path);
  // The first try fits most paths without a second call.
  std::string buffer(MAX_PATH, '\0');
  // The answer is the size needed when it does not fit; the current folder
  // may change between two calls, so as long as it grows, ask again.
  for (;;) {
    const DWORD length = ::GetFullPathNameA(text.c_str(), static_cast<DWORD>(buffer.size()),
                                            buffer.data(), nullptr);
    if (length == 0) return LastError();
    // A length below the buffer's size means the path fit, and the length excludes the NUL. For
    // example, with 260 chars and a 300-char result, the first call returns 301; the buffer grows
    // to 301, and the second call returns 300, which fits.
    if (length < buffer.size()) {
      buffer.resize(length);
      *full = std::move(buffer);
      return kErrorSuccess;
    }
    // The buffer grows to exactly the size last reported, NUL included, before the next try.
    buffer.assign(length, '\0');
  }
}

}  // namespace ovsetup::platform::win32
