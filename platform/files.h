// Files. Each member is the Windows call named in its comment (the names
// differ only so that <windows.h> macros cannot rename them). Paths keep
// their Windows form ("C:\Program Files\x"); results are Windows error
// numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/win_error.h"

namespace ovsetup::platform {

using FileHandle = std::uintptr_t;

inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;

inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kFileShareWrite = 0x2;
inline constexpr std::uint32_t kFileShareDelete = 0x4;

inline constexpr std::uint32_t kCreateNew = 1;
inline constexpr std::uint32_t kCreateAlways = 2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kOpenAlways = 4;
inline constexpr std::uint32_t kTruncateExisting = 5;

inline constexpr std::uint32_t kMoveFileReplaceExisting = 0x1;
inline constexpr std::uint32_t kMoveFileWriteThrough = 0x8;

inline constexpr std::uint32_t kFileAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

inline constexpr std::uint32_t kFileBegin = 0;
inline constexpr std::uint32_t kFileCurrent = 1;
inline constexpr std::uint32_t kFileEnd = 2;

using FindHandle = std::uintptr_t;

// WIN32_FIND_DATAA: the members a search reads.
struct FindData {
  std::uint32_t dwFileAttributes = 0;
  FileTime ftLastWriteTime = 0;
  std::uint64_t nFileSize = 0;
  std::string cFileName;           // the entry's name as the folder holds it
  std::string cAlternateFileName;  // its short (8.3) name, or empty
};

class Files {
 public:
  virtual ~Files() = default;

  // CreateFileA. *file is set only on success.
  [[nodiscard]] virtual WinError Create(std::string_view path, std::uint32_t access,
                                            std::uint32_t share, std::uint32_t disposition,
                                            FileHandle* file) = 0;
  // ReadFile: *read is 0 at the end of the file.
  [[nodiscard]] virtual WinError Read(FileHandle file, void* buffer, std::uint32_t count,
                                          std::uint32_t* read) = 0;
  // WriteFile.
  [[nodiscard]] virtual WinError Write(FileHandle file, const void* buffer,
                                           std::uint32_t count, std::uint32_t* written) = 0;
  // SetFilePointerEx.
  [[nodiscard]] virtual WinError Seek(FileHandle file, std::int64_t distance,
                                                std::uint32_t method,
                                                std::uint64_t* position) = 0;
  // GetFileSizeEx.
  [[nodiscard]] virtual WinError Size(FileHandle file, std::uint64_t* size) = 0;
  // FlushFileBuffers.
  [[nodiscard]] virtual WinError Flush(FileHandle file) = 0;
  // CloseHandle.
  virtual WinError Close(FileHandle file) = 0;

  // DeleteFileA.
  [[nodiscard]] virtual WinError Delete(std::string_view path) = 0;
  // MoveFileExA.
  [[nodiscard]] virtual WinError Move(std::string_view from, std::string_view to,
                                          std::uint32_t flags) = 0;
  // GetFileAttributesA: kInvalidFileAttributes and the error when the path
  // does not exist.
  [[nodiscard]] virtual WinError Attributes(std::string_view path,
                                                   std::uint32_t* attributes) = 0;
  // CreateDirectoryA (no security attributes).
  [[nodiscard]] virtual WinError MakeDirectory(std::string_view path) = 0;
  // The last write time of the file or folder at `path`, in UTC, as
  // FindFirstFileA reports it.
  [[nodiscard]] virtual WinError LastWriteTime(std::string_view path, FileTime* time) = 0;
  // SetFileTime with the last write time alone (creation and access times
  // kept), on a file opened for writing.
  [[nodiscard]] virtual WinError SetLastWriteTime(FileHandle file, FileTime time) = 0;
  // GetTempPathA: the temporary folder, ending in a backslash.
  [[nodiscard]] virtual WinError TempPath(std::string* path) = 0;

  // FindFirstFileA: the first entry matching `pattern` (its last component
  // may hold the wildcards * and ?). kErrorFileNotFound when there is none,
  // kErrorPathNotFound when the folder is missing. *find (closed with
  // FindClose) and *data set only on success.
  [[nodiscard]] virtual WinError FindFirstFileA(std::string_view pattern, FindHandle* find,
                                               FindData* data) = 0;
  // FindNextFileA: kErrorNoMoreFiles after the last.
  [[nodiscard]] virtual WinError FindNextFileA(FindHandle find, FindData* data) = 0;
  virtual WinError FindClose(FindHandle find) = 0;
  // GetFullPathNameA: `path` made absolute against the current folder,
  // "." and ".." taken out, without looking at the disk.
  [[nodiscard]] virtual WinError GetFullPathNameA(std::string_view path, std::string* full) = 0;
};

// Owns an open file and closes it when it goes out of scope.
class UniqueFile {
 public:
  UniqueFile() = default;
  UniqueFile(Files& files, FileHandle file) : files_(&files), file_(file) {}
  UniqueFile(const UniqueFile&) = delete;
  UniqueFile& operator=(const UniqueFile&) = delete;
  UniqueFile(UniqueFile&& o) noexcept : files_(o.files_), file_(o.file_) { o.files_ = nullptr; }
  UniqueFile& operator=(UniqueFile&& o) noexcept {
    if (this != &o) {
      reset();
      files_ = o.files_;
      file_ = o.file_;
      o.files_ = nullptr;
    }
    return *this;
  }
  ~UniqueFile() { reset(); }
  void reset() {
    if (files_ != nullptr) (void)files_->Close(file_);
    files_ = nullptr;
  }
  // Closes the file now, with the answer of CloseHandle: the last chance to
  // hear of a write that did not make it. The file counts as closed either
  // way.
  [[nodiscard]] WinError Close() {
    if (files_ == nullptr) return kErrorInvalidHandle;
    Files* files = files_;
    files_ = nullptr;
    return files->Close(file_);
  }
  [[nodiscard]] FileHandle get() const { return file_; }
  explicit operator bool() const { return files_ != nullptr; }

 private:
  Files* files_ = nullptr;
  FileHandle file_ = 0;
};

// Opens or creates `path` with an owning handle.
[[nodiscard]] WinError OpenFile(Files& files, std::string_view path, std::uint32_t access,
                                std::uint32_t share, std::uint32_t disposition, UniqueFile* file);

// Reads a whole file.
[[nodiscard]] WinError ReadWholeFile(Files& files, std::string_view path, std::string* content);
// Writes a whole file through a new file beside it and a replacing move, so
// that the old file stays whole until the new one is complete. The new file,
// `path` + ".new", is made afresh: whatever was left at that name is removed
// first and the file is then created only if the name is free, so a link
// planted there is never written through and never becomes the file. The
// new file is flushed before the move, and the move writes through. On
// failure `path` is as it was and the new file is gone; a folder at the
// temporary name fails the write.
[[nodiscard]] WinError ReplaceWholeFile(Files& files, std::string_view path,
                                        std::string_view content);
// Whether `path` names an existing file (not a folder).
[[nodiscard]] bool FileExists(Files& files, std::string_view path);

}  // namespace ovsetup::platform
