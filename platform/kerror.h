// Failures of platform operations.
//
// Every failing operation throws a KError carrying the numeric code the rest
// of the program knows; the error handler (core/error_handler) receives it
// together with the line label that was current when the step failed.
#pragma once

#include <stdexcept>
#include <string>

namespace kestav {

namespace err {
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kBadFileNumber = 52;  // operation on a channel that is not open
inline constexpr int kFileNotFound = 53;
inline constexpr int kBadFileMode = 54;  // an operation the channel's open mode does not allow
inline constexpr int kFileAlreadyOpen = 55;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kFileAlreadyExists = 58;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kBadFileName = 64;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathNotFound = 76;
}  // namespace err

struct KError : std::runtime_error {
  explicit KError(int c, const std::string& why = {})
      : std::runtime_error(why.empty() ? "error " + std::to_string(c) : why), code(c) {}
  int code;
};

// Maps an errno value from a file or device call onto the program's codes.
int code_from_errno(int e);

}  // namespace kestav
