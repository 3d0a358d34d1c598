#pragma once
// Repairs of an application bundle that a download wrote: file permissions do not travel, so
// the executable of X.app/Contents/MacOS/E arrives without its execute bits. When the bundle's
// Contents folder holds an "info.plist" (any case) whose CFBundleExecutable names E, E gets
// 0755. Only that shape is repaired, only the downloaded file itself is changed, and no link
// is followed: the executable, the property list and the folders must be what they seem.

//
// A framework loses its symbolic links the same way when the peer sends them as small files
// holding the link's target: when F.framework/Versions/V/Resources/Info.plist arrives with
// the package type "FMWK", Versions/Current becomes the link it stood for, the executable
// named by the property list gets its execute bits, and the top-level stand-ins for the
// executable and Resources become links into Versions/Current. Only a stand-in that is a
// plain file is replaced, only a link target that is one plain name of an existing version
// folder is made, and nothing outside the framework folder is touched.

#include <string>

namespace zem {

// Answers whether the file's mode was changed.
bool resolveAppBundleAtPath(const std::string& file);
// Answers whether anything of the framework was repaired.
bool resolveFrameworkBundleAtPath(const std::string& file);
// Both repairs, run on every file received whole (downloads and the peer's uploads).
void resolveBundlesAtPath(const std::string& file);

}  // namespace zem
