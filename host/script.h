// Install scripts: one export call per line, with variable assignments and
// box answers between them.
//
//   # a comment
//   MAJORVERSION=1                     set a variable (the rest of the line;
//   APPTITLE="Orvalis Home"            quotes are taken off, \" and \\ kept)
//   call CheckOSVersion stop-on -1     call an export; stop the script when it
//                                      answers -1 (stop-on may repeat)
//   call BrandEXE --param "a.exe"      ParameterText for the call
//   answer YES NO                      answers for the next message boxes
//   answer press Continue              an action for the forms that show
//                                      (platform/host/form_action.h)
//   echo Checking the system           printed as it stands
//   install InstDLLWFP.dll C:\Temp\ov\InstDLLWFP.dll
//                                      the installer puts one of its own files
//                                      (beside the library) on the machine
//   commandline /S /CN KEY             the installer's own arguments from
//                                      here on
//   show                               the machine's services and load-order
//                                      lists at this point
//   log C:\App\install.log "Text"      a line of the installer's own log
//   delete C:\App\ovclient.exe         a file the installer wrote, removed at
//                                      uninstall (one not there is no fault)
//   regdelete HKLM\SOFTWARE\Vendor     a registry key the installer wrote, with
//                                      its subkeys, as the machine file names it
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovsetup::hostapp {

struct ScriptStep {
  enum class Kind {
    kAssign,
    kCall,
    kAnswer,
    kFormAnswer,
    kEcho,
    kInstall,
    kShow,
    kCommandLine,
    kLog,
    kDelete,
    kRegDelete
  } kind = Kind::kEcho;
  int line = 0;
  std::string name;   // variable, export, the file to install, log or delete, or the key
  std::string text;   // value, echo text, a form's action, where a file is installed, or a log line
  std::optional<std::string> parameter;
  std::vector<std::int32_t> stop_on;
  std::vector<int> answers;
};

// Parses a whole script; false with "LINE: message" for the first bad line.
[[nodiscard]] bool ParseScript(const std::string& text, std::vector<ScriptStep>* steps,
                               std::string* error);

// Splits a line into words; double quotes group, \" and \\ escape inside.
// False when a quote is left open.
[[nodiscard]] bool SplitWords(const std::string& line, std::vector<std::string>* words);

[[nodiscard]] bool IsVariableName(const std::string& name);

}  // namespace ovsetup::hostapp
