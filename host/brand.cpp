#include "host/brand.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer/xml_reader.h"
#include "platform/host/machine.h"
#include "platform/host/pe_image.h"

extern char** environ;

namespace ovsetup::hostapp {

const char kBrandHelp[] = R"HELP(Usage: ovsetup-host brand LIBRARY BRANDING.xml OUTPUT
  Writes OUTPUT, a copy of LIBRARY that carries BRANDING.xml as its
  "branding" resource, which GetBranding reads. For the Windows DLL (a PE
  file) the document becomes the RCDATA resource "BRANDING" (language
  neutral), replacing one that is there; for the Linux library (an ELF
  file) it becomes the section .ovsetup.branding, added with objcopy.
  The document must be well formed; nothing is written otherwise.
)HELP";

namespace {

namespace fs = std::filesystem;
namespace pe = platform::host::pe;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr char kSection[] = ".ovsetup.branding";

int Fail(const std::string& message) {
  std::fprintf(stderr, "ovsetup-host brand: %s\n", message.c_str());
  return kExitUsage;
}

bool ReadAll(const fs::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// Through the one safe replace: a failed write leaves OUTPUT as it was.
bool WriteAll(const fs::path& path, std::string_view bytes, std::string* error) {
  return ovsetup::platform::host::ReplaceFileContents(path, bytes, error);
}

int BrandPe(const std::string& image, const std::string& document, const fs::path& output) {
  pe::Layout layout;
  std::string error;
  if (!pe::ParseLayout(image, &layout, &error)) return Fail("not a PE file we can write: " + error);
  std::vector<pe::Resource> resources;
  if (!pe::ReadResources(image, layout, &resources, &error)) {
    return Fail("the library's resources cannot be read: " + error);
  }
  pe::Resource branding;
  branding.type = pe::Name{10, {}};
  branding.name = pe::Name{0, u"BRANDING"};
  branding.language = 0;
  branding.data = document;
  // The writer keeps the last of duplicates, so this replaces an older one.
  resources.push_back(std::move(branding));
  std::string written;
  if (!pe::WriteResources(image, resources, &written, &error)) {
    return Fail("the resources cannot be written: " + error);
  }
  if (!WriteAll(output, written, &error)) return Fail(error);
  return kExitOk;
}

int BrandElf(const fs::path& library, const fs::path& document, const fs::path& output) {
  const std::string add = std::string(kSection) + "=" + document.string();
  const std::string flags = std::string(kSection) + "=noload,readonly";
  // objcopy writes into a folder of our own, made afresh, so no name it
  // writes can be one somebody else prepared; the result then replaces
  // OUTPUT as the PE path's does.
  std::string folder = (fs::temp_directory_path() / "ovsetup-brand-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return Fail("no temporary folder for objcopy");
  struct RemoveFolder {
    fs::path path;
    ~RemoveFolder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{folder};
  const fs::path temporary = fs::path(folder) / "branded";
  std::vector<std::string> args = {"objcopy",      "--add-section",       add,
                                   "--set-section-flags", flags, library.string(),
                                   temporary.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawnp(&child, "objcopy", nullptr, nullptr, argv.data(), environ) != 0) {
    return Fail("objcopy cannot be started");
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Fail("objcopy failed on " + library.string());
  }
  std::string written, error;
  if (!ReadAll(temporary, &written)) return Fail("cannot read what objcopy wrote");
  if (!WriteAll(output, written, &error)) return Fail(error);
  return kExitOk;
}

}  // namespace

int CommandBrand(int argc, char** argv) {
  std::vector<std::string> positional;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kBrandHelp, stdout);
      return kExitOk;
    }
    positional.push_back(arg);
  }
  if (positional.size() != 3) {
    std::fputs(kBrandHelp, stderr);
    return Fail("brand needs LIBRARY, BRANDING.xml and OUTPUT");
  }
  const fs::path library = positional[0], document_file = positional[1], output = positional[2];
  std::string document, image;
  if (!ReadAll(document_file, &document)) return Fail("cannot read " + document_file.string());
  try {
    // Parsed as GetBranding parses it, so that a document the library would
    // refuse is refused here.
    (void)installer::ReadXmlDocument(document, installer::XmlEncodingRule::kUtf8ElseLatin1);
  } catch (const installer::XmlReadFailure& e) {
    return Fail(document_file.string() + ": " + e.what());
  }
  if (!ReadAll(library, &image)) return Fail("cannot read " + library.string());
  if (image.compare(0, 2, "MZ") == 0) return BrandPe(image, document, output);
  if (image.compare(0, 4, "\x7F" "ELF") == 0) return BrandElf(library, document_file, output);
  return Fail(library.string() + " is neither a PE nor an ELF file");
}

}  // namespace ovsetup::hostapp
