#pragma once
// The launcher's host on this system: processes of this desktop session, tar run with an
// argument vector and a bounded wait, the freedesktop Trash and XDG autostart entries.

#include <chrono>

#include "launcher/shell_delegate.hpp"

namespace launcher {

class SystemShellHost final : public ShellHost {
public:
    std::chrono::seconds tarLimit{300};

    std::vector<std::filesystem::path> killByBundleId(const std::string& bundleId) override;
    bool spawn(const std::filesystem::path& executable, const std::vector<std::string>& args) override;
    TarResult runTar(const std::vector<std::string>& args) override;
    void moveToTrash(const std::filesystem::path& item) override;
    void removeLoginItem(const std::string& name) override;
    std::filesystem::path preferenceFile(const std::string& bundleId) override;
    // Nothing on this system forbids a program on the cable's disc to run, so the launcher
    // takes the older systems' path: started from the disc (by a person, or by the application
    // handing an update over) it installs and starts the application, as from any folder.
    bool systemAtLeast10_15() override { return false; }
    // From the mount table: the folder's mount is the cable's disc (folderOnUsbDisc).
    bool folderOnCableVolume(const std::filesystem::path& folder) override;
    // A modal message box; without a display only the log line.
    void alert(const std::string& title, const std::string& message, const std::string& okButton) override;
    std::filesystem::path homeFolder() override;
};

// Starts `program` with `args` (argv only, no shell); its pid, or -1.
pid_t spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace launcher
