// The system's message texts for the error numbers the simulated machine can
// produce (the English texts Windows gives for them).
#include <array>
#include <utility>

#include "platform/win_error.h"

namespace ovsetup::platform {

std::string SystemMessage(WinError code) {
  static constexpr std::pair<WinError, const char*> kTexts[] = {
      {kErrorSuccess, "The operation completed successfully."},
      {kErrorInvalidFunction, "Incorrect function."},
      {kErrorFileNotFound, "The system cannot find the file specified."},
      {kErrorPathNotFound, "The system cannot find the path specified."},
      {kErrorAccessDenied, "Access is denied."},
      {kErrorInvalidHandle, "The handle is invalid."},
      {kErrorNotEnoughMemory, "Not enough memory resources are available to process this command."},
      {kErrorInvalidData, "The data is invalid."},
      {kErrorWriteFault, "The system cannot write to the specified device."},
      {kErrorReadFault, "The system cannot read from the specified device."},
      {kErrorNotSupported, "The request is not supported."},
      {kErrorFileExists, "The file exists."},
      {kErrorInvalidParameter, "The parameter is incorrect."},
      {kErrorCallNotImplemented, "This function is not supported on this system."},
      {kErrorInsufficientBuffer, "The data area passed to a system call is too small."},
      {kErrorInvalidName, "The filename, directory name, or volume label syntax is incorrect."},
      {kErrorBadPathname, "The specified path is invalid."},
      {kErrorAlreadyExists, "Cannot create a file when that file already exists."},
      {kErrorMoreData, "More data is available."},
      {kErrorNoMoreItems, "No more data is available."},
      {kErrorBadKey, "The configuration registry key is invalid."},
      {kErrorCantOpen, "The configuration registry key could not be opened."},
      {kErrorCantRead, "The configuration registry key could not be read."},
      {kErrorCantWrite, "The configuration registry key could not be written."},
      {kErrorKeyDeleted, "Illegal operation attempted on a registry key that has been marked for deletion."},
      {kErrorCancelled, "The operation was canceled by the user."},
  };
  for (const auto& [number, text] : kTexts) {
    if (number == code) return text;
  }
  return {};
}

}  // namespace ovsetup::platform
