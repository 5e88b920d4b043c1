// A platform wrapped so that a test can count the registry and file calls
// an export makes and fail the Nth call of a chosen operation with a chosen
// error.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/host/host_platform.h"
#include "platform/platform.h"
#include "tests/support/forwarding_platform.h"

namespace ovsetup::testing {

enum class RegOp { kOpen, kCreate, kQuery, kSet, kDeleteValue, kEnum, kDeleteKey };

class FaultyRegistry final : public platform::Registry {
 public:
  explicit FaultyRegistry(platform::Registry& inner) : inner_(inner) {}

  // Fails call number `n` (counted from 1) of `op` with `error`; with
  // `persistent`, every call from the Nth on.
  void Fail(RegOp op, int n, platform::WinError error, bool persistent = false) {
    rules_[op] = Rule{n, error, persistent};
  }
  int Calls(RegOp op) const {
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
  }

  platform::WinError OpenKey(platform::RegKey parent, std::string_view subkey,
                             std::uint32_t access, platform::RegKey* key) override {
    if (auto e = Check(RegOp::kOpen)) return e;
    return inner_.OpenKey(parent, subkey, access, key);
  }
  platform::WinError CreateKey(platform::RegKey parent, std::string_view subkey,
                               std::uint32_t options, std::uint32_t access,
                               platform::RegKey* key, bool* created) override {
    if (auto e = Check(RegOp::kCreate)) return e;
    return inner_.CreateKey(parent, subkey, options, access, key, created);
  }
  platform::WinError CloseKey(platform::RegKey key) override { return inner_.CloseKey(key); }
  platform::WinError QueryValue(platform::RegKey key, std::string_view name, std::uint32_t* type,
                                std::uint8_t* data, std::uint32_t* size) override {
    if (auto e = Check(RegOp::kQuery)) return e;
    return inner_.QueryValue(key, name, type, data, size);
  }
  platform::WinError SetValue(platform::RegKey key, std::string_view name, std::uint32_t type,
                              const std::uint8_t* data, std::uint32_t size) override {
    if (auto e = Check(RegOp::kSet)) return e;
    return inner_.SetValue(key, name, type, data, size);
  }
  platform::WinError DeleteValue(platform::RegKey key, std::string_view name) override {
    if (auto e = Check(RegOp::kDeleteValue)) return e;
    return inner_.DeleteValue(key, name);
  }
  platform::WinError EnumKey(platform::RegKey key, std::uint32_t index,
                             std::string* name) override {
    if (auto e = Check(RegOp::kEnum)) return e;
    return inner_.EnumKey(key, index, name);
  }
  platform::WinError DeleteKey(platform::RegKey parent, std::string_view subkey) override {
    if (auto e = Check(RegOp::kDeleteKey)) return e;
    return inner_.DeleteKey(parent, subkey);
  }

 private:
  struct Rule {
    int n;
    platform::WinError error;
    bool persistent;
  };
  platform::WinError Check(RegOp op) {
    const int count = ++calls_[op];
    auto it = rules_.find(op);
    if (it == rules_.end()) return platform::kErrorSuccess;
    const Rule& r = it->second;
    if (count == r.n || (r.persistent && count > r.n)) return r.error;
    return platform::kErrorSuccess;
  }

  platform::Registry& inner_;
  std::map<RegOp, int> calls_;
  std::map<RegOp, Rule> rules_;
};

// The calls of the file and profile facilities. kAny stands for every one
// of them, counted together in the order they are made.
enum class FileOp {
  kAny, kCreate, kRead, kWrite, kSeek, kSize, kFlush, kClose, kDelete, kMove, kAttributes,
  kMakeDirectory, kWriteProfile, kLastWriteTime, kTempPath, kSetLastWriteTime,
};

inline const char* Name(FileOp op) {
  static constexpr const char* kNames[] = {
      "any", "Create", "Read", "Write", "Seek", "Size", "Flush", "Close", "Delete", "Move",
      "Attributes", "MakeDirectory", "WriteProfileString", "LastWriteTime", "TempPath",
      "SetLastWriteTime",
  };
  return kNames[static_cast<int>(op)];
}

class FaultyFiles final : public platform::Files {
 public:
  explicit FaultyFiles(platform::Files& inner) : inner_(inner) {}

  // Fails call number `n` (counted from 1) of `op` with `error`; with
  // `persistent`, every call from the Nth on. A failing write first writes
  // half of its bytes, as a full disk does; a failing close still closes.
  void Fail(FileOp op, int n, platform::WinError error, bool persistent = false) {
    rules_[op] = Rule{n, error, persistent};
  }
  // Forgets the rules, the counts and the calls made.
  void Clear() {
    rules_.clear();
    calls_.clear();
    made_.clear();
  }
  // Every call so far, in order.
  const std::vector<FileOp>& Made() const { return made_; }
  int Calls(FileOp op) const {
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
  }
  // Counts one call of `op`: the error it is to fail with, or success.
  platform::WinError Next(FileOp op) {
    made_.push_back(op);
    const int any = ++calls_[FileOp::kAny];
    const int count = ++calls_[op];
    if (auto e = Due(FileOp::kAny, any)) return e;
    return Due(op, count);
  }

  platform::WinError Create(std::string_view path, std::uint32_t access, std::uint32_t share,
                            std::uint32_t disposition, platform::FileHandle* file) override {
    if (auto e = Next(FileOp::kCreate)) return e;
    return inner_.Create(path, access, share, disposition, file);
  }
  platform::WinError Read(platform::FileHandle file, void* buffer, std::uint32_t count,
                          std::uint32_t* read) override {
    if (auto e = Next(FileOp::kRead)) {
      *read = 0;
      return e;
    }
    return inner_.Read(file, buffer, count, read);
  }
  platform::WinError Write(platform::FileHandle file, const void* buffer, std::uint32_t count,
                           std::uint32_t* written) override {
    if (auto e = Next(FileOp::kWrite)) {
      *written = 0;
      if (count > 1) (void)inner_.Write(file, buffer, count / 2, written);
      return e;
    }
    return inner_.Write(file, buffer, count, written);
  }
  platform::WinError Seek(platform::FileHandle file, std::int64_t distance, std::uint32_t method,
                          std::uint64_t* position) override {
    if (auto e = Next(FileOp::kSeek)) return e;
    return inner_.Seek(file, distance, method, position);
  }
  platform::WinError Size(platform::FileHandle file, std::uint64_t* size) override {
    if (auto e = Next(FileOp::kSize)) return e;
    return inner_.Size(file, size);
  }
  platform::WinError Flush(platform::FileHandle file) override {
    if (auto e = Next(FileOp::kFlush)) return e;
    return inner_.Flush(file);
  }
  platform::WinError Close(platform::FileHandle file) override {
    const platform::WinError e = Next(FileOp::kClose);
    const platform::WinError closed = inner_.Close(file);
    return e != platform::kErrorSuccess ? e : closed;
  }
  platform::WinError Delete(std::string_view path) override {
    if (auto e = Next(FileOp::kDelete)) return e;
    return inner_.Delete(path);
  }
  platform::WinError Move(std::string_view from, std::string_view to,
                          std::uint32_t flags) override {
    if (auto e = Next(FileOp::kMove)) return e;
    return inner_.Move(from, to, flags);
  }
  platform::WinError Attributes(std::string_view path, std::uint32_t* attributes) override {
    if (auto e = Next(FileOp::kAttributes)) {
      *attributes = platform::kInvalidFileAttributes;
      return e;
    }
    return inner_.Attributes(path, attributes);
  }
  platform::WinError MakeDirectory(std::string_view path) override {
    if (auto e = Next(FileOp::kMakeDirectory)) return e;
    return inner_.MakeDirectory(path);
  }
  platform::WinError LastWriteTime(std::string_view path, platform::FileTime* time) override {
    if (auto e = Next(FileOp::kLastWriteTime)) return e;
    return inner_.LastWriteTime(path, time);
  }
  platform::WinError SetLastWriteTime(platform::FileHandle file, platform::FileTime time) override {
    if (auto e = Next(FileOp::kSetLastWriteTime)) return e;
    return inner_.SetLastWriteTime(file, time);
  }
  platform::WinError TempPath(std::string* path) override {
    if (auto e = Next(FileOp::kTempPath)) return e;
    return inner_.TempPath(path);
  }
  // Searches and path arithmetic change nothing: never failed here.
  platform::WinError FindFirstFileA(std::string_view pattern, platform::FindHandle* find,
                                    platform::FindData* data) override {
    return inner_.FindFirstFileA(pattern, find, data);
  }
  platform::WinError FindNextFileA(platform::FindHandle find, platform::FindData* data) override {
    return inner_.FindNextFileA(find, data);
  }
  platform::WinError FindClose(platform::FindHandle find) override {
    return inner_.FindClose(find);
  }
  platform::WinError GetFullPathNameA(std::string_view path, std::string* full) override {
    return inner_.GetFullPathNameA(path, full);
  }

 private:
  struct Rule {
    int n;
    platform::WinError error;
    bool persistent;
  };
  platform::WinError Due(FileOp op, int count) const {
    auto it = rules_.find(op);
    if (it == rules_.end()) return platform::kErrorSuccess;
    const Rule& r = it->second;
    if (count == r.n || (r.persistent && count > r.n)) return r.error;
    return platform::kErrorSuccess;
  }

  platform::Files& inner_;
  std::map<FileOp, int> calls_;
  std::map<FileOp, Rule> rules_;
  std::vector<FileOp> made_;
};

// Profile writes made as the simulated machine makes them, through the
// wrapped files, so that their reads and writes fail as the files' rules
// say. The write itself counts as a call (FileOp::kWriteProfile).
class FaultyProfiles final : public platform::Profiles {
 public:
  explicit FaultyProfiles(FaultyFiles& files) : files_(files) {}
  platform::WinError WriteProfileString(std::string_view path, std::string_view section,
                                        std::string_view key, std::string_view value) override {
    if (auto e = files_.Next(FileOp::kWriteProfile)) return e;
    return platform::host::WriteProfileStringThrough(files_, path, section, key, value);
  }

 private:
  FaultyFiles& files_;
};

// Forwards to `inner`, with the registry, the files and the profile writes
// wrapped.
class FaultyPlatform final : public ForwardingPlatform {
 public:
  explicit FaultyPlatform(platform::Platform& inner)
      : inner_(inner), registry_(inner.Reg()), files_(inner.Fs()), profiles_(files_) {}
  FaultyRegistry& registry() { return registry_; }
  FaultyFiles& files() { return files_; }

  platform::Registry& Reg() override { return registry_; }
  platform::Files& Fs() override { return files_; }
  platform::Profiles& Ini() override { return profiles_; }

 protected:
  platform::Platform& Inner() override { return inner_; }

 private:
  platform::Platform& inner_;
  FaultyRegistry registry_;
  FaultyFiles files_;
  FaultyProfiles profiles_;
};

}  // namespace ovsetup::testing
