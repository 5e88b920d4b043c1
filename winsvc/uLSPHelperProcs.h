// Helpers shared by the subsystems: the registry's test switch for the web
// service, and the computer name.
#pragma once

#include <string>

#include "platform/platform.h"

namespace ovsetup::winsvc {

// True when the registry's test switch "SoapTestURL" is on. URL is always
// the test host's base address ("https://" when asked for); ErrorText is
// empty unless reading the registry failed.
bool GetSoapTestURL(platform::Platform& os, bool UseHTTPS, std::string& URL,
                    std::string& ErrorText);

// The computer name, from the registry when the system gives none (or one
// that does not fit its 15 characters); a failure's text in `error`.
void ReadComputerName(platform::Platform& os, std::string& error, std::string& name);

}  // namespace ovsetup::winsvc
