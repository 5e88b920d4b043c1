// PE images as bytes: layouts, checksums, resource trees read and written,
// on real files made by the MinGW tools and on hostile ones made by hand.
#include "platform/host/pe_image.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pe_fixtures.h"

namespace ovsetup::testing {
namespace {

namespace pe = platform::host::pe;
namespace fs = std::filesystem;

std::string Show(const pe::Name& n) {
  return n.IsNumber() ? "#" + std::to_string(n.id) : pe::NameToAnsi(n);
}

// One line per resource: type/name/language=data.
std::vector<std::string> Lines(const std::vector<pe::Resource>& resources) {
  std::vector<std::string> lines;
  for (const pe::Resource& r : resources) {
    lines.push_back(Show(r.type) + "/" + Show(r.name) + "/" + std::to_string(r.language) + "=" +
                    std::to_string(r.data.size()) + ":" + r.data.substr(0, 16));
  }
  return lines;
}

std::vector<pe::Resource> Read(std::string_view image) {
  pe::Layout layout;
  std::string error;
  std::vector<pe::Resource> resources;
  EXPECT_TRUE(pe::ParseLayout(image, &layout, &error)) << error;
  EXPECT_TRUE(pe::ReadResources(image, layout, &resources, &error)) << error;
  return resources;
}

pe::Resource Make(pe::Name type, pe::Name name, std::uint16_t language, std::string data) {
  pe::Resource r;
  r.type = std::move(type);
  r.name = std::move(name);
  r.language = language;
  r.data = std::move(data);
  return r;
}
pe::Name Id(std::uint16_t id) { return pe::NameFromAnsi(id, ""); }
// A name as given (the writer keeps its case).
pe::Name Named(const char* text) {
  pe::Name n;
  for (const char* c = text; *c != 0; ++c) n.text.push_back(static_cast<char16_t>(*c));
  return n;
}

std::uint32_t Get32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void Put32(std::string* b, std::size_t at, std::uint32_t v) { std::memcpy(b->data() + at, &v, 4); }

// What a written image must keep true, whatever the change: it parses, its
// sections lie in SizeOfImage and in the file in order, its resource
// directory names the last section's tree, it is unsigned, and its checksum
// is right when it had one.
void ExpectConsistent(std::string_view written, const pe::Layout& before) {
  pe::Layout l;
  std::string error;
  ASSERT_TRUE(pe::ParseLayout(written, &l, &error)) << error;
  EXPECT_EQ(l.is64, before.is64);
  EXPECT_EQ(l.certificate_size, 0u);
  EXPECT_EQ(Get32(written, l.certificate_directory_offset), 0u);
  EXPECT_EQ(Get32(written, l.certificate_directory_offset + 4), 0u);
  if (before.checksum != 0) {
    EXPECT_EQ(l.checksum, pe::ComputeChecksum(written, l.checksum_offset));
  }
  std::uint32_t initialized = 0;
  for (const pe::Section& s : l.sections) {
    EXPECT_LE(std::uint64_t{s.virtual_address} + s.virtual_size, l.size_of_image) << s.name;
    EXPECT_EQ(s.raw_offset % l.file_alignment, 0u) << s.name;
    EXPECT_EQ(s.raw_size % l.file_alignment, 0u) << s.name;
    if ((s.characteristics & 0x40) != 0) initialized += s.raw_size;
  }
  EXPECT_EQ(l.size_of_image % l.section_alignment, 0u);
  EXPECT_EQ(l.size_of_initialized_data - initialized,
            before.size_of_initialized_data -
                [&] {
                  std::uint32_t sum = 0;
                  for (const pe::Section& s : before.sections) {
                    if ((s.characteristics & 0x40) != 0) sum += s.raw_size;
                  }
                  return sum;
                }())
      << "SizeOfInitializedData follows the raw sizes of initialized sections";
  const pe::DataDirectory& d = l.directories[pe::kDirectoryResource];
  std::uint32_t offset = 0;
  EXPECT_TRUE(pe::RvaToOffset(l, d.address, d.size, &offset));
}

std::vector<pe::Resource> Sorted(std::vector<pe::Resource> resources) {
  std::stable_sort(resources.begin(), resources.end(), [](const pe::Resource& a, const pe::Resource& b) {
    if (pe::NameLess(a.type, b.type) || pe::NameLess(b.type, a.type)) return pe::NameLess(a.type, b.type);
    if (pe::NameLess(a.name, b.name) || pe::NameLess(b.name, a.name)) return pe::NameLess(a.name, b.name);
    return a.language < b.language;
  });
  return resources;
}

TEST(PeImage, LayoutAndChecksumOfFilesTheLinkerMade) {
  for (bool is64 : {false, true}) {
    OVSETUP_PE_FIXTURE(image, is64, PeFixtures::kPlain);
    pe::Layout l;
    std::string error;
    ASSERT_TRUE(pe::ParseLayout(image, &l, &error)) << error;
    EXPECT_EQ(l.is64, is64);
    EXPECT_EQ(l.machine, is64 ? 0x8664 : 0x14c);
    EXPECT_EQ(l.directories.size(), 16u);
    EXPECT_EQ(l.end_of_sections, image.size());
    ASSERT_NE(l.checksum, 0u) << "the MinGW linker sets the checksum";
    EXPECT_EQ(pe::ComputeChecksum(image, l.checksum_offset), l.checksum);
    EXPECT_EQ(Get32(image, l.checksum_offset), l.checksum);
    EXPECT_EQ(l.certificate_directory_offset, l.data_directory_offset + 32);
    const std::vector<std::string> lines = Lines(Read(image));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "#10/MYDATA/1033=10:named data");
    EXPECT_EQ(lines[1], "#10/#7/1033=8:numbered");
    EXPECT_EQ(lines[2].rfind("#16/#1/1033=", 0), 0u) << lines[2];
  }
}

// The changes every image kind goes through, each checked by reading the
// written image back and by its headers' consistency.
TEST(PeImage, WrittenImagesHoldExactlyTheNewResources) {
  const std::string big(70000, 'B');  // larger than the old section: a new one
  const struct {
    const char* what;
    std::vector<pe::Resource> (*change)(std::vector<pe::Resource>, const std::string& big);
  } changes[] = {
      {"unchanged", [](std::vector<pe::Resource> r, const std::string&) { return r; }},
      {"one replaced, one added in another language",
       [](std::vector<pe::Resource> r, const std::string&) {
         r[1].data = "changed";
         r.push_back(Make(Id(10), Id(7), 1031, "german"));
         r.push_back(Make(Named("ZZ"), Named("first"), 0, "new type"));
         return r;
       }},
      {"a resource larger than the old section",
       [](std::vector<pe::Resource> r, const std::string& b) {
         r.push_back(Make(Id(10), Named("BIG"), 1033, b));
         return r;
       }},
      {"all removed", [](std::vector<pe::Resource>, const std::string&) {
         return std::vector<pe::Resource>{};
       }},
  };
  for (bool is64 : {false, true}) {
    for (PeFixtures::Kind kind : {PeFixtures::kPlain, PeFixtures::kSigned}) {
      OVSETUP_PE_FIXTURE(original, is64, kind);
      for (bool overlay : {false, true}) {
        std::string image = original;
        pe::Layout before;
        std::string error;
        ASSERT_TRUE(pe::ParseLayout(image, &before, &error)) << error;
        if (kind == PeFixtures::kSigned) {
          ASSERT_NE(before.certificate_size, 0u);
        }
        const std::string tail = "OVERLAY-DATA-KEPT";
        if (overlay) {
          // Bytes after the sections that are not the certificate table:
          // inserted before it, so a signed file stays well formed.
          image.insert(before.end_of_sections, tail);
          if (before.certificate_size != 0) {
            Put32(&image, before.certificate_directory_offset,
                  before.certificate_offset + static_cast<std::uint32_t>(tail.size()));
          }
          ASSERT_TRUE(pe::ParseLayout(image, &before, &error)) << error;
        }
        for (const auto& change : changes) {
          SCOPED_TRACE(std::string(is64 ? "64-bit" : "32-bit") +
                       (kind == PeFixtures::kSigned ? " signed" : "") +
                       (overlay ? " with overlay, " : ", ") + change.what);
          const std::vector<pe::Resource> wanted = change.change(Read(image), big);
          std::string written;
          ASSERT_TRUE(pe::WriteResources(image, wanted, &written, &error)) << error;
          ExpectConsistent(written, before);
          EXPECT_EQ(Lines(Read(written)), Lines(Sorted(wanted)));
          const std::vector<pe::Resource> got = Read(written);
          for (std::size_t i = 0; i < got.size() && i < wanted.size(); ++i) {
            EXPECT_EQ(got[i].data, Sorted(wanted)[i].data);
          }
          if (overlay) {
            EXPECT_EQ(written.substr(written.size() - tail.size()), tail);
          } else {
            pe::Layout after;
            ASSERT_TRUE(pe::ParseLayout(written, &after, &error));
            EXPECT_EQ(after.end_of_sections, written.size()) << "the certificate table is gone";
          }
          // Written twice, the image does not change any more.
          std::string again;
          ASSERT_TRUE(pe::WriteResources(written, Read(written), &again, &error)) << error;
          EXPECT_EQ(again.size(), written.size());
        }
      }
    }
  }
}

TEST(PeImage, ResourcesAreWrittenInWindowsOrder) {
  OVSETUP_PE_FIXTURE(image, false, PeFixtures::kPlain);
  const std::vector<pe::Resource> given = {
      Make(Id(10), Id(9), 1033, "9"),      Make(Id(10), Named("beta"), 1033, "b"),
      Make(Id(10), Id(3), 1033, "3"),      Make(Id(10), Named("Alpha"), 1033, "a"),
      Make(Named("Zed"), Id(1), 0, "z"),   Make(Id(3), Id(1), 1033, "icon"),
      Make(Id(10), Id(3), 0, "3 neutral"), Make(Named("abc"), Id(1), 0, "abc"),
      Make(Id(10), Id(9), 1033, "9 again"),  // the later one wins
  };
  std::string written, error;
  ASSERT_TRUE(pe::WriteResources(image, given, &written, &error)) << error;
  EXPECT_EQ(Lines(Read(written)),
            (std::vector<std::string>{"ABC/#1/0=3:abc", "ZED/#1/0=1:z", "#3/#1/1033=4:icon",
                                      "#10/ALPHA/1033=1:a", "#10/BETA/1033=1:b",
                                      "#10/#3/0=9:3 neutral", "#10/#3/1033=1:3",
                                      "#10/#9/1033=7:9 again"}));
  // The names keep the case they were given; only the A form is upper case.
  EXPECT_EQ(Read(written)[3].name.text, u"Alpha");
  // Data on 8-byte boundaries.
  pe::Layout l;
  ASSERT_TRUE(pe::ParseLayout(written, &l, &error));
  const pe::DataDirectory& d = l.directories[pe::kDirectoryResource];
  std::uint32_t root = 0;
  ASSERT_TRUE(pe::RvaToOffset(l, d.address, 16, &root));
  // Data entries follow the directory tables; each points to an 8-aligned RVA.
  bool saw_entry = false;
  for (std::uint32_t at = root; at + 16 <= root + d.size; at += 4) {
    const std::uint32_t rva = Get32(written, at), size = Get32(written, at + 4);
    std::uint32_t off = 0;
    if (rva > d.address && rva < d.address + d.size && size == 9 &&
        pe::RvaToOffset(l, rva, size, &off) && written.substr(off, size) == "3 neutral") {
      EXPECT_EQ((rva - d.address) % 8, 0u);
      saw_entry = true;
    }
  }
  EXPECT_TRUE(saw_entry);
}

// Hand-made damage: each gives a clear error, never a read outside.
TEST(PeImage, HostileImagesGiveClearErrors) {
  OVSETUP_PE_FIXTURE(image, false, PeFixtures::kPlain);
  pe::Layout good;
  std::string error;
  ASSERT_TRUE(pe::ParseLayout(image, &good, &error));
  const pe::DataDirectory rd = good.directories[pe::kDirectoryResource];
  std::uint32_t root = 0;
  ASSERT_TRUE(pe::RvaToOffset(good, rd.address, 16, &root));
  const struct {
    const char* what;
    void (*damage)(std::string*, const pe::Layout&, std::uint32_t root);
    bool layout_fails;
    const char* message;
  } cases[] = {
      {"no MZ", [](std::string* b, const pe::Layout&, std::uint32_t) { (*b)[0] = 'X'; }, true,
       "MZ"},
      {"PE offset past the end",
       [](std::string* b, const pe::Layout&, std::uint32_t) { Put32(b, 0x3c, 0x7ffffff0); }, true,
       "signature"},
      {"section past the end",
       [](std::string* b, const pe::Layout& l, std::uint32_t) {
         Put32(b, l.sections[0].header_offset + 16, 0x7fffffff);
       },
       true, "outside the file"},
      {"certificate table past the end",
       [](std::string* b, const pe::Layout& l, std::uint32_t) {
         Put32(b, l.certificate_directory_offset, static_cast<std::uint32_t>(b->size() - 4));
         Put32(b, l.certificate_directory_offset + 4, 64);
       },
       true, "certificate"},
      {"optional header size beyond the file",
       [](std::string* b, const pe::Layout& l, std::uint32_t) {
         (*b)[l.file_header_offset + 16] = '\xff';
         (*b)[l.file_header_offset + 17] = '\xff';
       },
       true, ""},
      {"a subdirectory pointing back at the root",
       [](std::string* b, const pe::Layout&, std::uint32_t r) { Put32(b, r + 16 + 4, 0x80000000u); },
       false, "loop"},
      {"an absurd entry count",
       [](std::string* b, const pe::Layout&, std::uint32_t r) {
         (*b)[r + 14] = '\xff';
         (*b)[r + 15] = '\xff';
       },
       false, "outside the section"},
      {"a subdirectory outside the section",
       [](std::string* b, const pe::Layout&, std::uint32_t r) { Put32(b, r + 16 + 4, 0xfffffff0u); },
       false, "outside the section"},
      {"a name outside the section",
       [](std::string* b, const pe::Layout&, std::uint32_t r) { Put32(b, r + 16, 0xfffffff0u); },
       false, "outside the section"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = image;
    c.damage(&bad, good, root);
    pe::Layout l;
    error.clear();
    const bool parsed = pe::ParseLayout(bad, &l, &error);
    EXPECT_EQ(parsed, !c.layout_fails) << error;
    if (parsed) {
      std::vector<pe::Resource> resources;
      EXPECT_FALSE(pe::ReadResources(bad, l, &resources, &error));
    }
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    std::string written;
    EXPECT_FALSE(parsed && c.layout_fails);
    if (c.layout_fails) {
      EXPECT_FALSE(pe::WriteResources(bad, {}, &written, &error));
    }
  }
  // Every cut of the file: the layout or the tree fails or reads, nothing worse.
  for (std::size_t size = 0; size < image.size(); size += 61) {
    const std::string_view cut(image.data(), size);
    pe::Layout l;
    std::vector<pe::Resource> resources;
    if (pe::ParseLayout(cut, &l, &error)) (void)pe::ReadResources(cut, l, &resources, &error);
  }
}

// An unstripped file keeps its COFF symbol and string tables after the
// sections; moved there by a new section, the header's pointer follows, or
// the debug sections' long names ("/4" into the string table) break.
TEST(PeImage, SymbolTableMovesWithTheOverlay) {
  OVSETUP_PE_FIXTURE(image, true, PeFixtures::kUnstripped);
  pe::Layout before;
  std::string error;
  ASSERT_TRUE(pe::ParseLayout(image, &before, &error)) << error;
  const std::uint32_t symbols = Get32(image, before.file_header_offset + 8);
  ASSERT_GE(symbols, before.end_of_sections) << "the fixture has its symbol table after the sections";
  std::vector<pe::Resource> wanted = Read(image);
  wanted.push_back(Make(Id(10), Named("BIG"), 1033, std::string(70000, 'B')));
  std::string written;
  ASSERT_TRUE(pe::WriteResources(image, wanted, &written, &error)) << error;
  pe::Layout after;
  ASSERT_TRUE(pe::ParseLayout(written, &after, &error)) << error;
  const std::uint32_t moved = Get32(written, after.file_header_offset + 8);
  EXPECT_EQ(moved - after.end_of_sections, symbols - before.end_of_sections);
  EXPECT_EQ(written.substr(moved), image.substr(symbols));
  const PeTools& tools = PeFixtures::Get().tools();
  if (tools.objdump.empty()) return;
  const fs::path file = fs::temp_directory_path() / ("ovsetup-pe-symbols-" + std::to_string(::getpid()) + ".exe");
  WriteBytes(file, written);
  std::string out;
  EXPECT_EQ(RunCommand(tools.objdump + " -h " + Quote(file), &out), 0) << out;
  EXPECT_NE(out.find(".debug_info"), std::string::npos) << out;
  fs::remove(file);
}

// Independent readers of the written files: objdump's section table and
// data directories, icoutils' resource list.
TEST(PeImage, WrittenImagesReadRightByOtherTools) {
  const PeTools& tools = PeFixtures::Get().tools();
  if (tools.objdump.empty() && tools.wrestool.empty()) GTEST_SKIP() << "objdump and wrestool missing";
  const fs::path folder = fs::temp_directory_path() / ("ovsetup-pe-tools-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  for (bool is64 : {false, true}) {
    OVSETUP_PE_FIXTURE(image, is64, PeFixtures::kSigned);
    std::vector<pe::Resource> wanted = Read(image);
    wanted.push_back(Make(Id(10), Named("BIG"), 1033, std::string(70000, 'B')));
    wanted.push_back(Make(Id(10), Id(7), 1031, "german"));
    std::string written, error;
    ASSERT_TRUE(pe::WriteResources(image, wanted, &written, &error)) << error;
    const fs::path file = folder / (is64 ? "w64.exe" : "w32.exe");
    WriteBytes(file, written);
    pe::Layout l;
    ASSERT_TRUE(pe::ParseLayout(written, &l, &error));
    std::string out;
    if (!tools.objdump.empty()) {
      ASSERT_EQ(RunCommand(tools.objdump + " -x " + Quote(file), &out), 0) << out;
      EXPECT_EQ(out.find("warning"), std::string::npos) << out;
      char line[128];
      std::snprintf(line, sizeof line, "Entry 2 %0*x %08x Resource Directory [.rsrc]", is64 ? 16 : 8,
                    l.directories[2].address, l.directories[2].size);
      EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
      std::snprintf(line, sizeof line, "Entry 4 %0*x 00000000 Security Directory", is64 ? 16 : 8, 0);
      EXPECT_NE(out.find(line), std::string::npos) << line;
      std::snprintf(line, sizeof line, "SizeOfImage\t\t%08x", l.size_of_image);
      EXPECT_NE(out.find(line), std::string::npos) << line;
      std::snprintf(line, sizeof line, "CheckSum\t\t%08x", l.checksum);
      EXPECT_NE(out.find(line), std::string::npos) << line;
      EXPECT_NE(out.find(".rsrc"), std::string::npos);
    }
    if (tools.wrestool.empty()) {
      std::printf("[   NOTE   ] wrestool (icoutils) missing: its check of the written files skipped\n");
    } else {
      ASSERT_EQ(RunCommand(tools.wrestool + " -l " + Quote(file), &out), 0) << out;
      EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')), wanted.size()) << out;
      EXPECT_NE(out.find("--type=10 --name='BIG' --language=1033 [type=rcdata offset="),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("--type=10 --name=7 --language=1031 [type=rcdata"), std::string::npos)
          << out;
      // Each listed resource's bytes, at the address wrestool found (an RVA),
      // are ours.
      std::size_t found = 0;
      for (std::size_t at = out.find("offset=0x"); at != std::string::npos;
           at = out.find("offset=0x", at + 1)) {
        const auto rva = static_cast<std::uint32_t>(std::stoul(out.substr(at + 9), nullptr, 16));
        const auto size = static_cast<std::uint32_t>(std::stoul(out.substr(out.find("size=", at) + 5)));
        std::uint32_t offset = 0;
        if (!pe::RvaToOffset(l, rva, size, &offset)) continue;
        for (const pe::Resource& r : wanted) {
          if (r.data.size() == size && written.compare(offset, size, r.data) == 0) {
            ++found;
            break;
          }
        }
      }
      EXPECT_EQ(found, wanted.size()) << out;
    }
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace ovsetup::testing
