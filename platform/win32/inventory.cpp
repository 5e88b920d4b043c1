// The inventory from Windows itself. Each reading is the system call that
// has it; what the process may not read (SMART data and physical disks need
// an administrator) or what this Windows lacks stays empty. Calls newer than
// Windows 95 and NT 4 are looked up when they are needed.
#include "platform/win32/inventory.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

namespace ovsetup::platform::win32 {
namespace {

template <class F>
F Lookup(const char* module, const char* name) {
  // GetModuleHandleA only finds a module already loaded in the process, so nothing is loaded here;
  // a null result means that either the module is not loaded or it lacks the named export, and
  // callers treat both cases as "this Windows lacks the call".
  HMODULE handle = ::GetModuleHandleA(module);
  if (handle == nullptr) return nullptr;
  // The cast goes through void* because FARPROC cannot be converted straight to an arbitrary
  // function-pointer type F; a missing export yields a null F.
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(handle, name)));
}

// Only trailing spaces are removed, so " ab  " becomes " ab"; callers that also need leading
// spaces gone skip them before calling.
std::string Trimmed(const char* text) {
  std::string s(text);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A REG_SZ or REG_EXPAND_SZ value, unexpanded; empty when absent.
std::string RegText(HKEY root, const char* path, const char* name) {
  HKEY key = nullptr;
  // A missing key or one the process may not read gives an empty string, the same as an absent
  // value.
  if (::RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char buffer[2048];
  DWORD type = 0;
  // One byte is held back so that the terminator written at buffer[size] stays inside the array
  // even for a value that fills all 2047 bytes; a longer value fails the query and yields empty
  // text.
  DWORD size = sizeof(buffer) - 1;
  std::string text;
  if (::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
          ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // Registry strings are not guaranteed to end in a terminator, so one is written at the
    // returned byte count.
    buffer[size] = '\0';
    text = buffer;
  }
  ::RegCloseKey(key);
  return text;
}

// The values of a Run-style key as "name=command".
std::vector<std::string> RunList(HKEY root, const char* path) {
  std::vector<std::string> items;
  HKEY key = nullptr;
  if (::RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return items;
  // Enumeration stops at ERROR_NO_MORE_ITEMS or after 1024 indexes, whichever comes first.
  for (DWORD i = 0; i < 1024; ++i) {
    char name[256];
    DWORD name_size = sizeof(name);
    BYTE data[2048];
    // As in RegText, one byte is kept free so that data[data_size] can take a terminator.
    DWORD data_size = sizeof(data) - 1;
    DWORD type = 0;
    const LONG status =
        ::RegEnumValueA(key, i, name, &name_size, nullptr, &type, data, &data_size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // Other failures, such as a name or data larger than its buffer, skip only that index and move
    // on to the next.
    if (status != ERROR_SUCCESS) continue;
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    data[data_size] = '\0';
    items.push_back(std::string(name) + "=" + reinterpret_cast<const char*>(data));
  }
  ::RegCloseKey(key);
  return items;
}

// Appends one entry per subkey of the Uninstall key in root; each field is read by RegText, which
// opens the subkey again for every value.
void ReadPrograms(HKEY root, std::vector<InvProgram>* programs) {
  const char* path = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  HKEY key = nullptr;
  if (::RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  // Subkey enumeration is capped at 4096 indexes and ends early at ERROR_NO_MORE_ITEMS.
  for (DWORD i = 0; i < 4096; ++i) {
    char name[256];
    DWORD size = sizeof(name);
    const LONG status = ::RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) continue;
    const std::string sub = std::string(path) + "\\" + name;
    InvProgram p;
    p.Name = RegText(root, sub.c_str(), "DisplayName");
    if (p.Name.empty()) continue;  // updates and parts without a name of their own
    p.Version = RegText(root, sub.c_str(), "DisplayVersion");
    p.Company = RegText(root, sub.c_str(), "Publisher");
    p.Source = RegText(root, sub.c_str(), "InstallSource");
    p.Uninstall = RegText(root, sub.c_str(), "UninstallString");
    // InstallDate is kept as the raw registry text, with no parsing.
    p.Date = RegText(root, sub.c_str(), "InstallDate");
    programs->push_back(std::move(p));
  }
  ::RegCloseKey(key);
}

std::string Locale(LCTYPE type) {
  char buffer[128];
  // GetLocaleInfoA returns 0 on failure, which here becomes an empty string.
  const int n = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buffer, sizeof(buffer));
  return n > 0 ? std::string(buffer) : std::string();
}
// Numeric locale fields are parsed with atoi, so "44" gives 44, while an empty or non-numeric
// reading gives 0.
std::int64_t LocaleNumber(LCTYPE type) { return std::atoi(Locale(type).c_str()); }

void Cpuid(unsigned leaf, unsigned regs[4]) {
#if defined(_MSC_VER)
  // Both branches fill regs as EAX, EBX, ECX, EDX, the order every caller below indexes.
  __cpuid(reinterpret_cast<int*>(regs), static_cast<int>(leaf));
#else
  __cpuid(leaf, regs[0], regs[1], regs[2], regs[3]);
#endif
}

// Reads the vendor, signature, feature flags, brand, L2 cache and power flags of the running
// processor with CPUID, then copies that one description once for each of count logical
// processors. The feature vectors of cpu are appended to, so cpu is expected to start empty.
void ReadCpu(InvCpu* cpu, DWORD count) {
  unsigned r[4] = {};
  Cpuid(0, r);
  // Leaf 0 returns the highest standard leaf in EAX; leaf 1 is only queried when it exists.
  const unsigned max_leaf = r[0];
  char vendor[13] = {};
  // The vendor string is stored in EBX, EDX, ECX in that order, giving 12 characters; the 13th
  // byte stays zero as the terminator.
  std::memcpy(vendor, &r[1], 4);
  std::memcpy(vendor + 4, &r[3], 4);
  std::memcpy(vendor + 8, &r[2], 4);
  InvProcessor p;
  p.Vendor = vendor;
  if (max_leaf >= 1) {
    Cpuid(1, r);
    const unsigned family = (r[0] >> 8) & 0xF, model = (r[0] >> 4) & 0xF;
    // The extended family is added only when the base family is 0xF, and the extended model is
    // shifted in only for families 6 and 0xF. For example, EAX 0x000306C3 gives family 6, ModelEx
    // 0x3C (60) and SteppingEx 3.
    p.FamilyEx = family == 0xF ? family + ((r[0] >> 20) & 0xFF) : family;
    p.ModelEx = family == 0x6 || family == 0xF ? model + (((r[0] >> 16) & 0xF) << 4) : model;
    p.SteppingEx = r[0] & 0xF;
    p.Type = (r[0] >> 12) & 0x3;
    p.Brand = r[1] & 0xFF;
    p.LogicalPerPackage = (r[1] >> 16) & 0xFF;
    p.APICID = (r[1] >> 24) & 0xFF;
    // The entries follow bit order 0 to 31 of EDX for leaf 1; an empty string marks a bit that
    // gets no entry.
    static const char* const kEdx[] = {"FPU", "VME", "DE", "PSE", "TSC", "MSR", "PAE", "MCE",
                                       "CX8", "APIC", "", "SEP", "MTRR", "PGE", "MCA", "CMOV",
                                       "PAT", "PSE36", "PSN", "CLFSH", "", "DS", "ACPI", "MMX",
                                       "FXSR", "SSE", "SSE2", "SS", "HTT", "TM", "IA64", "PBE"};
    static const char* const kEcx[] = {"SSE3", "PCLMULQDQ", "DTES64", "MONITOR", "DS-CPL", "VMX",
                                       "SMX", "EST", "TM2", "SSSE3", "CNXT-ID", "", "FMA",
                                       "CX16", "XTPR", "PDCM", "", "PCID", "DCA", "SSE4.1",
                                       "SSE4.2", "X2APIC", "MOVBE", "POPCNT", "", "AES",
                                       "XSAVE", "OSXSAVE", "AVX", "F16C", "RDRAND", ""};
    for (int bit = 0; bit < 32; ++bit) {
      // Only named bits are pushed, so each vector lists its features in bit order, each paired
      // with whether that bit is set.
      if (*kEdx[bit] != '\0') cpu->Standard1Features.emplace_back(kEdx[bit], (r[3] >> bit) & 1);
      if (*kEcx[bit] != '\0') cpu->Standard2Features.emplace_back(kEcx[bit], (r[2] >> bit) & 1);
    }
  }
  // Leaf 0x80000000 reports the highest extended leaf; each block below runs only if its leaf is
  // within that range.
  Cpuid(0x80000000u, r);
  const unsigned max_extended = r[0];
  if (max_extended >= 0x80000001u) {
    Cpuid(0x80000001u, r);
    // Unlike the standard lists, the extended lists are assigned whole, replacing any earlier
    // contents.
    cpu->Extended1Features = {{"LAHF", (r[2] & 1) != 0}, {"SVM", ((r[2] >> 2) & 1) != 0},
                              {"ABM", ((r[2] >> 5) & 1) != 0}, {"SSE4A", ((r[2] >> 6) & 1) != 0}};
    cpu->Extended2Features = {{"SYSCALL", ((r[3] >> 11) & 1) != 0}, {"NX", ((r[3] >> 20) & 1) != 0},
                              {"RDTSCP", ((r[3] >> 27) & 1) != 0}, {"LM", ((r[3] >> 29) & 1) != 0},
                              {"3DNow!Ext", ((r[3] >> 30) & 1) != 0},
                              {"3DNow!", ((r[3] >> 31) & 1) != 0}};
  }
  if (max_extended >= 0x80000004u) {
    // Three leaves of 16 bytes give 48 characters; the 49th byte stays zero, so the name is always
    // terminated.
    char brand[49] = {};
    for (unsigned i = 0; i < 3; ++i) {
      Cpuid(0x80000002u + i, r);
      std::memcpy(brand + 16 * i, r, 16);
    }
    const char* start = brand;
    while (*start == ' ') ++start;
    p.CPUName = Trimmed(start);
  }
  if (max_extended >= 0x80000006u) {
    Cpuid(0x80000006u, r);
    // The ECX of leaf 0x80000006 holds the L2 size in KB in bits 31 to 16, an associativity code
    // in bits 15 to 12 and the line size in bytes in bits 7 to 0.
    cpu->Level2 = {static_cast<std::int64_t>(r[2] >> 16), (r[2] >> 12) & 0xF, r[2] & 0xFF};
  }
  if (max_extended >= 0x80000007u) {
    Cpuid(0x80000007u, r);
    cpu->PowerManagementFeatures = {{"Invariant TSC", ((r[3] >> 8) & 1) != 0}};
  }
  p.GenericName = p.CPUName;
  p.MarketingName = p.CPUName;
  // The speed the registry records for the first processor (NT only).
  HKEY key = nullptr;
  // The speed recorded for processor 0 is given to every copy below; without the key, Frequency
  // keeps its default.
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                      0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD mhz = 0, size = sizeof(mhz), type = 0;
    if (::RegQueryValueExA(key, "~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&mhz), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD) {
      p.Frequency = mhz;
    }
    ::RegCloseKey(key);
  }
  // A count of 0 is treated as 1, so Processors always gains at least one entry; LogicalID is the
  // index of each copy.
  for (DWORD i = 0; i < (count == 0 ? 1 : count); ++i) {
    InvProcessor each = p;
    each.LogicalID = i;
    cpu->Processors.push_back(each);
  }
}

// Fills memory totals from the 64-bit GlobalMemoryStatusEx when kernel32 exports it, and otherwise
// from the 32-bit GlobalMemoryStatus; the address-space fields come from info.
void ReadMemory(InvMemory* m, const SYSTEM_INFO& info) {
  using GlobalMemoryStatusExFn = BOOL(WINAPI*)(LPMEMORYSTATUSEX);
  if (auto ex = Lookup<GlobalMemoryStatusExFn>("kernel32.dll", "GlobalMemoryStatusEx")) {
    MEMORYSTATUSEX status = {};
    // dwLength must be set before either call; if GlobalMemoryStatusEx fails, the six totals are
    // left as they were.
    status.dwLength = sizeof(status);
    if (ex(&status)) {
      m->PhysicalTotal = static_cast<std::int64_t>(status.ullTotalPhys);
      m->PhysicalFree = static_cast<std::int64_t>(status.ullAvailPhys);
      m->PageFileTotal = static_cast<std::int64_t>(status.ullTotalPageFile);
      m->PageFileFree = static_cast<std::int64_t>(status.ullAvailPageFile);
      m->VirtualTotal = static_cast<std::int64_t>(status.ullTotalVirtual);
      m->VirtualFree = static_cast<std::int64_t>(status.ullAvailVirtual);
    }
  } else {
    MEMORYSTATUS status = {};
    status.dwLength = sizeof(status);
    ::GlobalMemoryStatus(&status);
    m->PhysicalTotal = status.dwTotalPhys;
    m->PhysicalFree = status.dwAvailPhys;
    m->PageFileTotal = status.dwTotalPageFile;
    m->PageFileFree = status.dwAvailPageFile;
    m->VirtualTotal = status.dwTotalVirtual;
    m->VirtualFree = status.dwAvailVirtual;
  }
  m->AllocationGranularity = info.dwAllocationGranularity;
  // The pointer limits go through uintptr_t so they convert to integers of the right width on 32-
  // and 64-bit builds.
  m->MinAppAddress = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(info.lpMinimumApplicationAddress));
  m->MaxAppAddress = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(info.lpMaximumApplicationAddress));
  m->PageSize = info.dwPageSize;
}

void ReadDisks(InvDisk* disk) {
  char roots[512] = {};
  // The result is a list of roots such as "C:\" and "D:\", each ending in a zero and the whole
  // ending in a second zero; one byte is held back so that the final zero fits.
  const DWORD length = ::GetLogicalDriveStringsA(sizeof(roots) - 1, roots);
  // A result of sizeof(roots) or more is the size the list would need, so a list too long for the
  // buffer is skipped, as is a failed call.
  if (length == 0 || length >= sizeof(roots)) return;
  using GetDiskFreeSpaceExFn = BOOL(WINAPI*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER,
                                             PULARGE_INTEGER);
  const auto free_ex = Lookup<GetDiskFreeSpaceExFn>("kernel32.dll", "GetDiskFreeSpaceExA");
  // No "insert a disk" box for an empty drive.
  const UINT mode = ::SetErrorMode(SEM_FAILCRITICALERRORS);
  // Each step moves past the current root and its terminator, and the loop stops at the empty
  // string that ends the list.
  for (const char* root = roots; *root != '\0'; root += std::strlen(root) + 1) {
    if (!disk->AvailableLogicalDisks.empty()) disk->AvailableLogicalDisks += ' ';
    disk->AvailableLogicalDisks += root;
    InvLogicalDisk d;
    d.Drive = std::string(1, root[0]);
    switch (::GetDriveTypeA(root)) {
      case DRIVE_REMOVABLE: d.Type = "Removable"; break;
      case DRIVE_FIXED: d.Type = "Fixed"; break;
      case DRIVE_REMOTE: d.Type = "Remote"; break;
      case DRIVE_CDROM: d.Type = "CD-ROM"; break;
      case DRIVE_RAMDISK: d.Type = "RAM disk"; break;
      default: d.Type = "Unknown"; break;
    }
    char label[MAX_PATH + 1] = {}, file_system[MAX_PATH + 1] = {};
    DWORD serial = 0, max_name = 0, flags = 0;
    if (::GetVolumeInformationA(root, label, sizeof(label), &serial, &max_name, &flags,
                                file_system, sizeof(file_system))) {
      d.VolumeLabel = label;
      d.FileSystem = file_system;
      char text[16];
      // The 32-bit serial is printed as two groups of four hex digits, so 0x1234ABCD becomes
      // "1234-ABCD".
      std::snprintf(text, sizeof(text), "%04lX-%04lX", static_cast<unsigned long>(serial >> 16),
                    static_cast<unsigned long>(serial & 0xFFFF));
      d.SerialNumber = text;
      d.Flags.CaseSensitive = (flags & FILE_CASE_SENSITIVE_SEARCH) != 0;
      d.Flags.CaseIsPreserved = (flags & FILE_CASE_PRESERVED_NAMES) != 0;
      d.Flags.UnicodeStoredOnDisk = (flags & FILE_UNICODE_ON_DISK) != 0;
      d.Flags.PersistentACLs = (flags & FILE_PERSISTENT_ACLS) != 0;
      d.Flags.FileCompression = (flags & FILE_FILE_COMPRESSION) != 0;
      d.Flags.VolumeIsCompressed = (flags & FILE_VOLUME_IS_COMPRESSED) != 0;
      // A maximum name part longer than 12 characters means the volume allows names beyond 8.3 (8
      // + 1 + 3 = 12).
      d.Flags.LongFilenames = max_name > 12;
      d.Flags.EncryptedFileSystemSupport = (flags & 0x00020000) != 0;  // FILE_SUPPORTS_ENCRYPTION
      d.Flags.ObjectODsSupport = (flags & 0x00010000) != 0;  // FILE_SUPPORTS_OBJECT_IDS
      d.Flags.ReparsePointsSupport = (flags & 0x00000080) != 0;  // FILE_SUPPORTS_REPARSE_POINTS
      d.Flags.SparseFilesSupport = (flags & 0x00000040) != 0;  // FILE_SUPPORTS_SPARSE_FILES
      d.Flags.DiskQuotasSupport = (flags & 0x00000020) != 0;  // FILE_VOLUME_QUOTAS
    }
    DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
    if (::GetDiskFreeSpaceA(root, &sectors, &bytes, &free_clusters, &clusters)) {
      d.SectorsPerCluster = sectors;
      d.BytesPerSector = bytes;
      d.FreeClusters = free_clusters;
      d.TotalClusters = clusters;
      // The product is widened before multiplying because it can exceed 32 bits: 4,000,000
      // clusters × 8 × 512 is 16,384,000,000.
      d.Capacity = static_cast<std::int64_t>(clusters) * sectors * bytes;
      d.FreeSpace = static_cast<std::int64_t>(free_clusters) * sectors * bytes;
    }
    ULARGE_INTEGER available, total, total_free;
    // When the Ex call is present and succeeds, its 64-bit totals replace the figures from the
    // cluster count; FreeSpace is taken from the total free bytes, not from the bytes available to
    // this caller.
    if (free_ex != nullptr && free_ex(root, &available, &total, &total_free)) {
      d.Capacity = static_cast<std::int64_t>(total.QuadPart);
      d.FreeSpace = static_cast<std::int64_t>(total_free.QuadPart);
    }
    disk->Disks.push_back(std::move(d));
  }
  ::SetErrorMode(mode);
}

void ReadEnvironment(std::vector<NamedText>* out) {
  // The block is a list of "NAME=value" strings, each ending in a zero, with a second zero at the
  // end; it is released with FreeEnvironmentStringsA once the loop ends.
  char* block = ::GetEnvironmentStringsA();
  if (block == nullptr) return;
  for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) {
    // Entries of the drives' current folders start with "=".
    const char* equals = std::strchr(entry + 1, '=');
    if (*entry == '=' || equals == nullptr) continue;
    out->emplace_back(std::string(entry, equals), std::string(equals + 1));
  }
  ::FreeEnvironmentStringsA(block);
}

}  // namespace

// Everything is gathered into a local value and moved into *readings only at the end, so readings
// is left untouched when the function fails. Failure comes only from GetVersionExA; every other
// reading that fails just stays empty.
WinError Win32Inventory::Read(InventoryReadings* readings) {
  InventoryReadings r;
  r.SystemDefaultLangID = ::GetSystemDefaultLangID();

  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof(name);
  if (::GetComputerNameA(name, &size)) r.Machine.Name = name;
  char user[257] = {};
  size = sizeof(user);
  if (::GetUserNameA(user, &size)) r.Machine.User = user;
  // Uptime is in whole seconds, truncated from the millisecond tick count.
  const DWORD up = ::GetTickCount() / 1000;
  r.Machine.SystemUpTime = up;
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  FILETIME now_file;
  if (::SystemTimeToFileTime(&now, &now_file)) {
    ULARGE_INTEGER t;
    t.LowPart = now_file.dwLowDateTime;
    t.HighPart = now_file.dwHighDateTime;
    // A FILETIME counts 100-nanosecond units, so each second of uptime is 10,000,000 units;
    // subtracting the uptime from the local time gives the boot time in local time.
    t.QuadPart -= static_cast<ULONGLONG>(up) * 10000000ULL;
    FILETIME boot_file;
    boot_file.dwLowDateTime = t.LowPart;
    boot_file.dwHighDateTime = t.HighPart;
    SYSTEMTIME boot;
    if (::FileTimeToSystemTime(&boot_file, &boot)) {
      char text[32];
      std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", boot.wYear, boot.wMonth,
                    boot.wDay, boot.wHour, boot.wMinute, boot.wSecond);
      r.Machine.LastBoot = text;
    }
  }

  OSVERSIONINFOEXA version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  // The first call asks for the extended structure; if that fails, the base size is tried. The
  // extended fields then stay zero, which is why a product type of 0 counts as a workstation
  // below.
  if (!::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version))) {
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    if (!::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version))) return ::GetLastError();
  }
  auto& os = r.OperatingSystem;
  os.PlatformId = version.dwPlatformId;
  os.MajorVersion = version.dwMajorVersion;
  os.MinorVersion = version.dwMinorVersion;
  // Outside NT only the low 16 bits are kept, so 0x040A08AE gives build 0x08AE, which is 2222.
  os.Build = version.dwBuildNumber & (version.dwPlatformId == VER_PLATFORM_WIN32_NT ? 0xFFFFFFFF
                                                                                    : 0xFFFF);
  os.CSD = Trimmed(version.szCSDVersion);
  const bool workstation = version.wProductType == 0 || version.wProductType == VER_NT_WORKSTATION;
  os.VersionName = InventoryWindowsName(version.dwPlatformId, version.dwMajorVersion,
                                        version.dwMinorVersion, workstation);
  // The registration values sit under a different key on NT than on the other platform.
  const char* current = version.dwPlatformId == VER_PLATFORM_WIN32_NT
                            ? "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"
                            : "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  os.ProductID = RegText(HKEY_LOCAL_MACHINE, current, "ProductId");
  os.RegisteredUser = RegText(HKEY_LOCAL_MACHINE, current, "RegisteredOwner");
  os.RegisteredOrganisation = RegText(HKEY_LOCAL_MACHINE, current, "RegisteredOrganization");
  ReadEnvironment(&os.Environment);
  char folder[MAX_PATH + 1] = {};
  if (::GetWindowsDirectoryA(folder, sizeof(folder)) != 0) os.Folders.emplace_back("Windows", folder);
  if (::GetSystemDirectoryA(folder, sizeof(folder)) != 0) os.Folders.emplace_back("System", folder);
  // The Temp path is read into the same buffer, after the earlier values have been copied out of
  // it.
  if (::GetTempPathA(sizeof(folder), folder) != 0) os.Folders.emplace_back("Temp", folder);

  // These NT-specific fields are copied even when only the base structure was filled; they are
  // then zero, and ProductType reads "Workstation".
  r.NTSpecific.ServicePack_MajorVersion = version.wServicePackMajor;
  r.NTSpecific.ServicePack_MinorVersion = version.wServicePackMinor;
  r.NTSpecific.ProductType = workstation ? "Workstation"
                             : version.wProductType == VER_NT_DOMAIN_CONTROLLER
                                 ? "Domain Controller"
                                 : "Server";
  r.NTSpecific.TerminalServices = (version.wSuiteMask & VER_SUITE_TERMINAL) != 0;
  r.NTSpecific.MSSmallBusinessServer = (version.wSuiteMask & VER_SUITE_SMALLBUSINESS) != 0;
  r.NTSpecific.Windows2000AdvancedServer = (version.wSuiteMask & VER_SUITE_ENTERPRISE) != 0;
  r.NTSpecific.MSBackOfficeComponents = (version.wSuiteMask & VER_SUITE_BACKOFFICE) != 0;
  r.NTSpecific.Communications = (version.wSuiteMask & VER_SUITE_COMMUNICATIONS) != 0;
  r.NTSpecific.MSSmallBusinessServerWithRestrictiveClientLicenseInForce =
      (version.wSuiteMask & VER_SUITE_SMALLBUSINESS_RESTRICTED) != 0;
  r.NTSpecific.EmbeddedNT = (version.wSuiteMask & VER_SUITE_EMBEDDEDNT) != 0;
  r.NTSpecific.Windows2000DatacenterServer = (version.wSuiteMask & VER_SUITE_DATACENTER) != 0;

  TIME_ZONE_INFORMATION zone = {};
  const DWORD zone_id = ::GetTimeZoneInformation(&zone);
  // On TIME_ZONE_ID_INVALID all time-zone fields stay empty.
  if (zone_id != TIME_ZONE_ID_INVALID) {
    char text[64];
    ::WideCharToMultiByte(CP_ACP, 0, zone.StandardName, -1, text, sizeof(text), nullptr, nullptr);
    r.TimeZone.StandardName = text;
    ::WideCharToMultiByte(CP_ACP, 0, zone.DaylightName, -1, text, sizeof(text), nullptr, nullptr);
    r.TimeZone.DaylightName = text;
    // TimeZone names whichever period the zone is in now; TIME_ZONE_ID_UNKNOWN is reported as the
    // standard name.
    r.TimeZone.TimeZone = zone_id == TIME_ZONE_ID_DAYLIGHT ? r.TimeZone.DaylightName
                                                           : r.TimeZone.StandardName;
    // Biases are minutes that are added to local time to get UTC, so a base Bias of -60 with a
    // DaylightBias of -60 gives a DaylightBias of -120 here.
    r.TimeZone.StandardBias = zone.Bias + zone.StandardBias;
    r.TimeZone.DaylightBias = zone.Bias + zone.DaylightBias;
  }

  const char* settings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  r.Internet.ProxyServer.Server = RegText(HKEY_CURRENT_USER, settings, "ProxyServer");
  r.Internet.ProxyServer.Bypass = RegText(HKEY_CURRENT_USER, settings, "ProxyOverride");
  // Enabled is derived only from whether a proxy server string is set.
  r.Internet.ProxyServer.Enabled = !r.Internet.ProxyServer.Server.empty();
  // An empty value name reads the default value of the key, which here is the command line of the
  // http open verb.
  r.Internet.DefaultBrowser = RegText(HKEY_CLASSES_ROOT, "http\\shell\\open\\command", "");
  r.Internet.DefaultMailClient = RegText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Clients\\Mail", "");

  auto& l = r.LocaleInfo;
  l.AbbreviateCountryCode = Locale(LOCALE_SABBREVCTRYNAME);
  l.AbbreviateLanguageCode = Locale(LOCALE_SABBREVLANGNAME);
  l.CountryCode = LocaleNumber(LOCALE_ICOUNTRY);
  l.CurrencyDecimalDigits = LocaleNumber(LOCALE_ICURRDIGITS);
  l.FullCountryCode = Locale(LOCALE_SCOUNTRY);
  l.FullEnglishLanguageName = Locale(LOCALE_SENGLANGUAGE);
  l.FullLocalizeLanguageName = Locale(LOCALE_SLANGUAGE);
  l.IntlMonetarySymbol = Locale(LOCALE_SINTLSYMBOL);
  l.LocalMonetarySymbol = Locale(LOCALE_SCURRENCY);
  l.PositiveCurrencyMode = Locale(LOCALE_ICURRENCY);
  l.NegativeCurrencyMode = Locale(LOCALE_INEGCURR);
  l.CurrencyDecimalSeparator = Locale(LOCALE_SMONDECIMALSEP);
  l.CurrencyThousandSeparator = Locale(LOCALE_SMONTHOUSANDSEP);
  l.DecimalSeparator = Locale(LOCALE_SDECIMAL);
  l.NumberOfDecimalDigits = LocaleNumber(LOCALE_IDIGITS);
  l.ListSeparator = Locale(LOCALE_SLIST);
  l.DateSeparator = Locale(LOCALE_SDATE);
  l.LongDateOrder = Locale(LOCALE_ILDATE);
  l.ShortDateOrder = Locale(LOCALE_IDATE);
  l.ShortDateFormat = Locale(LOCALE_SSHORTDATE);
  l.LongDateFormat = Locale(LOCALE_SLONGDATE);
  l.TimeFormat = Locale(LOCALE_STIMEFORMAT);
  l.TimeFormatSpecifier = Locale(LOCALE_ITIME);
  l.YearFormat = Locale(LOCALE_ICENTURY);
  l.MeasurementSystem = Locale(LOCALE_IMEASURE);

  SYSTEM_INFO info = {};
  using GetNativeSystemInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
  // The native view is used for the processor count, so a 32-bit process on 64-bit Windows still
  // sees every processor; it falls back to GetSystemInfo when the export is absent.
  if (auto native = Lookup<GetNativeSystemInfoFn>("kernel32.dll", "GetNativeSystemInfo")) {
    native(&info);
  } else {
    ::GetSystemInfo(&info);
  }
  ReadCpu(&r.CPU, info.dwNumberOfProcessors);
  SYSTEM_INFO own = {};
  ::GetSystemInfo(&own);  // the process's own address space
  // The memory readings take the process's own SYSTEM_INFO, so the address limits are those of
  // this process.
  ReadMemory(&r.Memory, own);

  // The TCP/IP host name is a copy of the computer name read above, empty if that read failed.
  r.TCPIP.HostName = r.Machine.Name;
  r.Winsock.Description = "WinSock 2.0";

  // Only the machine-wide Uninstall key is read, not the per-user one.
  ReadPrograms(HKEY_LOCAL_MACHINE, &r.Software);
  auto& s = r.Startup;
  const char* run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const char* once = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
  const char* once_ex = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx";
  const char* services = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
  const char* services_once = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServicesOnce";
  // Each Run-style key is read from both the machine and the current-user hive; a key that is
  // absent gives an empty list.
  s.HKLM_Run = RunList(HKEY_LOCAL_MACHINE, run);
  s.HKLM_Once = RunList(HKEY_LOCAL_MACHINE, once);
  s.HKLM_OnceEx = RunList(HKEY_LOCAL_MACHINE, once_ex);
  s.HKLM_Services = RunList(HKEY_LOCAL_MACHINE, services);
  s.HKLM_ServicesOnce = RunList(HKEY_LOCAL_MACHINE, services_once);
  s.HKCU_Run = RunList(HKEY_CURRENT_USER, run);
  s.HKCU_Once = RunList(HKEY_CURRENT_USER, once);
  s.HKCU_OnceEx = RunList(HKEY_CURRENT_USER, once_ex);
  s.HKCU_Services = RunList(HKEY_CURRENT_USER, services);
  s.HKCU_ServicesOnce = RunList(HKEY_CURRENT_USER, services_once);

  // Disks are read last; ReadDisks changes the error mode only while it runs and restores it
  // afterwards.
  ReadDisks(&r.Disk);

  *readings = std::move(r);
  // Reaching this point counts as success even if every optional reading came back empty.
  return ERROR_SUCCESS;
}

}  // namespace ovsetup::platform::win32
