// Module files' resources and version resources on the simulated machine,
// over real PE files made by the MinGW tools.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_versions.h"
#include "platform/host/pe_image.h"
#include "platform/resource_files.h"
#include "platform/resources.h"
#include "tests/support/pe_fixtures.h"
#include "tests/support/scratch_drive.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using namespace platform;
namespace pe = platform::host::pe;

std::string Show(const ResourceId& id) {
  return id.IsNumber() ? "#" + std::to_string(id.number) : id.name;
}

// Every resource of a file as type/name/language=data, through the
// enumerations as a caller walks them.
std::vector<std::string> Walk(ResourceFiles& files, const std::string& path) {
  std::vector<std::string> lines;
  DataModuleHandle module = 0;
  EXPECT_EQ(files.LoadDataFile(path, &module), kErrorSuccess);
  std::vector<ResourceId> types;
  if (files.EnumResourceTypesA(module, &types) == kErrorSuccess) {
    for (const ResourceId& type : types) {
      std::vector<ResourceId> names;
      EXPECT_EQ(files.EnumResourceNamesA(module, type, &names), kErrorSuccess);
      for (const ResourceId& name : names) {
        std::vector<std::uint16_t> languages;
        EXPECT_EQ(files.EnumResourceLanguagesA(module, type, name, &languages), kErrorSuccess);
        for (std::uint16_t language : languages) {
          std::string data;
          EXPECT_EQ(files.LoadResourceData(module, type, name, language, &data), kErrorSuccess);
          lines.push_back(Show(type) + "/" + Show(name) + "/" + std::to_string(language) + "=" +
                          (type.number == kRtVersion ? std::to_string(data.size()) : data));
        }
      }
    }
  }
  EXPECT_EQ(files.FreeDataFile(module), kErrorSuccess);
  return lines;
}

struct ResourceMachine {
  ScratchDrive scratch;
  RecordingPlatform platform{scratch.Machine()};
  ResourceFiles& files = platform.os().ResFiles();
  FileVersions& versions = platform.os().FileVer();

  std::string Put(const char* name, std::string_view bytes) {
    ScratchDrive::Put(scratch.drive() / name, bytes);
    return std::string("C:\\") + name;
  }
};

TEST(HostResourceFiles, DataFilesEnumerateAndLoadAsOnWindows) {
  OVSETUP_PE_FIXTURE(image, true, PeFixtures::kPlain);
  ResourceMachine m;
  const std::string path = m.Put("app.exe", image);
  const std::vector<std::string> lines = Walk(m.files, path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "#10/MYDATA/1033=named data");
  EXPECT_EQ(lines[1], "#10/#7/1033=numbered");
  EXPECT_EQ(lines[2].rfind("#16/#1/1033=", 0), 0u) << lines[2];

  DataModuleHandle module = 0;
  ASSERT_EQ(m.files.LoadDataFile("c:\\APP.EXE", &module), kErrorSuccess);
  std::vector<ResourceId> names;
  std::vector<std::uint16_t> languages;
  std::string data;
  EXPECT_EQ(m.files.EnumResourceNamesA(module, ResourceId::Number(kRtIcon), &names),
            kErrorResourceTypeNotFound);
  EXPECT_EQ(m.files.EnumResourceLanguagesA(module, ResourceId::Number(kRtRcData),
                                           ResourceId::Named("nothing"), &languages),
            kErrorResourceNameNotFound);
  EXPECT_EQ(m.files.LoadResourceData(module, ResourceId::Number(kRtRcData),
                                     ResourceId::Named("mydata"), 1033, &data),
            kErrorSuccess)
      << "names match without regard to case";
  EXPECT_EQ(data, "named data");
  EXPECT_EQ(m.files.LoadResourceData(module, ResourceId::Number(kRtRcData),
                                     ResourceId::Named("MYDATA"), 1031, &data),
            kErrorResourceLangNotFound);
  EXPECT_EQ(m.files.FreeDataFile(module), kErrorSuccess);
  EXPECT_EQ(m.files.FreeDataFile(module), kErrorInvalidHandle);
  EXPECT_EQ(m.files.EnumResourceNamesA(module, ResourceId::Number(kRtRcData), &names),
            kErrorInvalidHandle);

  // Files that are no modules, or not there.
  module = 0;
  EXPECT_EQ(m.files.LoadDataFile(m.Put("notes.txt", "MZ but nothing more"), &module),
            kErrorBadExeFormat);
  EXPECT_EQ(m.files.LoadDataFile(m.Put("cut.exe", image.substr(0, 300)), &module),
            kErrorBadExeFormat);
  EXPECT_EQ(m.files.LoadDataFile("C:\\missing.exe", &module), kErrorFileNotFound);
  EXPECT_EQ(m.files.LoadDataFile("C:\\no folder\\missing.exe", &module), kErrorPathNotFound);
  EXPECT_EQ(module, 0u) << "the handle is set only on success";
}

TEST(HostResourceFiles, UpdatesReplaceTheFileOnlyAtTheirEnd) {
  OVSETUP_PE_FIXTURE(image, false, PeFixtures::kSigned);
  ResourceMachine m;
  const std::string path = m.Put("app.exe", image);
  ASSERT_TRUE(m.files.HasUpdateResource());
  const std::string version_line = Walk(m.files, path).back();

  ResourceUpdateHandle update = 0;
  ASSERT_EQ(m.files.BeginUpdateResourceA(path, false, &update), kErrorSuccess);
  EXPECT_EQ(m.files.UpdateResourceA(update, ResourceId::Number(kRtRcData),
                                    ResourceId::Named("mydata"), 1033, "replaced"),
            kErrorSuccess);
  EXPECT_EQ(m.files.UpdateResourceA(update, ResourceId::Number(kRtRcData), ResourceId::Number(7),
                                    1033, "", true),
            kErrorSuccess);
  EXPECT_EQ(m.files.UpdateResourceA(update, ResourceId::Named("Custom"), ResourceId::Number(2),
                                    0, "added"),
            kErrorSuccess);
  EXPECT_EQ(ScratchDrive::Get(m.scratch.drive() / "app.exe"), image) << "nothing written yet";
  ASSERT_EQ(m.files.EndUpdateResourceA(update, false), kErrorSuccess);
  EXPECT_EQ(m.files.EndUpdateResourceA(update, false), kErrorInvalidHandle);
  EXPECT_EQ(Walk(m.files, path), (std::vector<std::string>{"CUSTOM/#2/0=added",
                                                           "#10/MYDATA/1033=replaced",
                                                           version_line}));
  const std::string written = ScratchDrive::Get(m.scratch.drive() / "app.exe");
  pe::Layout layout;
  std::string why;
  ASSERT_TRUE(pe::ParseLayout(written, &layout, &why)) << why;
  EXPECT_EQ(layout.certificate_size, 0u) << "a signed file is written unsigned";
  std::vector<pe::Resource> stored;
  ASSERT_TRUE(pe::ReadResources(written, layout, &stored, &why)) << why;
  EXPECT_EQ(stored.front().type.text, u"CUSTOM") << "names are kept in upper case";

  // Discarded: the file stays as it was.
  ASSERT_EQ(m.files.BeginUpdateResourceA(path, true, &update), kErrorSuccess);
  EXPECT_EQ(m.files.UpdateResourceA(update, ResourceId::Number(kRtRcData), ResourceId::Number(1),
                                    0, "x"),
            kErrorSuccess);
  ASSERT_EQ(m.files.EndUpdateResourceA(update, true), kErrorSuccess);
  EXPECT_EQ(ScratchDrive::Get(m.scratch.drive() / "app.exe"), written);

  // Existing resources deleted: only the new one is left.
  ASSERT_EQ(m.files.BeginUpdateResourceA(path, true, &update), kErrorSuccess);
  EXPECT_EQ(m.files.UpdateResourceA(update, ResourceId::Number(kRtRcData), ResourceId::Number(1),
                                    0, "only"),
            kErrorSuccess);
  ASSERT_EQ(m.files.EndUpdateResourceA(update, false), kErrorSuccess);
  EXPECT_EQ(Walk(m.files, path), (std::vector<std::string>{"#10/#1/0=only"}));
}

TEST(HostResourceFiles, UpdatesOfBadFilesFailAndLoseNothing) {
  OVSETUP_PE_FIXTURE(image, true, PeFixtures::kPlain);
  ResourceMachine m;
  ResourceUpdateHandle update = 0;
  const std::string cut = image.substr(0, image.size() / 3);
  const std::string cut_path = m.Put("cut.exe", cut);
  EXPECT_EQ(m.files.BeginUpdateResourceA(cut_path, false, &update), kErrorBadExeFormat);
  EXPECT_EQ(m.files.BeginUpdateResourceA(m.Put("text.txt", "hello"), true, &update),
            kErrorBadExeFormat);
  EXPECT_EQ(m.files.BeginUpdateResourceA("C:\\missing.exe", true, &update), kErrorFileNotFound);
  EXPECT_EQ(update, 0u);
  EXPECT_EQ(m.files.UpdateResourceA(12345, ResourceId::Number(1), ResourceId::Number(1), 0, "x"),
            kErrorInvalidHandle);

  // A file that turns bad between the start and the end keeps its bytes.
  const std::string path = m.Put("app.exe", image);
  ASSERT_EQ(m.files.BeginUpdateResourceA(path, false, &update), kErrorSuccess);
  ScratchDrive::Put(m.scratch.drive() / "app.exe", cut);
  EXPECT_EQ(m.files.EndUpdateResourceA(update, false), kErrorBadExeFormat);
  EXPECT_EQ(ScratchDrive::Get(m.scratch.drive() / "app.exe"), cut);

  // A read-only file is refused at the start, as Windows opens it for writing.
  ScratchDrive::Put(m.scratch.drive() / "app.exe", image);
  std::filesystem::permissions(m.scratch.drive() / "app.exe", std::filesystem::perms::owner_read);
  EXPECT_EQ(m.files.BeginUpdateResourceA(path, false, &update), kErrorAccessDenied);
  std::filesystem::permissions(m.scratch.drive() / "app.exe", std::filesystem::perms::owner_all);

  // Windows 9x has no update functions.
  ScratchDrive scratch9x;
  host::Machine old = MakeMachine(1, 4, 10);
  old.drives['C'] = scratch9x.drive();
  RecordingPlatform p9x(old);
  EXPECT_FALSE(p9x.os().ResFiles().HasUpdateResource());
}

std::uint32_t Dword(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

TEST(HostFileVersions, VersionBlocksAnswerAsOnWindows) {
  for (bool is64 : {false, true}) {
    OVSETUP_PE_FIXTURE(image, is64, PeFixtures::kPlain);
    ResourceMachine m;
    const std::string path = m.Put("app.exe", image);
    WinError error = 1;
    const std::uint32_t size = m.versions.GetFileVersionInfoSizeA(path, &error);
    ASSERT_EQ(error, kErrorSuccess);
    std::string resource;
    {
      DataModuleHandle module = 0;
      ASSERT_EQ(m.files.LoadDataFile(path, &module), kErrorSuccess);
      ASSERT_EQ(m.files.LoadResourceData(module, ResourceId::Number(kRtVersion),
                                         ResourceId::Number(1), 1033, &resource),
                kErrorSuccess);
      (void)m.files.FreeDataFile(module);
    }
    EXPECT_EQ(size, resource.size() * 2 + 4) << "room for the ANSI copies";
    std::vector<unsigned char> block(size, 0xcc);
    ASSERT_EQ(m.versions.GetFileVersionInfoA(path, size, block.data()), kErrorSuccess);
    EXPECT_EQ(std::memcmp(block.data(), resource.data(), resource.size()), 0);

    const void* value = nullptr;
    std::uint32_t length = 0;
    ASSERT_TRUE(m.versions.VerQueryValueA(block.data(), "\\", &value, &length));
    ASSERT_EQ(length, 52u);
    const auto* fixed = static_cast<const unsigned char*>(value);
    EXPECT_EQ(Dword(fixed), 0xfeef04bdu);
    EXPECT_EQ(Dword(fixed + 8), 0x00010002u);   // 1.2
    EXPECT_EQ(Dword(fixed + 12), 0x00030004u);  // .3.4
    EXPECT_EQ(Dword(fixed + 16), 0x00050006u);  // product 5.6
    ASSERT_TRUE(m.versions.VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(Dword(value), 0x04e40409u);
    const struct {
      const char* query;
      const char* text;  // nullptr: not there
    } texts[] = {
        {"\\StringFileInfo\\040904E4\\FileVersion", "1.2.3.4"},
        {"\\stringfileinfo\\040904e4\\PRODUCTNAME", "Fixture"},
        {"\\StringFileInfo\\040904E4\\LegalCopyright", "\xa9 Fixture"},  // in code page 1252
        {"\\StringFileInfo\\040904E4\\CompanyName", nullptr},
        {"\\StringFileInfo\\04070000\\FileVersion", nullptr},
        {"\\Nothing", nullptr},
    };
    for (const auto& t : texts) {
      SCOPED_TRACE(t.query);
      const bool found = m.versions.VerQueryValueA(block.data(), t.query, &value, &length);
      ASSERT_EQ(found, t.text != nullptr);
      if (!found) continue;
      EXPECT_EQ(length, std::strlen(t.text) + 1) << "the NUL is counted";
      EXPECT_STREQ(static_cast<const char*>(value), t.text);
      const auto* v = static_cast<const unsigned char*>(value);
      EXPECT_GE(v, block.data() + resource.size()) << "the ANSI copy lies after the resource";
      EXPECT_LE(v + length, block.data() + block.size());
    }
    // A block cut short holds what fits.
    std::vector<unsigned char> small(10, 0);
    EXPECT_EQ(m.versions.GetFileVersionInfoA(path, 10, small.data()), kErrorSuccess);
    EXPECT_EQ(std::memcmp(small.data(), resource.data(), 10), 0);
  }
}

TEST(HostFileVersions, FilesWithoutVersionsGiveWindowsErrors) {
  OVSETUP_PE_FIXTURE(image, false, PeFixtures::kPlain);
  ResourceMachine m;
  const std::string path = m.Put("app.exe", image);
  // The same program without its version resource.
  ResourceUpdateHandle update = 0;
  ASSERT_EQ(m.files.BeginUpdateResourceA(path, false, &update), kErrorSuccess);
  ASSERT_EQ(m.files.UpdateResourceA(update, ResourceId::Number(kRtVersion), ResourceId::Number(1),
                                    1033, "", true),
            kErrorSuccess);
  ASSERT_EQ(m.files.EndUpdateResourceA(update, false), kErrorSuccess);
  const struct {
    std::string path;
    WinError want;
  } cases[] = {
      {path, kErrorResourceTypeNotFound},
      {"C:\\missing.dll", kErrorFileNotFound},
      {m.Put("text.dll", "not a module"), kErrorBadExeFormat},
  };
  for (const auto& c : cases) {
    WinError error = 0;
    EXPECT_EQ(m.versions.GetFileVersionInfoSizeA(c.path, &error), 0u) << c.path;
    EXPECT_EQ(error, c.want) << c.path;
    unsigned char block[64];
    EXPECT_EQ(m.versions.GetFileVersionInfoA(c.path, sizeof block, block), c.want) << c.path;
  }
}

}  // namespace
}  // namespace ovsetup::testing
