/*
 * Fills the caller's version record with fixed values and always succeeds.
 */
#include "platform/w32/os_version.hpp"

namespace plat::w32 {

bool GetVersionEx(OsVersionInfo& info) {
    info = OsVersionInfo{6, 1, 7601, kPlatformNt};
    return true;
}

}  // namespace plat::w32
