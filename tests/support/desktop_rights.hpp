// Tests of the paths only a desktop user meets (a mode 000 folder that cannot be listed, a
// read-only file that cannot be replaced) must run when the suite runs as root too, as CI
// does. Root reads and writes everything through two capabilities; without them mode bits
// keep it out exactly as they keep out any user.
#pragma once

namespace linkdesk::testing {

// Call first in such a test:
//
//     if (ranWithDesktopRights()) return;
//
// When this process may bypass file permissions (root), the current test is run again in a
// child process started through setpriv without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH (in
// every capability set, so no later exec gets them back either); the child's outcome becomes
// this test's, and the call answers true. A child that did not run the test fails it too.
// Without those capabilities (a desktop user, or that child) it answers false at once and
// the test goes on here.
bool ranWithDesktopRights();

// Whether this process may read and write past file permissions.
bool bypassesFilePermissions();

}  // namespace linkdesk::testing
