/*
 * Defines the interrupt flag and cuts paths at the last slash by plain string search, so "/a/b/"
 * has the parent "/a/b" and an empty last name.
 */
#include "service/ctl/ctl_common.hpp"

#include "platform/w32/strings.hpp"

namespace linkdesk_ctl {

std::atomic<bool> interrupted{false};

std::string shown(const std::string& path) { return plat::w32::readableText(path); }

std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
std::string lastOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace linkdesk_ctl
