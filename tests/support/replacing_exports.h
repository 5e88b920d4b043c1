// Every export that replaces a file, each with the files it finds on the
// drive, so that a test can run each one on a drive of its own - planting
// something first, or failing a platform call - and compare what is left
// with what a clean run leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installdata/install_data.h"
#include "installdata/install_data_exports.h"
#include "installdata/post_install.h"
#include "installer/uSetupCommon.h"
#include "platform/host/profile_text.h"
#include "tests/support/record_builder.h"
#include "tests/support/scratch_drive.h"

namespace ovsetup::testing {

struct ReplacingExport {
  const char* name;
  // The file the export replaces, relative to the drive.
  std::string target;
  // Puts the files the export finds; `os` is a clean platform on the drive.
  std::function<void(const ScratchDrive&, platform::Platform& os)> setup;
  // Calls the export.
  std::function<std::int32_t(platform::Platform& os)> call;
  // What the export answers when it did its work; nothing when its answer
  // does not tell.
  std::optional<std::int32_t> success;
  // The states between the one found and the one a clean run leaves that a
  // failure may also leave, all of them whole: the steps that the export
  // takes one after another and keeps.
  std::function<std::vector<DriveContent>(const DriveContent& before, const DriveContent& after)>
      steps;
};

namespace replacing {

inline const std::string kMainDir = "C:\\Program Files\\Orvalis";
inline const std::string kDataDir = "Program Files/Orvalis/";

inline std::int32_t Run(platform::Platform& os, RecordBuilder& b,
                        const installer::ExportShape& shape,
                        std::int32_t (*body)(installer::ExportContext&)) {
  installer::ModuleState state;
  state.Unattended = true;
  return installer::RunExport(os, state, b.record(), shape, body);
}

inline void PutInstallData(const ScratchDrive& d, platform::Platform& os,
                           const std::vector<std::string>& lines) {
  std::filesystem::create_directories(d.drive() / kDataDir);
  installdata::TInstallVars vars{"Old Title", "https://old.example/",
                                 "https://old.example/support",
                                 "https://old.example/installpassword"};
  ASSERT_TRUE(installdata::WriteInstallData(os.Fs(), kMainDir, vars, lines));
}

inline std::int32_t CallInstallData(platform::Platform& os,
                                    std::int32_t (*body)(installer::ExportContext&)) {
  RecordBuilder b(64, 512);
  b.Var("MAINDIR", kMainDir)
      .Var("APPTITLE", "Orvalis Home")
      .Var("GENERIC_URL", "https://ov.example/");
  return Run(os, b, installdata::kInstallDataShape, body);
}

inline const std::string kShortcut = "Desktop/Orvalis Portal.url";
inline const std::string kLink = "https://portal.example.com/login";
inline const std::string kIcon = "C:\\OV\\icon.ico";

inline std::int32_t CallDesktopIcon(platform::Platform& os) {
  RecordBuilder b(64, 128);
  b.Var("PORTALLINK", kLink)
      .Var("PORTALTITLE", "Orvalis Portal")
      .Var("MAINDIR", "C:\\OV")
      .Var("DESKTOPDIR", "C:\\Desktop");
  return Run(os, b, installdata::kDesktopIconShape, installdata::CreateOVDiveDesktopIconBody);
}

// The shortcut is written one key at a time, each key kept once written.
inline std::vector<DriveContent> ShortcutSteps(const DriveContent& before, const DriveContent&) {
  auto it = before.find(kShortcut);
  std::string text = it == before.end() ? std::string() : it->second;
  std::vector<DriveContent> steps;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"URL", kLink},
                                   {"IconIndex", "0"}}) {
    text = platform::host::UpdateProfileText(text, "InternetShortcut", key, value);
    DriveContent step = before;
    step[kShortcut] = text;
    steps.push_back(step);
  }
  return steps;
}

}  // namespace replacing

inline std::vector<ReplacingExport> ReplacingExports() {
  using namespace replacing;
  namespace id = installdata;
  std::vector<ReplacingExport> exports = {
      {"CreateUninstallData over an older install.dat", kDataDir + "install.dat",
       [](const ScratchDrive& d, platform::Platform& os) {
         ScratchDrive::Put(d.drive() / kDataDir / "install.log", "first\r\nsecond\r\n");
         PutInstallData(d, os, {"older"});
       },
       [](platform::Platform& os) { return CallInstallData(os, id::CreateUninstallDataBody); },
       std::nullopt, nullptr},
      {"CreateUninstallData, the first one", kDataDir + "install.dat",
       [](const ScratchDrive& d, platform::Platform&) {
         ScratchDrive::Put(d.drive() / kDataDir / "install.log", "first\r\n");
       },
       [](platform::Platform& os) { return CallInstallData(os, id::CreateUninstallDataBody); },
       std::nullopt, nullptr},
      {"DecodeInstallDat over an older install.log", kDataDir + "install.log",
       [](const ScratchDrive& d, platform::Platform& os) {
         PutInstallData(d, os, {"decoded one", "decoded two"});
         ScratchDrive::Put(d.drive() / kDataDir / "install.log", "stale\r\n");
       },
       [](platform::Platform& os) { return CallInstallData(os, id::DecodeInstallDatBody); }, -1,
       nullptr},
      {"DecodeInstallDat without an install.log", kDataDir + "install.log",
       [](const ScratchDrive& d, platform::Platform& os) { PutInstallData(d, os, {"decoded"}); },
       [](platform::Platform& os) { return CallInstallData(os, id::DecodeInstallDatBody); }, -1,
       nullptr},
      {"ReencodeInstallDat", kDataDir + "install.dat",
       [](const ScratchDrive& d, platform::Platform& os) {
         PutInstallData(d, os, {"older"});
         ScratchDrive::Put(d.drive() / kDataDir / "install.log", "newer\r\nlines\r\n");
       },
       [](platform::Platform& os) { return CallInstallData(os, id::ReencodeInstallDatBody); }, -1,
       // The new install.dat is in place before install.log goes.
       [](const DriveContent& before, const DriveContent& after) {
         DriveContent kept_log = after;
         kept_log[kDataDir + "install.log"] = before.at(kDataDir + "install.log");
         return std::vector<DriveContent>{kept_log};
       }},
      {"SetLoginKey", "OV/html/post_install.html",
       [](const ScratchDrive& d, platform::Platform&) {
         ScratchDrive::Put(d.drive() / "OV/html/post_install.html",
                           "<a href=\"?k=%LOGINKEY%\">%LOGINKEY%</a>\r\n");
       },
       [](platform::Platform& os) {
         RecordBuilder b;
         b.Var("HTMLFILE", "C:\\OV\\html\\post_install.html").Var("LOGINKEY", "K123");
         return Run(os, b, id::kSetLoginKeyShape, id::SetLoginKeyBody);
       },
       -1, nullptr},
  };
  // Written through the profile functions, one key at a time.
  exports.push_back({"CreateOVDiveDesktopIcon, a new shortcut", kShortcut,
                     [](const ScratchDrive& d, platform::Platform&) {
                       std::filesystem::create_directories(d.drive() / "Desktop");
                     },
                     CallDesktopIcon, -1, ShortcutSteps});
  exports.push_back({"CreateOVDiveDesktopIcon over a shortcut", kShortcut,
                     [](const ScratchDrive& d, platform::Platform&) {
                       ScratchDrive::Put(d.drive() / kShortcut,
                                         "; kept\r\n[InternetShortcut]\r\nURL=https://old/\r\n"
                                         "HotKey=0\r\n\r\n[Other]\r\nx=1\r\n");
                     },
                     CallDesktopIcon, -1, ShortcutSteps});
  return exports;
}

}  // namespace ovsetup::testing
