// One resource of a module file held in memory: its type, name, language
// and bytes, as the resource kit reads them from a file and writes them
// back.
#pragma once

#include <cstdint>
#include <string>

#include "platform/resource_files.h"

namespace ovsetup::installdata {

class TResourceDetails {
 public:
  TResourceDetails(platform::ResourceId type, platform::ResourceId name, std::uint16_t language,
                   std::string data)
      : type_(std::move(type)), name_(std::move(name)), language_(language),
        data_(std::move(data)) {}
  virtual ~TResourceDetails() = default;
  TResourceDetails(const TResourceDetails&) = delete;
  TResourceDetails& operator=(const TResourceDetails&) = delete;

  [[nodiscard]] const platform::ResourceId& ResourceType() const { return type_; }
  [[nodiscard]] const platform::ResourceId& ResourceName() const { return name_; }
  [[nodiscard]] std::uint16_t ResourceLanguage() const { return language_; }
  // The type as text: a numbered type as its decimal number ("16" for the
  // version resource), a named one by its name.
  [[nodiscard]] std::string ResourceTypeText() const;
  [[nodiscard]] const std::string& Data() const { return data_; }

 protected:
  void SetData(std::string data) { data_ = std::move(data); }

 private:
  platform::ResourceId type_;
  platform::ResourceId name_;
  std::uint16_t language_;
  std::string data_;
};

}  // namespace ovsetup::installdata
