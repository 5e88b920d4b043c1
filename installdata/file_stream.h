// A stream over a file of the platform, as the install data exports use it.
#pragma once

#include <string>
#include <string_view>

#include "installdata/stream.h"
#include "platform/files.h"

namespace ovsetup::installdata {

class FileStream final : public Stream {
 public:
  enum class Mode {
    kRead,       // an existing file, others may read and write it meanwhile
    kCreateNew,  // a file made afresh: the name must be free (never a link)
  };
  // Raises a Failure naming the file and the system's reason.
  FileStream(platform::Files& files, std::string_view path, Mode mode);

  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* buffer, std::size_t count) override;
  std::uint64_t Position() const override { return position_; }
  void Seek(std::uint64_t position) override;
  std::uint64_t Size() const override;
  // Forces what was written to the disk; raises on failure.
  void Flush();
  // Closes the file now and raises if the close reports a failed write;
  // the stream can then no longer be used.
  void Close();

 private:
  platform::Files& files_;
  std::string path_;
  platform::UniqueFile file_;
  std::uint64_t position_ = 0;
};

}  // namespace ovsetup::installdata
