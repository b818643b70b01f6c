#include "platform/kerror.h"

#include <cerrno>

namespace kestav {

int code_from_errno(int e) {
  switch (e) {
    case ENOENT:
      return err::kFileNotFound;
    case EEXIST:
      return err::kFileAlreadyExists;
    case ENOSPC:
    case EDQUOT:
      return err::kDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return err::kPermissionDenied;
    case ENOTDIR:
      return err::kPathNotFound;
    case ENAMETOOLONG:
    case EINVAL:
    case EISDIR:
      return err::kBadFileName;
    case EBUSY:
      return err::kFileAlreadyOpen;
    case ENXIO:
    case ENODEV:
      return err::kDeviceUnavailable;
    default:
      return err::kDeviceIoError;
  }
}

}  // namespace kestav
