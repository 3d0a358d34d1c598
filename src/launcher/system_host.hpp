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
    // The newer systems' path: the launcher refuses to run from the cable's own disc (the
    // warning) and reads the three common folders once.
    bool systemAtLeast10_15() override { return true; }
    // From the mount table: the folder's mount is the cable's disc (folderOnUsbDisc).
    bool folderOnCableVolume(const std::filesystem::path& folder) override;
    // A modal message box; without a display only the log line.
    void alert(const std::string& title, const std::string& message, const std::string& okButton) override;
    std::filesystem::path homeFolder() override;
};

// Starts `program` with `args` (argv only, no shell); its pid, or -1.
pid_t spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace launcher
