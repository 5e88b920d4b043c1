// The install data file "install.dat": the values needed again at uninstall
// and the installer's log, as an XML document encrypted with the install
// data key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace ovsetup::installdata {

struct TInstallVars {
  std::string AppTitle;
  std::string GenericURL;
  std::string SupportURL;
  std::string UninstallPasswordURL;
};

// The folder with a backslash at its end.
[[nodiscard]] std::string WithTrailingBackslash(std::string_view folder);

// Splits text into lines at CR, LF or CR LF; a last line without an end is
// kept, an empty text has no lines.
[[nodiscard]] std::vector<std::string> SplitLines(std::string_view text);
// Each line followed by CR LF.
[[nodiscard]] std::string JoinLines(const std::vector<std::string>& lines);

// The plaintext document, without a declaration:
//   <uninstalldata><installparams><MAINDIR>..</MAINDIR><APPTITLE>..</APPTITLE>
//   <GENERICURL>..</GENERICURL><SUPPORTURL>..</SUPPORTURL>
//   <UNINSTALLPASSWORDURL>..</UNINSTALLPASSWORDURL></installparams>
//   <installlog><![CDATA[line CR LF ...]]></installlog></uninstalldata>
// The document is ASCII, the same in ISO-8859-1 and UTF-8: every other
// character of the ISO-8859-1 text is a character reference ("&#233;"), and
// the control characters XML cannot carry at all (other than tab, CR and LF)
// are references to U+F000 + byte, which ParseInstallDocument maps back. A
// log holding such text, or "]]>", cannot sit in one character-data section;
// it is then written as escaped text, which reads back the same. Raises a
// Failure for a value or log longer than the XML reader takes whole.
[[nodiscard]] std::string BuildInstallDocument(std::string_view main_dir, const TInstallVars& vars,
                                               const std::vector<std::string>& lines);

// Reads the values and the log lines from a plaintext document. A UTF-8 or
// UTF-16 byte-order mark selects that encoding; without one, a document that
// is valid UTF-8 is read as UTF-8 and any other as ISO-8859-1 (as older
// builds wrote text outside ASCII); an encoding declaration is not followed.
// Raises a Failure, with `vars` and `lines` untouched, for a document that is
// not well formed, has a document type, or has no installlog.
void ParseInstallDocument(std::string_view document, TInstallVars* vars,
                          std::vector<std::string>* lines);

// Reads "install.dat" in the installation folder `main_dir` (with or
// without its trailing backslash). Raises a Failure.
void ReadInstallData(platform::Files& files, std::string_view main_dir, TInstallVars* vars,
                     std::vector<std::string>* lines);

// Writes "install.dat" in `main_dir` through a new file that then replaces
// the old one, so the folder always holds a whole "install.dat". The
// MAINDIR element holds `main_dir` as given. Returns false, with the old
// file untouched, on any failure.
[[nodiscard]] bool WriteInstallData(platform::Files& files, std::string_view main_dir,
                                    const TInstallVars& vars,
                                    const std::vector<std::string>& lines);

// "install.log" of `main_dir` as lines. Raises a Failure when it cannot be
// read.
[[nodiscard]] std::vector<std::string> LoadLogLines(platform::Files& files,
                                                    std::string_view main_dir);
// Writes "install.log" of `main_dir` safely (a new file, then a replace).
void SaveLogLines(platform::Files& files, std::string_view main_dir,
                  const std::vector<std::string>& lines);

}  // namespace ovsetup::installdata
