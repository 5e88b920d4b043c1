// Loading the library at run time and finding its exports by name, as the
// installer does (dlopen here, LoadLibrary on Windows).
#pragma once

#include <memory>
#include <string>

namespace ovsetup::hostapp {

class Library {
 public:
  // Loads the library at `path`; null with a message when it cannot.
  static std::unique_ptr<Library> Load(const std::string& path, std::string* error);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The address of export `name`, or null.
  [[nodiscard]] void* Find(const std::string& name) const;

 private:
  explicit Library(void* handle) : handle_(handle) {}
  void* handle_;
};

// Where the library is looked for when none is named: beside this program.
[[nodiscard]] std::string DefaultLibraryPath(const char* argv0);

}  // namespace ovsetup::hostapp
