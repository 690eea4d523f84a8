// SPDX-License-Identifier: MIT
#include "library/linux/errno_codes.h"

#include <cerrno>

namespace mozavin {

// Turns the cause in a failure report into an errno value; None and ExchangeFailed leave the
// switch and become EIO, so the result is an error code even for them.
int ErrnoFor(const FailureReport& failure) {
    switch (failure.cause) {
        case Failure::NotAcknowledged: return ENXIO;
        case Failure::TimedOut: return ETIMEDOUT;
        case Failure::AdapterGone: return ENODEV;
        case Failure::AdapterBusy: return EBUSY;
        case Failure::NotOpen: return ENOTCONN;
        case Failure::InvalidArguments: return EINVAL;
        case Failure::ReportsDoNotFit: return EMSGSIZE;
        case Failure::NoAdapter: return ENODEV;
        case Failure::ServicesUnbound: return ENOSYS;
        // An errno of 0 would read as no error.
        case Failure::SystemError: return failure.systemError != 0 ? static_cast<int>(failure.systemError) : EIO;
        case Failure::ExchangeFailed:
        case Failure::None: break;
    }
    return EIO;
}

}  // namespace mozavin
