// The stand-in compatibility module as the simulated machine runs it: the
// signed Windows DLL on the machine's drive loads the native twin the
// machine file maps for it, which answers from, and records its call in,
// the machine's registry.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/registry.h"
#include "tests/support/scratch_drive.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using namespace platform;
namespace fs = std::filesystem;

constexpr char kStateKey[] = "SOFTWARE\\Orvalis\\OvCompat";
using DoCompatTestFunction = std::int32_t (*)(const char*, const char*, const char*,
                                              std::int32_t*, std::uint32_t);

class OvCompatModule : public ::testing::Test {
 protected:
  OvCompatModule() : machine_(MakeMachine()), p_(machine_) {}

  host::Machine MakeMachine() {
    host::Machine m = drive_.Machine();
    ScratchDrive::Put(drive_.drive() / "Temp" / "ovcompat.dll",
                      ScratchDrive::Get(fs::path(OVSETUP_COMPAT_MODULE_DIR) / "ovcompat.dll"));
    m.document["modules"]["ovcompat.dll"] = OVSETUP_COMPAT_TWIN;
    return m;
  }
  void SetUp() override {
    ASSERT_EQ(p_.os().Mod().Load("C:\\Temp\\ovcompat.dll", &module_), kErrorSuccess);
    WinError e = kErrorSuccess;
    test_ = reinterpret_cast<DoCompatTestFunction>(
        p_.os().Mod().GetProcAddress(module_, "DoCompatTest", &e));
    ASSERT_NE(test_, nullptr) << e;
  }
  void TearDown() override { (void)p_.os().Mod().FreeLibrary(module_); }

  void Put(std::string_view name, std::uint32_t type, std::string_view bytes) {
    UniqueRegKey key;
    ASSERT_EQ(CreateKey(p_.os().Reg(), kHkeyLocalMachine, kStateKey, kKeyAllAccess, &key), 0u);
    ASSERT_EQ(p_.os().Reg().SetValue(key.get(), name, type,
                                     reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     static_cast<std::uint32_t>(bytes.size())),
              0u);
  }
  void PutDword(std::string_view name, std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                           static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
    Put(name, kRegDword, std::string_view(bytes, 4));
  }
  std::optional<std::string> LastCall() {
    UniqueRegKey key;
    std::string value;
    if (OpenKey(p_.os().Reg(), kHkeyLocalMachine, kStateKey, kKeyRead, &key) != 0 ||
        ReadStringValue(p_.os().Reg(), key.get(), "LastCall", &value) != 0) {
      return std::nullopt;
    }
    return value;
  }

  ScratchDrive drive_;
  host::Machine machine_;
  RecordingPlatform p_;
  ModuleHandle module_{};
  DoCompatTestFunction test_ = nullptr;
};

TEST_F(OvCompatModule, GoesOnWithTheVersionItWasGivenAndRecordsTheCall) {
  std::int32_t version = 1;
  // Only the low byte of the unattended argument counts.
  EXPECT_NE(test_("Orvalis Home", "5.2", "http://portal.test/x", &version, 0xABCDEF01u), 0);
  EXPECT_EQ(version, 1);
  EXPECT_EQ(LastCall(), "Orvalis Home|5.2|http://portal.test/x|1|1");
  version = 2;
  EXPECT_NE(test_("", "", "", &version, 0xFFFFFF00u), 0);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(LastCall(), "|||2|0");
}

TEST_F(OvCompatModule, AnswersAsTheRegistrySays) {
  const struct {
    std::optional<std::uint32_t> answer, chosen;
    std::int32_t result, version;
  } cases[] = {
      {1, 1, 1, 1},
      {std::nullopt, 1, 1, 1},
      {0, std::nullopt, 0, 2},  // abort: the version is left alone
      {0, 1, 0, 2},
      {2, std::nullopt, 0, 2},  // settings out of range abort
      {std::nullopt, 3, 0, 2},
      {std::nullopt, 0, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.answer.value_or(99) << "/" << c.chosen.value_or(99));
    UniqueRegKey key;
    ASSERT_EQ(CreateKey(p_.os().Reg(), kHkeyLocalMachine, "SOFTWARE\\Orvalis", kKeyAllAccess,
                        &key),
              0u);
    (void)p_.os().Reg().DeleteKey(key.get(), "OvCompat");
    if (c.answer) PutDword("Answer", *c.answer);
    if (c.chosen) PutDword("Version", *c.chosen);
    std::int32_t version = 2;
    EXPECT_EQ(test_("t", "v", "p", &version, 0) != 0, c.result != 0);
    EXPECT_EQ(version, c.version);
  }
}

TEST_F(OvCompatModule, RefusesWhatNoInstallerPasses) {
  std::int32_t version = 2;
  const std::string long_text(1024, 'x');
  EXPECT_EQ(test_(nullptr, "v", "p", &version, 0), 0);
  EXPECT_EQ(test_("t", nullptr, "p", &version, 0), 0);
  EXPECT_EQ(test_("t", "v", nullptr, &version, 0), 0);
  EXPECT_EQ(test_("t", "v", "p", nullptr, 0), 0);
  EXPECT_EQ(test_(long_text.c_str(), "v", "p", &version, 0), 0);
  version = 3;
  EXPECT_EQ(test_("t", "v", "p", &version, 0), 0);
  EXPECT_EQ(version, 3);
  EXPECT_EQ(LastCall(), std::nullopt);  // none got as far as its answer
  // A setting of another type is no answer.
  Put("Answer", kRegSz, std::string_view("1", 2));
  version = 2;
  EXPECT_EQ(test_("t", "v", "p", &version, 0), 0);
  EXPECT_EQ(LastCall(), std::nullopt);
  // The longest text taken.
  Put("Answer", kRegDword, std::string_view("\1\0\0\0", 4));
  EXPECT_NE(test_(long_text.substr(1).c_str(), "v", "p", &version, 0), 0);
}

}  // namespace
}  // namespace ovsetup::testing
