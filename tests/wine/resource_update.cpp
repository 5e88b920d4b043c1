// Our resource writer against Windows' own (BeginUpdateResourceA,
// UpdateResourceA, EndUpdateResourceA): each input gets the same changes
// both ways, and both outputs must hold the same resources (type, name,
// language, bytes) as our reader reads them. How the two lay the file out
// may differ; those differences are printed as notes, not failures.
//
// The inputs are made from this program's own file in a scratch folder:
// the file with a first set of resources (written by Windows), and that
// file with bytes appended after its sections (an overlay).
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/pe_image.h"
#include "tests/wine/checks.h"

namespace {

namespace fs = std::filesystem;
namespace pe = ovsetup::platform::host::pe;
using ovsetup::testing::Checks;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string rather
// than an error, and the parsers then report it.
std::string Get(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces the file's contents; a failed open or write goes unreported here.
void Put(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// One change: data to add or replace, or a removal.
struct Change {
  WORD type;             // a number, or 0 for a named type
  const char* type_name;
  WORD name;             // a number, or 0 for `name_text`
  const char* name_text;
  WORD language;
  std::string data;
  // When set, `data` is ignored and the entry with this type, name and language is deleted
  // instead.
  bool remove = false;
};

// A nonzero id takes precedence over the text, the same choice ApplyWithWindows makes between
// MAKEINTRESOURCEA and the string, so both writers address the same entry.
pe::Name ToName(WORD id, const char* text) {
  return id != 0 ? pe::NameFromAnsi(id, "") : pe::NameFromAnsi(0, text);
}

bool ApplyWithWindows(const fs::path& file, bool delete_existing, const std::vector<Change>& changes,
                      std::string* why) {
  // Passing delete_existing as BeginUpdateResourceA's bDeleteExistingResources makes Windows drop
  // every resource already in the file before the changes, which ApplyWithOurs mirrors by starting
  // from an empty list.
  HANDLE update = BeginUpdateResourceA(file.string().c_str(), delete_existing);
  if (update == nullptr) {
    *why = "BeginUpdateResourceA: " + std::to_string(GetLastError());
    return false;
  }
  for (const Change& c : changes) {
    LPCSTR type = c.type != 0 ? MAKEINTRESOURCEA(c.type) : c.type_name;
    LPCSTR name = c.name != 0 ? MAKEINTRESOURCEA(c.name) : c.name_text;
    // A removal is asked for as NULL data of size 0, the form UpdateResourceA treats as a
    // deletion.
    const BOOL ok =
        c.remove ? UpdateResourceA(update, type, name, c.language, nullptr, 0)
                 : UpdateResourceA(update, type, name, c.language, const_cast<char*>(c.data.data()),
                                   static_cast<DWORD>(c.data.size()));
    if (!ok) {
      *why = "UpdateResourceA: " + std::to_string(GetLastError());
      // TRUE discards the pending changes, so a failed change leaves the file as it was; this
      // call's own result is not checked.
      EndUpdateResourceA(update, TRUE);
      return false;
    }
  }
  // FALSE commits: only here does Windows rewrite the file.
  if (!EndUpdateResourceA(update, FALSE)) {
    *why = "EndUpdateResourceA: " + std::to_string(GetLastError());
    return false;
  }
  return true;
}

// Builds the full resource list in memory and writes it once. Changes apply in order, so a later
// change for the same type, name and language overrides an earlier one, and removing an absent
// resource does nothing.
bool ApplyWithOurs(const fs::path& file, bool delete_existing, const std::vector<Change>& changes,
                   std::string* why) {
  const std::string image = Get(file);
  pe::Layout layout;
  std::vector<pe::Resource> resources;
  if (!pe::ParseLayout(image, &layout, why)) return false;
  if (!delete_existing && !pe::ReadResources(image, layout, &resources, why)) return false;
  for (const Change& c : changes) {
    const pe::Name type = ToName(c.type, c.type_name), name = ToName(c.name, c.name_text);
    // Names match when neither sorts before the other under NameLess, not by ==, so any two names
    // that NameLess orders as equal count as one entry.
    auto same = [&](const pe::Resource& r) {
      return !pe::NameLess(r.type, type) && !pe::NameLess(type, r.type) &&
             !pe::NameLess(r.name, name) && !pe::NameLess(name, r.name) &&
             r.language == c.language;
    };
    std::erase_if(resources, same);
    if (!c.remove) {
      pe::Resource r;
      r.type = type;
      r.name = name;
      r.language = c.language;
      r.data = c.data;
      // Appended unsorted; ordering the list is left to WriteResources.
      resources.push_back(r);
    }
  }
  std::string written;
  // The new image is derived from the original bytes plus the list; the file is rewritten only
  // after this succeeds, so a failure leaves it untouched.
  if (!pe::WriteResources(image, resources, &written, why)) return false;
  Put(file, written);
  return true;
}

// A numbered name shows as "#" and its number, e.g. id 7 gives "#7"; a named one shows as its
// text.
std::string Show(const pe::Name& n) {
  return n.IsNumber() ? "#" + std::to_string(n.id) : pe::NameToAnsi(n);
}

// Short-circuits: resources are read only when the layout parses, and `layout` may be filled even
// if reading the resources then fails.
bool ReadAll(const std::string& image, pe::Layout* layout, std::vector<pe::Resource>* resources,
             std::string* why) {
  return pe::ParseLayout(image, layout, why) && pe::ReadResources(image, *layout, resources, why);
}

// The resources of both files alike; the layouts' differences as notes.
// Wine's UpdateResourceA keeps a resource it is asked to delete (NULL data
// of size 0), where Windows deletes it: such a resource left in Windows'
// file is noted and set aside.
void Compare(Checks& checks, const std::string& what, const fs::path& windows, const fs::path& ours,
             const std::vector<Change>& changes) {
  const std::string a = Get(windows), b = Get(ours);
  pe::Layout la, lb;
  std::vector<pe::Resource> ra, rb;
  std::string why;
  checks.ExpectTrue(what + ": Windows' file reads: " + why, ReadAll(a, &la, &ra, &why));
  checks.ExpectTrue(what + ": our file reads: " + why, ReadAll(b, &lb, &rb, &why));
  // Only Windows' list is trimmed, by == rather than NameLess, so a resource Wine kept despite a
  // removal is not counted as a mismatch against ours.
  for (const Change& c : changes) {
    if (!c.remove) continue;
    const pe::Name type = ToName(c.type, c.type_name), name = ToName(c.name, c.name_text);
    // erase_if returns how many entries it removed; nonzero means the deleted resource was still
    // there.
    const auto kept = std::erase_if(ra, [&](const pe::Resource& r) {
      return r.type == type && r.name == name && r.language == c.language;
    });
    if (kept != 0) {
      std::printf("note %s: Windows (Wine) kept %s/%s/%u, which was to be deleted\n", what.c_str(),
                  Show(type).c_str(), Show(name).c_str(), c.language);
    }
  }
  checks.ExpectTrue(what + ": as many resources (" + std::to_string(ra.size()) + ", ours " +
                        std::to_string(rb.size()) + ")",
                    ra.size() == rb.size());
  // Pairs are matched by position, so both reads must list resources in the same order; bounding
  // by the shorter list avoids reading past the end when the counts already differ.
  for (std::size_t i = 0; i < ra.size() && i < rb.size(); ++i) {
    const std::string id = Show(ra[i].type) + "/" + Show(ra[i].name) + "/" +
                           std::to_string(ra[i].language);
    checks.ExpectTrue(what + ": resource " + std::to_string(i) + " " + id + ", ours " +
                          Show(rb[i].type) + "/" + Show(rb[i].name) + "/" +
                          std::to_string(rb[i].language),
                      ra[i].type == rb[i].type && ra[i].name == rb[i].name &&
                          ra[i].language == rb[i].language);
    checks.ExpectTrue(what + ": " + id + " bytes", ra[i].data == rb[i].data);
    // A differing code page is only noted, never a failure.
    if (ra[i].code_page != rb[i].code_page) {
      std::printf("note %s: %s code page %u, ours %u\n", what.c_str(), id.c_str(),
                  ra[i].code_page, rb[i].code_page);
    }
  }
  // Prints only fields that differ; every value is widened to 64 bits so one format string serves
  // all of them.
  auto note = [&](const char* field, std::uint64_t x, std::uint64_t y) {
    if (x != y) {
      std::printf("note %s: %s %llu, ours %llu\n", what.c_str(), field,
                  static_cast<unsigned long long>(x), static_cast<unsigned long long>(y));
    }
  };
  note("file size", a.size(), b.size());
  note("sections", la.sections.size(), lb.sections.size());
  note("SizeOfImage", la.size_of_image, lb.size_of_image);
  note("SizeOfInitializedData", la.size_of_initialized_data, lb.size_of_initialized_data);
  note("checksum", la.checksum, lb.checksum);
  // Index 2 of the data directories is the PE resource table entry.
  note("resource directory RVA", la.directories[2].address, lb.directories[2].address);
  note("resource directory size", la.directories[2].size, lb.directories[2].size);
  note("certificate table size", la.certificate_size, lb.certificate_size);
  // Ours recomputes a checksum the file had; Wine leaves the old one.
  checks.ExpectTrue(what + ": our checksum is the image checksum",
                    lb.checksum == 0 || lb.checksum == pe::ComputeChecksum(b, lb.checksum_offset));
  // A checksum that no longer matches the image is only noted for Windows' output, while ours is
  // required to match above.
  if (la.checksum != 0 && la.checksum != pe::ComputeChecksum(a, la.checksum_offset)) {
    std::printf("note %s: Windows (Wine) left a stale checksum\n", what.c_str());
  }
  // The marker main appends to make the overlay input. If Windows' output ends with it, ours must
  // too; if only ours does, that is a note.
  const std::string tail = "OVERLAY-KEPT";
  if (a.size() >= tail.size() && a.compare(a.size() - tail.size(), tail.size(), tail) == 0) {
    checks.ExpectTrue(what + ": our file keeps the overlay too",
                      b.size() >= tail.size() && b.compare(b.size() - tail.size(), tail.size(), tail) == 0);
  } else if (b.size() >= tail.size() && b.compare(b.size() - tail.size(), tail.size(), tail) == 0) {
    std::printf("note %s: Windows drops the overlay, ours keeps it\n", what.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  Checks checks;
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  // Cleared first so files left by an earlier run cannot mix in; the error code absorbs the case
  // of no folder.
  const fs::path folder = fs::temp_directory_path() / "ovsetup-resource-update";
  std::error_code ec;
  fs::remove_all(folder, ec);
  // This overload throws on failure, ending the program before any case runs.
  fs::create_directories(folder);

  // The first set, on a copy of this program, by Windows.
  const std::vector<Change> first = {
      {10, nullptr, 0, "MYDATA", 1033, "named data"},
      {10, nullptr, 7, nullptr, 1033, "numbered"},
      {16, nullptr, 1, nullptr, 1033, std::string(300, 'v')},
      {0, "CUSTOM", 3, nullptr, 0, "custom"},
  };
  const fs::path base = folder / "base.exe";
  fs::copy_file(self, base, ec);
  std::string why;
  // Windows, not ours, writes the first set onto `base`, which then serves as input to later
  // cases.
  checks.ExpectTrue("the first set by Windows: " + why, ApplyWithWindows(base, false, first, &why));
  const fs::path with_overlay = folder / "overlay.exe";
  // The same image with bytes after its sections, so both writers must deal with an overlay.
  Put(with_overlay, Get(base) + "OVERLAY-KEPT");

  // "mydata" differs from the first set's "MYDATA" only in case, so the comparison shows whether
  // both writers match it to the same entry. Numbered resource 7 is removed in language 1033 and
  // added in 1031, and the 70000-byte entry is much larger than anything in the first set.
  const std::vector<Change> changes = {
      {10, nullptr, 0, "mydata", 1033, "replaced"},
      {10, nullptr, 7, nullptr, 1033, "", true},
      {10, nullptr, 7, nullptr, 1031, "german"},
      {10, nullptr, 0, "Big", 1033, std::string(70000, 'B')},
      {0, "Added", 2, nullptr, 0, "added"},
  };
  const struct {
    const char* what;
    fs::path input;
    bool delete_existing;
    const std::vector<Change>* changes;
  } cases[] = {
      {"the first set, ours from the bare program", self, false, &first},
      {"changes", base, false, &changes},
      {"changes to a file with an overlay", with_overlay, false, &changes},
      {"existing resources deleted", base, true, &changes},
  };
  // Numbers each case's output pair so every case keeps its own files for --keep.
  int n = 0;
  for (const auto& c : cases) {
    const fs::path windows = folder / ("windows" + std::to_string(n) + ".exe");
    const fs::path ours = folder / ("ours" + std::to_string(n) + ".exe");
    ++n;
    // Both writers start from an identical copy of the case's input.
    fs::copy_file(c.input, windows, fs::copy_options::overwrite_existing, ec);
    fs::copy_file(c.input, ours, fs::copy_options::overwrite_existing, ec);
    // Cleared so a message from the previous case cannot appear in this case's checks.
    why.clear();
    checks.ExpectTrue(std::string(c.what) + ", by Windows: " + why,
                      ApplyWithWindows(windows, c.delete_existing, *c.changes, &why));
    checks.ExpectTrue(std::string(c.what) + ", by ours: " + why,
                      ApplyWithOurs(ours, c.delete_existing, *c.changes, &why));
    Compare(checks, c.what, windows, ours, *c.changes);
  }
  // --keep leaves the files for a look with other tools.
  if (argc < 2 || std::string(argv[1]) != "--keep") fs::remove_all(folder, ec);
  return checks.Finish();
}
