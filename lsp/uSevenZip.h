// The 7z archive component: extraction of 7z archives, with or without a
// password, through the 7-Zip library loaded at run time as "7za-ov.dll"
// and driven through its COM-style interfaces (seven_zip_abi.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "installer/failure.h"
#include "platform/platform.h"

namespace ovsetup::lsp {

inline constexpr char kSevenZipLibraryName[] = "7za-ov.dll";

// Extract options.
inline constexpr std::uint32_t kSevenZipOverwriteFiles = 0x1;

// A failure of the component.
class ESevenZipFailure : public installer::Failure {
 public:
  using installer::Failure::Failure;
};

// The result of one extraction.
struct SevenZipResult {
  // The archive's items written out (files and folders).
  std::uint32_t extracted = 0;
  // Items that failed (wrong password, damaged data, a CRC error, a file
  // that could not be written) or were refused (a name that leaves the
  // base folder, a link); none of them leaves a file behind, and a file
  // that was at its place stays as it was.
  std::uint32_t failed = 0;
  std::uint32_t refused = 0;
  // Files left alone because they exist and overwriting is off.
  std::uint32_t kept = 0;
};

// Whether an archive entry's name may be written below a base folder. An
// accepted name is relative, made of plain Windows names joined by one
// backslash each ("a\\b.txt": "." parts and repeated separators dropped),
// and can never resolve outside the base: no ".." part, no root, no drive or
// stream (":"), no characters Windows does not allow in names, no device
// name, no part of dots and blanks alone, no more than kMaxEntryName units
// (the longest path Windows has). Both "/" and "\\" separate parts.
inline constexpr std::size_t kMaxEntryName = 32767;
struct EntryNameCheck {
  bool accepted = false;
  std::u16string relative;  // when accepted
  const char* reason = "";  // when refused: what is wrong with it
};
[[nodiscard]] EntryNameCheck CheckEntryName(std::u16string_view name);

// The loaded library and its entries (uSevenZip.cpp).
struct SevenZipLibrary;

class TSevenZip {
 public:
  // Loads the library; raises ESevenZipFailure with
  // "Could not load CreateObject function from 7za-ov.dll\r\nPerhaps
  // 7za-ov.dll not found" when it or its CreateObject entry is missing.
  explicit TSevenZip(platform::Platform& os);
  ~TSevenZip();
  TSevenZip(const TSevenZip&) = delete;
  TSevenZip& operator=(const TSevenZip&) = delete;

  void SetSZFileName(std::string archive) { archive_ = std::move(archive); }
  void SetExtrBaseDir(std::string dir) { base_dir_ = std::move(dir); }
  void AddExtractOptions(std::uint32_t options) { options_ |= options; }
  void ClearFiles() { files_.clear(); }
  void SetPassword(std::u16string password) { password_ = std::move(password); }

  // Extracts the selected files (all when none is selected) into the base
  // folder, keeping the archive's paths; `test` only checks them. Every
  // refusal and failure of an item goes to the debug output and is counted;
  // raises ESevenZipFailure when the archive cannot be read at all (a file
  // that cannot be opened, no 7z archive, a wrong password for encrypted
  // headers, a failure of the library).
  SevenZipResult Extract(bool test = false);

 private:
  platform::Platform& os_;
  std::string archive_;
  std::string base_dir_;
  std::uint32_t options_ = 0;
  std::vector<std::string> files_;
  std::u16string password_;
  SevenZipLibrary* library_ = nullptr;
};

}  // namespace ovsetup::lsp
