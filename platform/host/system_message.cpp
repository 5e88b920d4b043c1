// The system's message texts for the error numbers the simulated machine can
// produce (the English texts Windows gives for them).
#include <array>
#include <utility>

#include "platform/modules.h"
#include "platform/privileges.h"
#include "platform/processes.h"
#include "platform/resource_files.h"
#include "platform/resources.h"
#include "platform/services.h"
#include "platform/trust.h"
#include "platform/win_error.h"

namespace ovsetup::platform {

// Looks up the message text for `code` by a linear scan of a fixed table: the text paired with the
// first entry whose number equals `code`, or an empty string when no entry matches. Entries mix
// named error constants with three bare numbers, and each is compared the same way.
std::string SystemMessage(WinError code) {
  // The table is static constexpr, so it is built at compile time and there is no first-call
  // initialisation or locking. Each pair holds a number and its English text as Windows words it,
  // with no line ending. Order does not matter, except that if two entries ever shared a number,
  // only the earlier text could be returned.
  static constexpr std::pair<WinError, const char*> kTexts[] = {
      {kErrorSuccess, "The operation completed successfully."},
      {kErrorInvalidFunction, "Incorrect function."},
      {kErrorFileNotFound, "The system cannot find the file specified."},
      {kErrorPathNotFound, "The system cannot find the path specified."},
      {kErrorAccessDenied, "Access is denied."},
      {kErrorTooManyOpenFiles, "The system cannot open the file."},
      {kErrorInvalidHandle, "The handle is invalid."},
      {kErrorNotEnoughMemory, "Not enough memory resources are available to process this command."},
      {kErrorInvalidData, "The data is invalid."},
      {kErrorNoMoreFiles, "There are no more files."},
      {kErrorNotReady, "The device is not ready."},
      {kErrorWriteProtect, "The media is write protected."},
      {kErrorWriteFault, "The system cannot write to the specified device."},
      {kErrorReadFault, "The system cannot read from the specified device."},
      {kErrorGenFailure, "A device attached to the system is not functioning."},
      {kErrorSharingViolation, "The process cannot access the file because it is being used by another process."},
      {kErrorBadNetPath, "The network path was not found."},
      {kErrorNotSupported, "The request is not supported."},
      {kErrorFileExists, "The file exists."},
      {kErrorInvalidParameter, "The parameter is incorrect."},
      {kErrorBufferOverflow, "The file name is too long."},
      {kErrorDiskFull, "There is not enough space on the disk."},
      {kErrorCallNotImplemented, "This function is not supported on this system."},
      {kErrorInsufficientBuffer, "The data area passed to a system call is too small."},
      {kErrorModNotFound, "The specified module could not be found."},
      {kErrorProcNotFound, "The specified procedure could not be found."},
      // Windows leaves the insert in when a caller asks for no inserts.
      {kErrorBadExeFormat, "%1 is not a valid Win32 application."},
      {kErrorDllInitFailed, "A dynamic link library (DLL) initialization routine failed."},
      {kErrorResourceDataNotFound, "The specified image file did not contain a resource section."},
      {kErrorResourceTypeNotFound, "The specified resource type cannot be found in the image file."},
      {kErrorResourceNameNotFound, "The specified resource name cannot be found in the image file."},
      {kErrorResourceLangNotFound, "The specified resource language ID cannot be found in the image file."},
      {kErrorInvalidName, "The filename, directory name, or volume label syntax is incorrect."},
      {kErrorNegativeSeek, "An attempt was made to move the file pointer before the beginning of the file."},
      {kErrorDirNotEmpty, "The directory is not empty."},
      {kErrorBadPathname, "The specified path is invalid."},
      {kErrorAlreadyExists, "Cannot create a file when that file already exists."},
      {kErrorFilenameExcedRange, "The filename or extension is too long."},
      {kErrorMoreData, "More data is available."},
      {kErrorNoMoreItems, "No more data is available."},
      {kErrorDirectory, "The directory name is invalid."},
      {kErrorPartialCopy, "Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
      {kErrorBadKey, "The configuration registry key is invalid."},
      {kErrorCantOpen, "The configuration registry key could not be opened."},
      {kErrorCantRead, "The configuration registry key could not be read."},
      {kErrorCantWrite, "The configuration registry key could not be written."},
      {kErrorKeyDeleted, "Illegal operation attempted on a registry key that has been marked for deletion."},
      {kErrorDependentServicesRunning, "A stop control has been sent to a service that other running services are dependent on."},
      {kErrorInvalidServiceControl, "The requested control is not valid for this service."},
      {kErrorServiceRequestTimeout, "The service did not respond to the start or control request in a timely fashion."},
      {kErrorServiceAlreadyRunning, "An instance of the service is already running."},
      {kErrorInvalidServiceAccount, "The account name is invalid or does not exist, or the password is invalid for the account name specified."},
      {kErrorServiceDisabled, "The service cannot be started, either because it is disabled or because it has no enabled devices associated with it."},
      {kErrorServiceDoesNotExist, "The specified service does not exist as an installed service."},
      {kErrorServiceCannotAcceptCtrl, "The service cannot accept control messages at this time."},
      {kErrorServiceNotActive, "The service has not been started."},
      {kErrorDatabaseDoesNotExist, "The database specified does not exist."},
      {kErrorServiceMarkedForDelete, "The specified service has been marked for deletion."},
      {kErrorServiceExists, "The specified service already exists."},
      {kErrorDuplicateServiceName, "The name is already in use as either a service name or a service display name."},
      {kErrorCancelled, "The operation was canceled by the user."},
      {kErrorNotAllAssigned, "Not all privileges or groups referenced are assigned to the caller."},
      {kErrorNoSuchPrivilege, "A specified privilege does not exist."},
      {kErrorNoneMapped, "No mapping between account names and security IDs was done."},
      {kErrorInvalidSid, "The security ID structure is invalid."},
      {1131, "A potential deadlock condition has been detected."},
      {1400, "Invalid window handle."},
      {1722, "The RPC server is unavailable."},
      {kTrustEProviderUnknown, "Unknown trust provider."},
      {kTrustESubjectFormUnknown, "The form specified for the subject is not one supported or known by the specified trust provider."},
      {kTrustESubjectNotTrusted, "The subject is not trusted for the specified action."},
      {kTrustENoSignature, "No signature was present in the subject."},
      {kTrustEBadDigest, "The digital signature of the object did not verify."},
      {kTrustENoSignerCert, "The certificate for the signer of the message is invalid or not found."},
      {kCertEExpired, "A required certificate is not within its validity period when verifying against the current system clock or the timestamp in the signed file."},
      {kCertEUntrustedRoot, "A certificate chain processed, but terminated in a root certificate which is not trusted by the trust provider."},
      {kCertEChaining, "A certificate chain could not be built to a trusted root authority."},
      {kCertEWrongUsage, "The certificate is not valid for the requested usage."},
      {kCertERevoked, "A certificate was explicitly revoked by its issuer."},
  };
  // A plain scan is enough for a table of this size, so no map or sorting has to be kept in step
  // with it. Adding a code means adding one pair here; the loop needs no change.
  for (const auto& [number, text] : kTexts) {
    // The first match ends the scan, and the const char* text is copied into the returned
    // std::string. "%1" in the bad executable format entry is returned as it stands, with nothing
    // put in its place.
    if (number == code) return text;
  }
  // Any code without an entry yields an empty string rather than a generic message. A caller that
  // shows the text has to test for empty and supply its own wording for such a code.
  return {};
}

}  // namespace ovsetup::platform
