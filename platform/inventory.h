// The machine's inventory: the readings of its hardware and software that
// the inventory report writes, taken once per report.
//
// Plain data: text in the machine's ANSI code page, integers and booleans;
// a reading the machine does not have is empty, zero or false. Each group
// of data that the report writes as named lines has a field table
// (FieldsOf) naming every member by its datum name, so the report, the
// simulated machine's description and the readers of Windows agree on one
// list.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/win_error.h"

namespace ovsetup::platform {

// One named text (an environment variable, a special folder, a feature).
using NamedText = std::pair<std::string, std::string>;
using NamedFlag = std::pair<std::string, bool>;

struct InvMachine {
  std::string Name;  // the computer's name
  std::string User;
  std::string LastBoot;  // local time, "YYYY-MM-DD hh:mm:ss"
  std::int64_t SystemUpTime = 0;  // seconds
  std::string Computer;  // the kind of computer ("AT/AT COMPATIBLE")
};

struct InvSmbiosBios {
  std::string Vendor, Version, Date;
  std::int64_t Size = 0;  // KB
};
struct InvSmbiosSystem {
  std::string Model, Manufacturer, Serial, UUID;
};
struct InvSmbiosMainboard {
  std::string Model, Manufacturer, Version, Serial;
};
struct InvSmbiosChassis {
  std::string Manufacturer, Version, Serial, AssetTag;
};
struct InvSmbios {
  InvSmbiosBios BIOS;
  InvSmbiosSystem System;
  InvSmbiosMainboard Mainboard;
  InvSmbiosChassis Chassis;
};

struct InvBios {
  std::string Name, Copyright, Date, ExtendedInfo;
};

// GetVersionEx's platform identifiers.
inline constexpr std::uint32_t kInvPlatformWin32s = 0;
inline constexpr std::uint32_t kInvPlatformWindows = 1;  // the 9x family
inline constexpr std::uint32_t kInvPlatformNt = 2;

struct InvOperatingSystem {
  std::uint32_t PlatformId = kInvPlatformNt;
  std::string VersionName;  // "Windows XP"; empty for a version not known
  std::int64_t MajorVersion = 0, MinorVersion = 0, Build = 0;
  std::string CSD, ProductID, ProductKey, InstallDate, RegisteredUser, RegisteredOrganisation;
  std::int64_t DVDRegion = 0;
  std::vector<NamedText> Environment;
  std::vector<NamedText> Folders;
};

struct InvNtSpecific {
  std::string ProductType;
  bool MSSmallBusinessServer = false, Windows2000AdvancedServer = false,
       MSBackOfficeComponents = false, Communications = false, TerminalServices = false,
       MSSmallBusinessServerWithRestrictiveClientLicenseInForce = false, EmbeddedNT = false,
       Windows2000DatacenterServer = false;
  std::int64_t ServicePack_MajorVersion = 0, ServicePack_MinorVersion = 0;
  std::vector<std::string> HotFixes;
};

struct InvTimeZone {
  std::string TimeZone, StandardName;
  std::int64_t StandardBias = 0;  // minutes
  std::string DaylightName;
  std::int64_t DaylightBias = 0;  // minutes
};

struct InvProxyServer {
  bool Enabled = false;
  std::string Server, Bypass;
};
struct InvInternet {
  std::string DefaultBrowser, DefaultMailClient, Connection;
  InvProxyServer ProxyServer;
};

struct InvLocale {
  std::string AbbreviateCountryCode, AbbreviateLanguageCode;
  std::int64_t CountryCode = 0, CurrencyDecimalDigits = 0;
  std::string FullCountryCode, FullEnglishLanguageName, FullLocalizeLanguageName,
      IntlMonetarySymbol, LocalMonetarySymbol, PositiveCurrencyMode, NegativeCurrencyMode,
      CurrencyDecimalSeparator, CurrencyThousandSeparator, DecimalSeparator;
  std::int64_t NumberOfDecimalDigits = 0;
  std::string ListSeparator, DateSeparator, LongDateOrder, ShortDateOrder, ShortDateFormat,
      LongDateFormat, TimeFormat, TimeFormatSpecifier, YearFormat, MeasurementSystem;
};

struct InvProcessor {
  std::string Vendor, CPUName, GenericName, MarketingName, CodeName, Revision, Technology;
  std::int64_t Brand = 0, Type = 0, FamilyEx = 0, ModelEx = 0, SteppingEx = 0;
  std::int64_t Frequency = 0;  // MHz
  std::string SerialNumber;
  std::int64_t APICID = 0, LogicalPerPackage = 0, PhysicalID = 0, LogicalID = 0;
};
struct InvCache {
  std::int64_t Size = 0;  // K
  std::int64_t Associativity = 0;
  std::int64_t LineSize = 0;  // entries
};
struct InvCpu {
  std::vector<InvProcessor> Processors;
  InvCache Level1Code, Level1Data, Level2, Level3, Trace;
  std::vector<NamedFlag> Standard1Features, Standard2Features, Extended1Features,
      Extended2Features, PowerManagementFeatures;
};

struct InvMemory {
  std::int64_t PhysicalTotal = 0, PhysicalFree = 0, PageFileTotal = 0, PageFileFree = 0,
               VirtualTotal = 0, VirtualFree = 0, AllocationGranularity = 0,
               MinAppAddress = 0, MaxAppAddress = 0, PageSize = 0;
};

struct InvNetwork {
  std::vector<std::string> PhysicalAdapters, VirtualAdapters, Protocols, Services, Clients,
      IPAddresses, MACAddresses;
};

struct InvWinsock {
  std::string Description, Version, Status;
};

struct InvTcpipAdapter {
  std::string Name, PhysicalAddress, Type, IPAddress, IPMask, Gateway_IPAddress, Gateway_IPMask,
      DHCP_IPAddress, DHCP_IPMask, PrimaryWINS_IPAddress, PrimaryWINS_IPMask,
      SecondaryWINS_IPAddress, SecondaryWINS_IPMask;
};
struct InvTcpip {
  std::string HostName, DomainName, NodeType, PrimaryDNSSuffix, DNSServers;
  std::vector<InvTcpipAdapter> Adapters;
};

struct InvStorageDevice {
  std::string SerialNumber, ModelNumber, Vendor, RevisionNumber;
  std::int64_t SCSIAdapter = 0, Bus = 0, TargetDevice = 0, LUN = 0, Temperature = 0,
               CylinderCount = 0, HeadCount = 0, SectorsPerTrack = 0, BytesPerSector = 0,
               ECCCode = 0;
  std::int64_t BufferSize = 0, Capacity = 0;  // bytes
  std::int64_t ATAVersion = 0;
  bool SMARTSupport = false, SMARTActive = false;
};
struct InvPartition {
  std::string Drive;
  std::int64_t PartitionNumber = 0;
  std::int64_t StartingOffset = 0, PartitionLength = 0;  // bytes
  std::int64_t HiddenSectors = 0;
  std::string PartitionType;
  bool BootIndicator = false, RecognizedPartition = false, RewritePartition = false;
};
struct InvStorage {
  std::vector<InvStorageDevice> Devices;
  std::vector<InvPartition> Partitions;
};

struct InvProgram {
  std::string Name;  // the section's name
  std::string Version, Company, Source, Uninstall, Date;
};

struct InvHelperObject {
  std::string Name, ClassID, File;
};
struct InvStartup {
  std::vector<std::string> UserStartup, CommonStartup, HKLM_Run, HKLM_Once, HKLM_OnceEx,
      HKLM_Services, HKLM_ServicesOnce, HKLM_SessionManager, HKLM_WinLogon, HKCU_Run, HKCU_Once,
      HKCU_OnceEx, HKCU_Services, HKCU_ServicesOnce, HKCU_Load, WIN_INI, SYSTEM_INI;
  std::vector<InvHelperObject> BHO;
};

struct InvDiskFlags {
  bool CaseIsPreserved = false, CaseSensitive = false, UnicodeStoredOnDisk = false,
       PersistentACLs = false, FileCompression = false, VolumeIsCompressed = false,
       LongFilenames = false, EncryptedFileSystemSupport = false, ObjectODsSupport = false,
       ReparsePointsSupport = false, SparseFilesSupport = false, DiskQuotasSupport = false;
};
struct InvLogicalDisk {
  std::string Drive;  // the letter, "C"
  std::string VolumeLabel, FileSystem, Type, UNC, SerialNumber;
  std::int64_t Capacity = 0, FreeSpace = 0;  // bytes
  std::int64_t BytesPerSector = 0, SectorsPerCluster = 0, FreeClusters = 0, TotalClusters = 0;
  InvDiskFlags Flags;
};
struct InvDisk {
  std::string AvailableLogicalDisks;  // the roots, "C:\ D:\"
  std::vector<InvLogicalDisk> Disks;
};

struct InventoryReadings {
  // GetSystemDefaultLangID.
  std::uint16_t SystemDefaultLangID = 0x0409;
  InvMachine Machine;
  InvSmbios SMBIOS;
  InvBios BIOS;
  InvOperatingSystem OperatingSystem;
  InvNtSpecific NTSpecific;
  InvTimeZone TimeZone;
  InvInternet Internet;
  InvLocale LocaleInfo;
  InvCpu CPU;
  InvMemory Memory;
  InvNetwork Network;
  InvWinsock Winsock;
  InvTcpip TCPIP;
  InvStorage Storage;
  std::vector<InvProgram> Software;
  InvStartup Startup;
  InvDisk Disk;
};

// One datum of a group: its name in the report, its unit ("" when none)
// and the member holding it.
template <class S>
struct InvField {
  const char* name;
  const char* unit;
  std::variant<std::string S::*, std::int64_t S::*, bool S::*> member;
};

// The fields of each group, in report order. Defined for every group
// struct above that has plain data.
template <class S>
std::span<const InvField<S>> FieldsOf();
template <>
std::span<const InvField<InvMachine>> FieldsOf<InvMachine>();
template <>
std::span<const InvField<InvSmbiosBios>> FieldsOf<InvSmbiosBios>();
template <>
std::span<const InvField<InvSmbiosSystem>> FieldsOf<InvSmbiosSystem>();
template <>
std::span<const InvField<InvSmbiosMainboard>> FieldsOf<InvSmbiosMainboard>();
template <>
std::span<const InvField<InvSmbiosChassis>> FieldsOf<InvSmbiosChassis>();
template <>
std::span<const InvField<InvBios>> FieldsOf<InvBios>();
template <>
std::span<const InvField<InvOperatingSystem>> FieldsOf<InvOperatingSystem>();
template <>
std::span<const InvField<InvNtSpecific>> FieldsOf<InvNtSpecific>();
template <>
std::span<const InvField<InvTimeZone>> FieldsOf<InvTimeZone>();
template <>
std::span<const InvField<InvInternet>> FieldsOf<InvInternet>();
template <>
std::span<const InvField<InvProxyServer>> FieldsOf<InvProxyServer>();
template <>
std::span<const InvField<InvLocale>> FieldsOf<InvLocale>();
template <>
std::span<const InvField<InvProcessor>> FieldsOf<InvProcessor>();
template <>
std::span<const InvField<InvCache>> FieldsOf<InvCache>();
template <>
std::span<const InvField<InvMemory>> FieldsOf<InvMemory>();
template <>
std::span<const InvField<InvWinsock>> FieldsOf<InvWinsock>();
template <>
std::span<const InvField<InvTcpip>> FieldsOf<InvTcpip>();
template <>
std::span<const InvField<InvTcpipAdapter>> FieldsOf<InvTcpipAdapter>();
template <>
std::span<const InvField<InvStorageDevice>> FieldsOf<InvStorageDevice>();
template <>
std::span<const InvField<InvPartition>> FieldsOf<InvPartition>();
template <>
std::span<const InvField<InvProgram>> FieldsOf<InvProgram>();
template <>
std::span<const InvField<InvLogicalDisk>> FieldsOf<InvLogicalDisk>();
template <>
std::span<const InvField<InvDiskFlags>> FieldsOf<InvDiskFlags>();
template <>
std::span<const InvField<InvDisk>> FieldsOf<InvDisk>();

// A group with a list of named items and the name of each item.
template <class S>
struct InvList {
  const char* name;       // "Physical Adapters"
  const char* item_name;  // "Adapter"
  std::vector<std::string> S::*member;
};
std::span<const InvList<InvNetwork>> NetworkLists();
std::span<const InvList<InvStartup>> StartupLists();

// The CPU's caches and feature sets by section name.
struct InvCacheSection {
  const char* name;
  InvCache InvCpu::*member;
};
std::span<const InvCacheSection> CacheSections();
struct InvFeatureSection {
  const char* name;
  std::vector<NamedFlag> InvCpu::*member;
};
std::span<const InvFeatureSection> FeatureSections();

// The name the readings give a Windows version ("Windows XP", "Windows
// Server 2003"); empty for one they do not know.
[[nodiscard]] std::string InventoryWindowsName(std::uint32_t platform_id, std::uint32_t major,
                                               std::uint32_t minor, bool workstation);

class Inventory {
 public:
  virtual ~Inventory() = default;
  // Reads the machine. An error when a reading cannot be taken at all;
  // a reading the machine does not have stays empty.
  virtual WinError Read(InventoryReadings* readings) = 0;
};

}  // namespace ovsetup::platform
