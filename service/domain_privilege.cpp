/*
 * Grants a right to the account "domain\account" on a machine when the account does not hold it
 * yet. It first reads every account holding the right there; failure of that read is reported and
 * then rethrown. The name is compared with each holder ignoring ASCII case, so "corp\SVC" counts
 * as a match for "CORP\svc". If there is no match, AddAccountRights is asked; a failure to add is
 * reported and answered with false, and any failure after the read is reported without being
 * thrown.
 */
#include "service/domain_privilege.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "installer/failure.h"
#include "installer/text.h"

namespace ovsetup::service {

bool DomainGrantPrivilege(platform::Platform& os, const installer::ModuleState& module,
                          std::string_view domain, std::string_view machine,
                          std::string_view account, std::string_view privilege) {
  // Builds the qualified name, e.g. domain "CORP" and account "svc" give "CORP\svc", which is used
  // both for the comparison and for the grant.
  std::string name(domain);
  name += '\\';
  name += account;

  std::vector<std::string> holders;
  try {
    const platform::WinError status =
        os.Lsa().EnumerateAccountsWithUserRight(machine, privilege, &holders);
    if (status != platform::kErrorSuccess) throw installer::OSFailure(status);
  } catch (const std::exception& failure) {
    installer::ReportError(os, module,
                           std::string("DomainGrantPrivilege : ") +
                               installer::ExceptionClassName(failure) + " - " + failure.what());
    throw;
  }

  try {
    const bool holds = std::any_of(holders.begin(), holders.end(), [&](const std::string& h) {
      return installer::SameTextAscii(h, name);
    });
    if (holds) {
      os.Debug().Write(name + " already has " + std::string(privilege) + " right.");
      // An account that already holds the right answers true without any call that changes the
      // machine.
      return true;
    }
    os.Debug().Write(name + " does not have " + std::string(privilege) + " right. Granting right.");
    if (os.Lsa().AddAccountRights(machine, name, privilege) != platform::kErrorSuccess) {
      installer::ReportError(
          os, module,
          "Orvalis configuration wizard has failed to grant the priveledge SeLogonAsService "
          "right. Please enable this priveledge manually before continuing.");
      return false;
    }
    return true;
  } catch (const std::exception& failure) {
    installer::ReportError(os, module, failure.what());
    return false;
  }
}

}  // namespace ovsetup::service
