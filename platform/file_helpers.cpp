#include "platform/files.h"

#include <algorithm>

namespace ovsetup::platform {

WinError OpenFile(Files& files, std::string_view path, std::uint32_t access, std::uint32_t share,
                  std::uint32_t disposition, UniqueFile* file) {
  FileHandle raw = 0;
  const WinError error = files.Create(path, access, share, disposition, &raw);
  if (error == kErrorSuccess) *file = UniqueFile(files, raw);
  return error;
}

WinError ReadWholeFile(Files& files, std::string_view path, std::string* content) {
  UniqueFile file;
  if (WinError e = OpenFile(files, path, kGenericRead, kFileShareRead | kFileShareWrite,
                            kOpenExisting, &file)) {
    return e;
  }
  std::string data;
  char buffer[65536];
  for (;;) {
    std::uint32_t read = 0;
    if (WinError e = files.Read(file.get(), buffer, sizeof buffer, &read)) return e;
    if (read == 0) break;
    data.append(buffer, read);
  }
  *content = std::move(data);
  return kErrorSuccess;
}

WinError ReplaceWholeFile(Files& files, std::string_view path, std::string_view content) {
  const std::string temp = std::string(path) + ".new";
  // A file at the temporary name is what a run that stopped before its move
  // left behind, or a link someone put there: either way it is not to be
  // opened. Its removal takes the name alone (a link goes, never what it
  // points to); whether it worked is told by the exclusive create below.
  (void)files.Delete(temp);
  UniqueFile file;
  if (WinError e = OpenFile(files, temp, kGenericWrite, 0, kCreateNew, &file)) return e;
  auto abandon = [&](WinError e) {
    file.reset();
    (void)files.Delete(temp);
    return e;
  };
  std::size_t done = 0;
  while (done < content.size()) {
    const auto chunk =
        static_cast<std::uint32_t>(std::min<std::size_t>(content.size() - done, 1u << 20));
    std::uint32_t written = 0;
    WinError e = files.Write(file.get(), content.data() + done, chunk, &written);
    if (e == kErrorSuccess && written == 0) e = kErrorWriteFault;
    if (e != kErrorSuccess) return abandon(e);
    done += written;
  }
  if (WinError e = files.Flush(file.get())) return abandon(e);
  if (WinError e = file.Close()) return abandon(e);
  if (WinError e = files.Move(temp, path, kMoveFileReplaceExisting | kMoveFileWriteThrough)) {
    return abandon(e);
  }
  return kErrorSuccess;
}

bool FileExists(Files& files, std::string_view path) {
  std::uint32_t attributes = kInvalidFileAttributes;
  return files.Attributes(path, &attributes) == kErrorSuccess &&
         (attributes & kFileAttributeDirectory) == 0;
}

}  // namespace ovsetup::platform
