/*
 * Holds the static tables that tie each inventory group's members to the names and units the
 * report writes, and the function that names a Windows version. Groups of plain data get an
 * InvField array built by the OV_S and OV_U macros, exposed through FieldsOf specializations. The
 * list-valued groups of InvNetwork and InvStartup get InvList arrays, and the CPU's caches and
 * feature sets get section arrays, each with its own accessor. All arrays are const with static
 * storage inside an anonymous namespace, so callers reach them only through the accessors and the
 * returned spans stay valid for the whole run, yielding entries in array order.
 */
#include "platform/inventory.h"

namespace ovsetup::platform {

namespace {

// Stringizes the member name, so the report name always matches the member's spelling:
// OV_S(InvBios, Name) gives {"Name", "", &InvBios::Name}. Renaming a member therefore renames its
// report line. The macro stays defined for the rest of this file despite the namespace, since
// macros ignore namespaces.
#define OV_S(S, name) InvField<S>{#name, "", &S::name}
// Like OV_S but with a unit: OV_U(InvMemory, PageSize, "B") gives {"PageSize", "B",
// &InvMemory::PageSize}. The member pointer picks the variant alternative by its type, so the
// member must be std::string, std::int64_t or bool, or the initializer does not compile.
#define OV_U(S, name, unit) InvField<S>{#name, unit, &S::name}

// Lists every member of InvMachine, in declaration order.
const InvField<InvMachine> kMachine[] = {
    OV_S(InvMachine, Name), OV_S(InvMachine, User), OV_S(InvMachine, LastBoot),
    OV_S(InvMachine, SystemUpTime), OV_S(InvMachine, Computer)};

// Each SMBIOS subgroup has its own table, and InvSmbios, which only nests the four, has none. Size
// is tagged "KB".
const InvField<InvSmbiosBios> kSmbiosBios[] = {
    OV_S(InvSmbiosBios, Vendor), OV_S(InvSmbiosBios, Version), OV_S(InvSmbiosBios, Date),
    OV_U(InvSmbiosBios, Size, "KB")};
const InvField<InvSmbiosSystem> kSmbiosSystem[] = {
    OV_S(InvSmbiosSystem, Model), OV_S(InvSmbiosSystem, Manufacturer),
    OV_S(InvSmbiosSystem, Serial), OV_S(InvSmbiosSystem, UUID)};
const InvField<InvSmbiosMainboard> kSmbiosMainboard[] = {
    OV_S(InvSmbiosMainboard, Model), OV_S(InvSmbiosMainboard, Manufacturer),
    OV_S(InvSmbiosMainboard, Version), OV_S(InvSmbiosMainboard, Serial)};
const InvField<InvSmbiosChassis> kSmbiosChassis[] = {
    OV_S(InvSmbiosChassis, Manufacturer), OV_S(InvSmbiosChassis, Version),
    OV_S(InvSmbiosChassis, Serial), OV_S(InvSmbiosChassis, AssetTag)};

// ExtendedInfo is written by hand so that its report name has a space, "Extended Info"; OV_S would
// have produced "ExtendedInfo".
const InvField<InvBios> kBios[] = {OV_S(InvBios, Name), OV_S(InvBios, Copyright),
                                   OV_S(InvBios, Date),
                                   InvField<InvBios>{"Extended Info", "", &InvBios::ExtendedInfo}};

// Platform is derived from PlatformId and written by the report itself.
const InvField<InvOperatingSystem> kOperatingSystem[] = {
    OV_S(InvOperatingSystem, VersionName),  OV_S(InvOperatingSystem, MajorVersion),
    OV_S(InvOperatingSystem, MinorVersion), OV_S(InvOperatingSystem, Build),
    OV_S(InvOperatingSystem, CSD),          OV_S(InvOperatingSystem, ProductID),
    OV_S(InvOperatingSystem, ProductKey),   OV_S(InvOperatingSystem, InstallDate),
    OV_S(InvOperatingSystem, RegisteredUser), OV_S(InvOperatingSystem, RegisteredOrganisation),
    OV_S(InvOperatingSystem, DVDRegion)};

// HotFixes is a vector, which InvField's variant of string, int64 and bool member pointers cannot
// hold, so only the other members appear, in declaration order.
const InvField<InvNtSpecific> kNtSpecific[] = {
    OV_S(InvNtSpecific, ProductType),
    OV_S(InvNtSpecific, MSSmallBusinessServer),
    OV_S(InvNtSpecific, Windows2000AdvancedServer),
    OV_S(InvNtSpecific, MSBackOfficeComponents),
    OV_S(InvNtSpecific, Communications),
    OV_S(InvNtSpecific, TerminalServices),
    OV_S(InvNtSpecific, MSSmallBusinessServerWithRestrictiveClientLicenseInForce),
    OV_S(InvNtSpecific, EmbeddedNT),
    OV_S(InvNtSpecific, Windows2000DatacenterServer),
    OV_S(InvNtSpecific, ServicePack_MajorVersion),
    OV_S(InvNtSpecific, ServicePack_MinorVersion)};

// Only the two biases carry a unit, "min"; the zone and its names are bare text.
const InvField<InvTimeZone> kTimeZone[] = {
    OV_S(InvTimeZone, TimeZone), OV_S(InvTimeZone, StandardName),
    OV_U(InvTimeZone, StandardBias, "min"), OV_S(InvTimeZone, DaylightName),
    OV_U(InvTimeZone, DaylightBias, "min")};

// ProxyServer is a nested struct rather than a plain datum, so it is left out here and described
// by its own table, kProxyServer.
const InvField<InvInternet> kInternet[] = {OV_S(InvInternet, DefaultBrowser),
                                           OV_S(InvInternet, DefaultMailClient),
                                           OV_S(InvInternet, Connection)};
const InvField<InvProxyServer> kProxyServer[] = {
    OV_S(InvProxyServer, Enabled), OV_S(InvProxyServer, Server), OV_S(InvProxyServer, Bypass)};

// Text and integer members are mixed in declaration order; the variant keeps each entry's type, so
// a reader has to visit it rather than assume text.
const InvField<InvLocale> kLocale[] = {
    OV_S(InvLocale, AbbreviateCountryCode),   OV_S(InvLocale, AbbreviateLanguageCode),
    OV_S(InvLocale, CountryCode),             OV_S(InvLocale, CurrencyDecimalDigits),
    OV_S(InvLocale, FullCountryCode),         OV_S(InvLocale, FullEnglishLanguageName),
    OV_S(InvLocale, FullLocalizeLanguageName), OV_S(InvLocale, IntlMonetarySymbol),
    OV_S(InvLocale, LocalMonetarySymbol),     OV_S(InvLocale, PositiveCurrencyMode),
    OV_S(InvLocale, NegativeCurrencyMode),    OV_S(InvLocale, CurrencyDecimalSeparator),
    OV_S(InvLocale, CurrencyThousandSeparator), OV_S(InvLocale, DecimalSeparator),
    OV_S(InvLocale, NumberOfDecimalDigits),   OV_S(InvLocale, ListSeparator),
    OV_S(InvLocale, DateSeparator),           OV_S(InvLocale, LongDateOrder),
    OV_S(InvLocale, ShortDateOrder),          OV_S(InvLocale, ShortDateFormat),
    OV_S(InvLocale, LongDateFormat),          OV_S(InvLocale, TimeFormat),
    OV_S(InvLocale, TimeFormatSpecifier),     OV_S(InvLocale, YearFormat),
    OV_S(InvLocale, MeasurementSystem)};

// Frequency is tagged "MHz", and SerialNumber is written by hand to get the spaced name "Serial
// Number".
const InvField<InvProcessor> kProcessor[] = {
    OV_S(InvProcessor, Vendor),        OV_S(InvProcessor, CPUName),
    OV_S(InvProcessor, GenericName),   OV_S(InvProcessor, MarketingName),
    OV_S(InvProcessor, CodeName),      OV_S(InvProcessor, Revision),
    OV_S(InvProcessor, Technology),    OV_S(InvProcessor, Brand),
    OV_S(InvProcessor, Type),          OV_S(InvProcessor, FamilyEx),
    OV_S(InvProcessor, ModelEx),       OV_S(InvProcessor, SteppingEx),
    OV_U(InvProcessor, Frequency, "MHz"),
    InvField<InvProcessor>{"Serial Number", "", &InvProcessor::SerialNumber},
    OV_S(InvProcessor, APICID),        OV_S(InvProcessor, LogicalPerPackage),
    OV_S(InvProcessor, PhysicalID),    OV_S(InvProcessor, LogicalID)};

// One table describes the five InvCpu caches named in kCacheSections below: Size is tagged "K",
// LineSize "entries", and Associativity has no unit.
const InvField<InvCache> kCache[] = {OV_U(InvCache, Size, "K"), OV_S(InvCache, Associativity),
                                     OV_U(InvCache, LineSize, "entries")};

// Every size carries "B"; MinAppAddress and MaxAppAddress are addresses rather than sizes and get
// no unit.
const InvField<InvMemory> kMemory[] = {
    OV_U(InvMemory, PhysicalTotal, "B"),  OV_U(InvMemory, PhysicalFree, "B"),
    OV_U(InvMemory, PageFileTotal, "B"),  OV_U(InvMemory, PageFileFree, "B"),
    OV_U(InvMemory, VirtualTotal, "B"),   OV_U(InvMemory, VirtualFree, "B"),
    OV_U(InvMemory, AllocationGranularity, "B"), OV_S(InvMemory, MinAppAddress),
    OV_S(InvMemory, MaxAppAddress),       OV_U(InvMemory, PageSize, "B")};

const InvField<InvWinsock> kWinsock[] = {OV_S(InvWinsock, Description), OV_S(InvWinsock, Version),
                                         OV_S(InvWinsock, Status)};

// Adapters is a vector of InvTcpipAdapter, so it is left out; each adapter is described by
// kTcpipAdapter.
const InvField<InvTcpip> kTcpip[] = {OV_S(InvTcpip, HostName), OV_S(InvTcpip, DomainName),
                                     OV_S(InvTcpip, NodeType), OV_S(InvTcpip, PrimaryDNSSuffix),
                                     OV_S(InvTcpip, DNSServers)};
const InvField<InvTcpipAdapter> kTcpipAdapter[] = {
    OV_S(InvTcpipAdapter, Name),
    OV_S(InvTcpipAdapter, PhysicalAddress),
    OV_S(InvTcpipAdapter, Type),
    OV_S(InvTcpipAdapter, IPAddress),
    OV_S(InvTcpipAdapter, IPMask),
    OV_S(InvTcpipAdapter, Gateway_IPAddress),
    OV_S(InvTcpipAdapter, Gateway_IPMask),
    OV_S(InvTcpipAdapter, DHCP_IPAddress),
    OV_S(InvTcpipAdapter, DHCP_IPMask),
    OV_S(InvTcpipAdapter, PrimaryWINS_IPAddress),
    OV_S(InvTcpipAdapter, PrimaryWINS_IPMask),
    OV_S(InvTcpipAdapter, SecondaryWINS_IPAddress),
    OV_S(InvTcpipAdapter, SecondaryWINS_IPMask)};

// BufferSize and Capacity carry "B"; the bus position, geometry counts, temperature and the two
// SMART booleans have no unit.
const InvField<InvStorageDevice> kStorageDevice[] = {
    OV_S(InvStorageDevice, SerialNumber),   OV_S(InvStorageDevice, ModelNumber),
    OV_S(InvStorageDevice, Vendor),         OV_S(InvStorageDevice, RevisionNumber),
    OV_S(InvStorageDevice, SCSIAdapter),    OV_S(InvStorageDevice, Bus),
    OV_S(InvStorageDevice, TargetDevice),   OV_S(InvStorageDevice, LUN),
    OV_S(InvStorageDevice, Temperature),    OV_S(InvStorageDevice, CylinderCount),
    OV_S(InvStorageDevice, HeadCount),      OV_S(InvStorageDevice, SectorsPerTrack),
    OV_S(InvStorageDevice, BytesPerSector), OV_S(InvStorageDevice, ECCCode),
    OV_U(InvStorageDevice, BufferSize, "B"), OV_U(InvStorageDevice, Capacity, "B"),
    OV_S(InvStorageDevice, ATAVersion),     OV_S(InvStorageDevice, SMARTSupport),
    OV_S(InvStorageDevice, SMARTActive)};

// The partition number is written twice, as the report's readers expect.
const InvField<InvPartition> kPartition[] = {
    OV_S(InvPartition, Drive),
    OV_S(InvPartition, PartitionNumber),
    OV_U(InvPartition, StartingOffset, "B"),
    OV_U(InvPartition, PartitionLength, "B"),
    OV_S(InvPartition, HiddenSectors),
    OV_S(InvPartition, PartitionNumber),
    OV_S(InvPartition, PartitionType),
    OV_S(InvPartition, BootIndicator),
    OV_S(InvPartition, RecognizedPartition),
    OV_S(InvPartition, RewritePartition)};

// Name is not listed: it is the program's section name rather than one of its lines.
const InvField<InvProgram> kProgram[] = {OV_S(InvProgram, Version), OV_S(InvProgram, Company),
                                         OV_S(InvProgram, Source), OV_S(InvProgram, Uninstall),
                                         OV_S(InvProgram, Date)};

// Drive and Flags are not listed; Drive is the letter naming the disk, and Flags is described by
// kDiskFlags.
const InvField<InvLogicalDisk> kLogicalDisk[] = {
    OV_S(InvLogicalDisk, VolumeLabel),    OV_S(InvLogicalDisk, FileSystem),
    OV_S(InvLogicalDisk, Type),           OV_S(InvLogicalDisk, UNC),
    OV_S(InvLogicalDisk, SerialNumber),   OV_U(InvLogicalDisk, Capacity, "B"),
    OV_U(InvLogicalDisk, FreeSpace, "B"), OV_S(InvLogicalDisk, BytesPerSector),
    OV_S(InvLogicalDisk, SectorsPerCluster), OV_S(InvLogicalDisk, FreeClusters),
    OV_S(InvLogicalDisk, TotalClusters)};

// Disks is a vector of InvLogicalDisk, described by kLogicalDisk, so the roots string is the only
// field here.
const InvField<InvDisk> kDisk[] = {OV_S(InvDisk, AvailableLogicalDisks)};

const InvField<InvDiskFlags> kDiskFlags[] = {
    OV_S(InvDiskFlags, CaseIsPreserved),     OV_S(InvDiskFlags, CaseSensitive),
    OV_S(InvDiskFlags, UnicodeStoredOnDisk), OV_S(InvDiskFlags, PersistentACLs),
    OV_S(InvDiskFlags, FileCompression),     OV_S(InvDiskFlags, VolumeIsCompressed),
    OV_S(InvDiskFlags, LongFilenames),       OV_S(InvDiskFlags, EncryptedFileSystemSupport),
    OV_S(InvDiskFlags, ObjectODsSupport),    OV_S(InvDiskFlags, ReparsePointsSupport),
    OV_S(InvDiskFlags, SparseFilesSupport),  OV_S(InvDiskFlags, DiskQuotasSupport)};

// Each entry gives a section name, the label for each of its items and the vector of strings it
// holds. The names are literal, not stringized, so section names such as "Physical Adapters" or
// "IPAddresses" stay as written here even if a member is renamed.
const InvList<InvNetwork> kNetworkLists[] = {
    {"Physical Adapters", "Adapter", &InvNetwork::PhysicalAdapters},
    {"Virtual Adapters", "Adapter", &InvNetwork::VirtualAdapters},
    {"Protocols", "Protocol", &InvNetwork::Protocols},
    {"Services", "Service", &InvNetwork::Services},
    {"Clients", "Client", &InvNetwork::Clients},
    {"IPAddresses", "IPAddress", &InvNetwork::IPAddresses},
    {"MACAdresses", "MACAddress", &InvNetwork::MACAddresses}};

// Uses the InvStartup member's spelling as the section name and labels every item "Item":
// OV_L(HKLM_Run) gives {"HKLM_Run", "Item", &InvStartup::HKLM_Run}.
#define OV_L(name) InvList<InvStartup>{#name, "Item", &InvStartup::name}
// Every vector-of-string member of InvStartup appears, in declaration order. BHO holds
// InvHelperObject records, which InvList's member pointer type cannot reach, so it is not listed.
const InvList<InvStartup> kStartupLists[] = {
    OV_L(UserStartup),   OV_L(CommonStartup),     OV_L(HKLM_Run),
    OV_L(HKLM_Once),     OV_L(HKLM_OnceEx),       OV_L(HKLM_Services),
    OV_L(HKLM_ServicesOnce), OV_L(HKLM_SessionManager), OV_L(HKLM_WinLogon),
    OV_L(HKCU_Run),      OV_L(HKCU_Once),         OV_L(HKCU_OnceEx),
    OV_L(HKCU_Services), OV_L(HKCU_ServicesOnce), OV_L(HKCU_Load),
    OV_L(WIN_INI),       OV_L(SYSTEM_INI)};

// Pairs each cache's section name with its InvCache member of InvCpu; the lines within each cache
// come from kCache.
const InvCacheSection kCacheSections[] = {{"Level 1 Code", &InvCpu::Level1Code},
                                          {"Level 1 Data", &InvCpu::Level1Data},
                                          {"Level 2", &InvCpu::Level2},
                                          {"Level 3", &InvCpu::Level3},
                                          {"Trace", &InvCpu::Trace}};
// Each feature set is a vector of name and flag pairs, so unlike the caches, the names of its
// entries come from the readings rather than from a table.
const InvFeatureSection kFeatureSections[] = {
    {"Standard-1 Features", &InvCpu::Standard1Features},
    {"Standard-2 Features", &InvCpu::Standard2Features},
    {"Extended-1 Features", &InvCpu::Extended1Features},
    {"Extended-2 Features", &InvCpu::Extended2Features},
    {"Power Management Features", &InvCpu::PowerManagementFeatures}};

}  // namespace

// Defines the explicit specialization of FieldsOf that the header declares. Returning the array
// converts it to a span of the array's length, so adding an entry to a table needs no other
// change.
#define OV_TABLE(S, table) \
  template <>              \
  std::span<const InvField<S>> FieldsOf<S>() { return table; }
// Each specialization declared in the header needs its line here; calling one that has no
// definition fails at link time.
OV_TABLE(InvMachine, kMachine)
OV_TABLE(InvSmbiosBios, kSmbiosBios)
OV_TABLE(InvSmbiosSystem, kSmbiosSystem)
OV_TABLE(InvSmbiosMainboard, kSmbiosMainboard)
OV_TABLE(InvSmbiosChassis, kSmbiosChassis)
OV_TABLE(InvBios, kBios)
OV_TABLE(InvOperatingSystem, kOperatingSystem)
OV_TABLE(InvNtSpecific, kNtSpecific)
OV_TABLE(InvTimeZone, kTimeZone)
OV_TABLE(InvInternet, kInternet)
OV_TABLE(InvProxyServer, kProxyServer)
OV_TABLE(InvLocale, kLocale)
OV_TABLE(InvProcessor, kProcessor)
OV_TABLE(InvCache, kCache)
OV_TABLE(InvMemory, kMemory)
OV_TABLE(InvWinsock, kWinsock)
OV_TABLE(InvTcpip, kTcpip)
OV_TABLE(InvTcpipAdapter, kTcpipAdapter)
OV_TABLE(InvStorageDevice, kStorageDevice)
OV_TABLE(InvPartition, kPartition)
OV_TABLE(InvProgram, kProgram)
OV_TABLE(InvLogicalDisk, kLogicalDisk)
OV_TABLE(InvDiskFlags, kDiskFlags)
OV_TABLE(InvDisk, kDisk)

std::string InventoryWindowsName(std::uint32_t platform_id, std::uint32_t major,
                                 std::uint32_t minor, bool workstation) {
  // Win32s is named without regard to the version numbers.
  if (platform_id == kInvPlatformWin32s) return "Win32s";
  if (platform_id == kInvPlatformWindows) {
    // In the 9x family only major 4 is known: 4.0 gives "Windows 95", 4.10 gives "Windows 98",
    // 4.90 gives "Windows Me", and any minor from 10 to 89 counts as 98.
    if (major != 4) return "";
    return minor < 10 ? "Windows 95" : minor < 90 ? "Windows 98" : "Windows Me";
  }
  // Any platform id other than the three known ones yields empty, the value VersionName keeps for
  // a version it does not know.
  if (platform_id != kInvPlatformNt) return "";
  switch (major) {
    // The minor is appended in decimal: 3.51 gives "Windows NT 3.51", and 3.1 gives "Windows NT
    // 3.1".
    case 3: return "Windows NT 3." + std::to_string(minor);
    case 4: return "Windows NT 4.0";
    // workstation matters only for minors above 1: 5.2 gives "Windows XP x64" on a workstation and
    // "Windows Server 2003" otherwise.
    case 5:
      if (minor == 0) return "Windows 2000";
      if (minor == 1) return "Windows XP";
      return workstation ? "Windows XP x64" : "Windows Server 2003";
    case 6:
      // Only minors 0 to 3 are known; 6.4 or higher yields empty.
      switch (minor) {
        case 0: return workstation ? "Windows Vista" : "Windows Server 2008";
        case 1: return workstation ? "Windows 7" : "Windows Server 2008 R2";
        case 2: return workstation ? "Windows 8" : "Windows Server 2012";
        case 3: return workstation ? "Windows 8.1" : "Windows Server 2012 R2";
        default: return "";
      }
    // Every minor of major 10 maps to one pair of names; for example, 10.0 on a server gives
    // "Windows Server 2016".
    case 10: return workstation ? "Windows 10" : "Windows Server 2016";
    // Majors 0 to 2, 7 to 9 and above 10 yield empty.
    default: return "";
  }
}

// Returns a view of the static array rather than a copy, valid for the rest of the run.
std::span<const InvList<InvNetwork>> NetworkLists() { return kNetworkLists; }
std::span<const InvList<InvStartup>> StartupLists() { return kStartupLists; }
std::span<const InvCacheSection> CacheSections() { return kCacheSections; }
std::span<const InvFeatureSection> FeatureSections() { return kFeatureSections; }

}  // namespace ovsetup::platform
