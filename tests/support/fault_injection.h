// A platform wrapped so that a test can count the registry calls an export
// makes and fail the Nth call of a chosen operation with a chosen error.
#pragma once

#include <map>
#include <string>

#include "platform/platform.h"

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

// Forwards to `inner`, with the registry wrapped.
class FaultyPlatform final : public platform::Platform {
 public:
  explicit FaultyPlatform(platform::Platform& inner) : inner_(inner), registry_(inner.Reg()) {}
  FaultyRegistry& registry() { return registry_; }

  platform::DebugOutput& Debug() override { return inner_.Debug(); }
  platform::MessageBoxes& Boxes() override { return inner_.Boxes(); }
  platform::VersionInfo& Version() override { return inner_.Version(); }
  platform::Registry& Reg() override { return registry_; }
  platform::ComRuntime& Com() override { return inner_.Com(); }
  platform::Files& Fs() override { return inner_.Fs(); }
  platform::Locale& Loc() override { return inner_.Loc(); }
  platform::Profiles& Ini() override { return inner_.Ini(); }
  platform::Shell& Sh() override { return inner_.Sh(); }
  bool BeginCall(std::string* error) override { return inner_.BeginCall(error); }
  bool EndCall(std::string* error) override { return inner_.EndCall(error); }

 private:
  platform::Platform& inner_;
  FaultyRegistry registry_;
};

}  // namespace ovsetup::testing
