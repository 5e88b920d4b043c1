// The version resource of a file (version.dll): GetFileVersionInfoSizeA,
// GetFileVersionInfoA and VerQueryValueA.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win_error.h"

namespace ovsetup::platform {

class FileVersions {
 public:
  virtual ~FileVersions() = default;

  // GetFileVersionInfoSizeA: the size of the block GetFileVersionInfoA
  // fills, or 0 with *error (kErrorResourceTypeNotFound for a file without
  // a version resource, kErrorFileNotFound, kErrorBadExeFormat...).
  [[nodiscard]] virtual std::uint32_t GetFileVersionInfoSizeA(std::string_view path,
                                                              WinError* error) = 0;
  // GetFileVersionInfoA: the block into data[0..size); a smaller size gets
  // the block cut short, as on Windows.
  [[nodiscard]] virtual WinError GetFileVersionInfoA(std::string_view path, std::uint32_t size,
                                                     void* data) = 0;
  // VerQueryValueA on such a block: "\\" (the fixed file information),
  // "\\VarFileInfo\\Translation" (the array of language and code-page
  // pairs, each a 32-bit value) or "\\StringFileInfo\\LLLLCCCC\\Name" (an
  // ANSI string, NUL included in *length). *value points into the block;
  // the block may be written to, as Windows writes the ANSI copies of the
  // strings into it. False when the value is not there.
  [[nodiscard]] virtual bool VerQueryValueA(void* block, std::string_view sub_block,
                                            const void** value, std::uint32_t* length) = 0;
};

}  // namespace ovsetup::platform
