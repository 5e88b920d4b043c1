// How the library's entry points are declared: C names, the standard
// Windows calling convention, one pointer argument, a 32-bit result.
#pragma once

#include <cstdint>

#include "installer/call_record.h"

#if defined(_WIN32)
#define OVSETUP_STDCALL __stdcall
#define OVSETUP_EXPORT extern "C" __declspec(dllexport)
#else
#define OVSETUP_STDCALL
#define OVSETUP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The export table, one line per export, so the library, the host and the
// tests agree on it: X(name).
#define OVSETUP_RECORD_EXPORTS(X) \
  X(CheckOSVersion)               \
  X(IsCitrixInstall)              \
  X(IsZEZRegistryKeyRequired)     \
  X(CreateUninstallData)          \
  X(DecodeInstallDat)             \
  X(ReencodeInstallDat)           \
  X(CheckEmailAddress)            \
  X(CheckUsername)                \
  X(CheckPassword)                \
  X(GetRedirectDomain)            \
  X(SetLoginKey)                  \
  X(CreateOVDiveDesktopIcon)      \
  X(TestConnection)               \
  X(SendProfileListToServer)     \
  X(IsOurLSPInstalled)           \
  X(ExtractSetupFiles)           \
  X(RegisterKLSP)                \
  X(RemoveKLSP)                  \
  X(RemoveInstallDir)            \
  X(InstallOVTDI)                \
  X(InstallOVNDIS)               \
  X(DecideNetworkDriverV4)       \
  X(InstallWFPDriver)            \
  X(StopService2)                \
  X(IsUnattended)                \
  X(DisplayCommandLineParameters) \
  X(Test)                         \
  X(DecideVersion)                \
  X(GetFileVersion)               \
  X(BrandEXE)                     \
  X(GetBranding)                   \
  X(CheckForInstalledLSPs)        \
  X(CheckLSPs)                    \
  X(RegisterLSPs)                 \
  X(SendHardwareInfo)             \
  X(GetProxyServers)              \
  X(RegisterDeployerInstall)      \
  X(GetDeployerLoginDetails)

using OvsetupRecordExport = std::int32_t(OVSETUP_STDCALL*)(TInstallerCallRecord*);

// The exports that take no argument and return nothing: X(name).
#define OVSETUP_NOARG_EXPORTS(X) \
  X(LaunchStartPage)             \
  X(TestRegisterKLSP)            \
  X(TestRemoveKLSP)              \
  X(RecordUninstall)

using OvsetupNoArgExport = void(OVSETUP_STDCALL*)();

// The exports that take no argument and return a 32-bit result: X(name).
#define OVSETUP_NOARG_RESULT_EXPORTS(X) \
  X(UninstallOVTDI)                     \
  X(UninstallOVNDIS)

using OvsetupNoArgResultExport = std::int32_t(OVSETUP_STDCALL*)();

// The export that takes four 32-bit arguments, reads none of them (the
// callee still removes them) and returns nothing: X(name).
#define OVSETUP_FOURARG_EXPORTS(X) \
  X(UninstallWFPDriver)

using OvsetupFourArgExport = void(OVSETUP_STDCALL*)(std::uint32_t, std::uint32_t, std::uint32_t,
                                                    std::uint32_t);
