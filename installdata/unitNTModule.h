// The resource kit's module: every resource of a module file read into
// memory, and all of them written back into a file in place of the ones it
// had, through the platform's resource-file calls.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "installdata/unitResourceDetails.h"
#include "platform/platform.h"

namespace ovsetup::installdata {

class TNTModule {
 public:
  explicit TNTModule(platform::Platform& os) : os_(os) {}

  // Opens the file as a data file, reads every resource of every type,
  // name and language, and closes it again. Raises an OSFailure for a call
  // that fails; what was held before is replaced only on success. A module
  // without resources loads as one with none.
  void LoadFromFile(std::string_view path);
  // Replaces the file's resources with the ones held. Raises a Failure
  // ("Must use Windows NT, 2000 or XP to update resources") where the
  // system cannot update resources, an OSFailure for a call that fails;
  // the pending update is discarded then and the file keeps its old
  // resources.
  void SaveToFile(std::string_view path);

  [[nodiscard]] std::size_t ResourceCount() const { return resources_.size(); }
  [[nodiscard]] TResourceDetails& ResourceDetails(std::size_t index) { return *resources_.at(index); }

 private:
  platform::Platform& os_;
  std::vector<std::unique_ptr<TResourceDetails>> resources_;
};

}  // namespace ovsetup::installdata
