// The version strings of an executable file rewritten in place, its
// modification time kept.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace ovsetup::installdata {

class TOVResourceEditor {
 public:
  TOVResourceEditor() = delete;

  // Sets "FileDescription", "ProductName", "LegalCopyright" and
  // "CompanyName" of the file's first version resource to the values given
  // (8-bit text in the ANSI code page; an empty one leaves its key as it
  // is), writes the file's resources back and restores its last write
  // time. A file without a version resource is left alone. Never raises:
  // a failure is one debug line, and the file keeps its old resources.
  static void UpdateVerInfo(platform::Platform& os, std::string_view file_name,
                            std::string_view file_description, std::string_view company_name,
                            std::string_view legal_copyright, std::string_view product_name);
};

}  // namespace ovsetup::installdata
