// The simulated registry behaves as the Windows registry does for what the
// library relies on.
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/support/test_machine.h"

namespace ovsetup::platform {
namespace {

using testing::MakeMachine;
using testing::RecordingPlatform;

class HostRegistryTest : public ::testing::Test {
 protected:
  HostRegistryTest() : p_(MakeMachine(2, 10, 0, "", kVerNtWorkstation, true)) {}
  Registry& reg() { return p_.os().Reg(); }
  UniqueRegKey Create(RegKey root, const char* path) {
    UniqueRegKey key;
    EXPECT_EQ(CreateKey(reg(), root, path, kKeyAllAccess, &key), kErrorSuccess) << path;
    return key;
  }
  RecordingPlatform p_;
};

TEST_F(HostRegistryTest, OpenCreateAndValues) {
  UniqueRegKey key;
  EXPECT_EQ(OpenKey(reg(), kHkeyLocalMachine, "SYSTEM\\Nothing", kKeyRead, &key), kErrorFileNotFound);
  bool created = false;
  UniqueRegKey made;
  ASSERT_EQ(CreateKey(reg(), kHkeyLocalMachine, "SYSTEM\\A\\B\\C", kKeyAllAccess, &made, &created),
            kErrorSuccess);
  EXPECT_TRUE(created);
  ASSERT_EQ(CreateKey(reg(), kHkeyLocalMachine, "system\\a\\b\\c", kKeyAllAccess, &made, &created),
            kErrorSuccess);
  EXPECT_FALSE(created);  // names ignore case

  EXPECT_EQ(WriteDwordValue(reg(), made.get(), "Tag", 7), kErrorSuccess);
  EXPECT_EQ(WriteStringValue(reg(), made.get(), "Name", "value"), kErrorSuccess);
  std::uint32_t tag = 0;
  EXPECT_EQ(ReadDwordValue(reg(), made.get(), "TAG", &tag), kErrorSuccess);
  EXPECT_EQ(tag, 7u);
  std::string text;
  EXPECT_EQ(ReadStringValue(reg(), made.get(), "Tag", &text), kErrorInvalidData);
  EXPECT_EQ(ReadStringValue(reg(), made.get(), "missing", &text), kErrorFileNotFound);

  // A read limit smaller than the value: more data, and the size needed.
  std::uint8_t small[3];
  std::uint32_t size = sizeof small, type = 0;
  EXPECT_EQ(reg().QueryValue(made.get(), "Name", &type, small, &size), kErrorMoreData);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, kRegSz);
}

TEST_F(HostRegistryTest, AccessIsChecked) {
  Create(kHkeyLocalMachine, "SYSTEM\\RO");
  UniqueRegKey ro;
  ASSERT_EQ(OpenKey(reg(), kHkeyLocalMachine, "SYSTEM\\RO", kKeyRead, &ro), kErrorSuccess);
  EXPECT_EQ(WriteDwordValue(reg(), ro.get(), "x", 1), kErrorAccessDenied);
  // Creating below a handle is checked against the key, not the handle's
  // access, as on Windows: a read-only handle can still be a parent.
  UniqueRegKey child;
  EXPECT_EQ(CreateKey(reg(), ro.get(), "child", kKeyAllAccess, &child), kErrorSuccess);
  EXPECT_EQ(WriteDwordValue(reg(), child.get(), "x", 1), kErrorSuccess);
  UniqueRegKey query_only;
  ASSERT_EQ(OpenKey(reg(), kHkeyLocalMachine, "SYSTEM\\RO", kKeyQueryValue, &query_only),
            kErrorSuccess);
  std::string name;
  EXPECT_EQ(reg().EnumKey(query_only.get(), 0, &name), kErrorAccessDenied);
  EXPECT_EQ(reg().CloseKey(0x4242), kErrorInvalidHandle);
}

TEST_F(HostRegistryTest, EnumerationAndDeletion) {
  Create(kHkeyLocalMachine, "SYSTEM\\P\\beta");
  Create(kHkeyLocalMachine, "SYSTEM\\P\\Alpha\\inner");
  UniqueRegKey parent;
  ASSERT_EQ(OpenKey(reg(), kHkeyLocalMachine, "SYSTEM\\P", kKeyRead, &parent), kErrorSuccess);
  std::vector<std::string> names;
  std::string name;
  for (std::uint32_t i = 0; reg().EnumKey(parent.get(), i, &name) == kErrorSuccess; ++i) {
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta"}));
  EXPECT_EQ(reg().EnumKey(parent.get(), 2, &name), kErrorNoMoreItems);

  EXPECT_EQ(reg().DeleteKey(kHkeyLocalMachine, "SYSTEM\\P\\Alpha"), kErrorAccessDenied);
  EXPECT_EQ(reg().DeleteKey(kHkeyLocalMachine, "SYSTEM\\P\\Alpha\\inner"), kErrorSuccess);
  EXPECT_EQ(reg().DeleteKey(kHkeyLocalMachine, "SYSTEM\\P\\ALPHA"), kErrorSuccess);
  EXPECT_EQ(reg().DeleteKey(kHkeyLocalMachine, "SYSTEM\\P\\Alpha"), kErrorFileNotFound);

  // A handle to a deleted key fails its calls.
  UniqueRegKey doomed = Create(kHkeyLocalMachine, "SYSTEM\\P\\doomed");
  ASSERT_EQ(reg().DeleteKey(kHkeyLocalMachine, "SYSTEM\\P\\doomed"), kErrorSuccess);
  EXPECT_EQ(WriteDwordValue(reg(), doomed.get(), "x", 1), kErrorKeyDeleted);
}

TEST_F(HostRegistryTest, The32BitViewIsRedirectedBelowSoftware) {
  // This machine runs the library as a 32-bit process on 64-bit Windows.
  Create(kHkeyLocalMachine, "SOFTWARE\\Vendor32");  // default view: 32-bit
  UniqueRegKey key;
  EXPECT_EQ(OpenKey(reg(), kHkeyLocalMachine, "SOFTWARE\\WOW6432Node\\Vendor32",
                    kKeyRead | kKeyWow64_64Key, &key),
            kErrorSuccess);
  EXPECT_EQ(OpenKey(reg(), kHkeyLocalMachine, "SOFTWARE\\Vendor32", kKeyRead | kKeyWow64_64Key, &key),
            kErrorFileNotFound);
  EXPECT_EQ(OpenKey(reg(), kHkeyLocalMachine, "SOFTWARE\\Vendor32", kKeyRead | kKeyWow64_32Key, &key),
            kErrorSuccess);

  // A key opened through a handle keeps the handle's view.
  UniqueRegKey software;
  ASSERT_EQ(OpenKey(reg(), kHkeyLocalMachine, "SOFTWARE", kKeyRead, &software), kErrorSuccess);
  EXPECT_EQ(OpenKey(reg(), software.get(), "Vendor32", kKeyRead, &key), kErrorSuccess);

  // The profile list is shared by both views; SYSTEM and HKCU are not redirected.
  UniqueRegKey profiles = Create(kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList");
  EXPECT_EQ(OpenKey(reg(), kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                    kKeyRead | kKeyWow64_64Key, &key),
            kErrorSuccess);
  Create(kHkeyCurrentUser, "SOFTWARE\\UserThing");
  EXPECT_EQ(OpenKey(reg(), kHkeyCurrentUser, "SOFTWARE\\UserThing", kKeyRead | kKeyWow64_64Key, &key),
            kErrorSuccess);

  // On 32-bit Windows there is one view.
  RecordingPlatform x86(MakeMachine(2, 6, 1));
  UniqueRegKey plain;
  ASSERT_EQ(CreateKey(x86.os().Reg(), kHkeyLocalMachine, "SOFTWARE\\Vendor", kKeyAllAccess, &plain),
            kErrorSuccess);
  EXPECT_EQ(OpenKey(x86.os().Reg(), kHkeyLocalMachine, "SOFTWARE\\Vendor", kKeyRead | kKeyWow64_64Key,
                    &plain),
            kErrorSuccess);
}

}  // namespace
}  // namespace ovsetup::platform
