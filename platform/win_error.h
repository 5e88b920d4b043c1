// Windows error numbers as the platform layer reports them, and their texts.
#pragma once

#include <cstdint>
#include <string>

namespace ovsetup::platform {

// Results of every fallible platform call: 0 is success, anything else is a
// Windows system error number (winerror.h values, never mapped elsewhere).
using WinError = std::uint32_t;

inline constexpr WinError kErrorSuccess = 0;
inline constexpr WinError kErrorInvalidFunction = 1;
inline constexpr WinError kErrorFileNotFound = 2;
inline constexpr WinError kErrorPathNotFound = 3;
inline constexpr WinError kErrorAccessDenied = 5;
inline constexpr WinError kErrorNoMoreFiles = 18;
inline constexpr WinError kErrorTooManyOpenFiles = 4;
inline constexpr WinError kErrorInvalidHandle = 6;
inline constexpr WinError kErrorNotEnoughMemory = 8;
inline constexpr WinError kErrorInvalidData = 13;
inline constexpr WinError kErrorNotReady = 21;
inline constexpr WinError kErrorWriteProtect = 19;
inline constexpr WinError kErrorWriteFault = 29;
inline constexpr WinError kErrorReadFault = 30;
inline constexpr WinError kErrorGenFailure = 31;
inline constexpr WinError kErrorSharingViolation = 32;
inline constexpr WinError kErrorNotSupported = 50;
inline constexpr WinError kErrorBadNetPath = 53;
inline constexpr WinError kErrorFileExists = 80;
inline constexpr WinError kErrorInvalidParameter = 87;
inline constexpr WinError kErrorBufferOverflow = 111;
inline constexpr WinError kErrorDiskFull = 112;
inline constexpr WinError kErrorCallNotImplemented = 120;
inline constexpr WinError kErrorNegativeSeek = 131;
inline constexpr WinError kErrorInsufficientBuffer = 122;
inline constexpr WinError kErrorInvalidName = 123;
inline constexpr WinError kErrorDirNotEmpty = 145;
inline constexpr WinError kErrorBadPathname = 161;
inline constexpr WinError kErrorAlreadyExists = 183;
inline constexpr WinError kErrorFilenameExcedRange = 206;
inline constexpr WinError kErrorMoreData = 234;
inline constexpr WinError kErrorNoMoreItems = 259;
inline constexpr WinError kErrorDirectory = 267;
inline constexpr WinError kErrorBadKey = 1010;
inline constexpr WinError kErrorCantOpen = 1011;
inline constexpr WinError kErrorCantRead = 1012;
inline constexpr WinError kErrorCantWrite = 1013;
inline constexpr WinError kErrorKeyDeleted = 1018;
inline constexpr WinError kErrorCancelled = 1223;
inline constexpr WinError kErrorNoneMapped = 1332;
inline constexpr WinError kErrorInvalidSid = 1337;

// The system's message text for an error number, without the trailing line
// break Windows appends ("The system cannot find the file specified.").
// An unknown number yields an empty string, as FormatMessage fails for it.
[[nodiscard]] std::string SystemMessage(WinError code);

// "%s (%d)": the system's text, then the number.
[[nodiscard]] std::string DescribeError(WinError code);

}  // namespace ovsetup::platform
