// The version resource (VS_VERSIONINFO): its fixed file information, its
// string table and the rest of its blocks, read strictly from the
// resource's bytes and written back in the same layout; and the resource
// kit's view of a version resource, whose strings are set by key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installdata/unitResourceDetails.h"
#include "installer/failure.h"
#include "platform/locale.h"

namespace ovsetup::installdata {

// Bytes that are not a version resource, or one with a block that does not
// fit the one holding it.
class InvalidVersionInfo : public installer::Failure {
 public:
  InvalidVersionInfo() : installer::Failure("Invalid version info resource") {}
};

inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;
inline constexpr std::size_t kFixedFileInfoSize = 52;

struct VersionString {
  std::u16string key;
  std::u16string value;
  friend bool operator==(const VersionString&, const VersionString&) = default;
};

// One StringTable: its key is the language and code page as eight hex
// digits ("040904B0").
struct VersionStringTable {
  std::u16string key;
  std::vector<VersionString> strings;
};

class VersionInfoLayout {
 public:
  // Raises InvalidVersionInfo for anything but a whole VS_VERSIONINFO.
  // Every string table is kept, one per language and code page, as a
  // reader looks a string up by the language its translation names.
  [[nodiscard]] static VersionInfoLayout Parse(std::string_view data);
  // The resource's bytes: the fixed information, then the blocks in the
  // order they were read, each string file information holding its tables
  // in their order, every block's lengths and padding computed afresh.
  [[nodiscard]] std::string Build() const;

  // Sets the string of `key` in every string table, found without regard
  // to ASCII case; the key takes the spelling given. A table that lacks
  // the key gains it at its end; a resource without a table gains one for
  // the language and code page of its first translation (U.S. English,
  // Unicode without one).
  void SetString(std::u16string_view key, std::u16string_view value);

  // Every string table, in the order of the resource.
  [[nodiscard]] std::vector<VersionStringTable> Tables() const;
  // The first string table, or null when the resource has none.
  [[nodiscard]] const VersionStringTable* Table() const;
  // The 52 bytes of VS_FIXEDFILEINFO, or empty when the resource has none.
  [[nodiscard]] const std::string& FixedFileInfo() const { return fixed_; }

 private:
  struct Block {
    bool string_file_info = false;            // a StringFileInfo block: its tables
    std::vector<VersionStringTable> tables;
    std::string bytes;                        // any other block, as read
  };
  std::string fixed_;
  std::vector<Block> blocks_;
};

// The version resource of a module as the resource kit holds it; strings
// pass as 8-bit text in the system's ANSI code page.
class TVersionInfoResourceDetails : public TResourceDetails {
 public:
  TVersionInfoResourceDetails(platform::ResourceId type, platform::ResourceId name,
                              std::uint16_t language, std::string data)
      : TResourceDetails(std::move(type), std::move(name), language, std::move(data)) {}

  // Sets the string `key` to `value` (see VersionInfoLayout::SetString) and
  // rebuilds the resource's data. Raises InvalidVersionInfo for data that
  // is no version resource, an OSFailure for text the code page cannot
  // convert; the data is unchanged then.
  void SetKeyValue(platform::Locale& locale, std::string_view key, std::string_view value);
  // The string of `key` (without regard to case) in the first string table
  // that has it, or nullopt.
  [[nodiscard]] std::optional<std::string> KeyValue(platform::Locale& locale,
                                                    std::string_view key) const;
};

}  // namespace ovsetup::installdata
