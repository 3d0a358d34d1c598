#pragma once
// The launcher's host on this system: processes of this desktop session, tar run with an
// argument vector and a bounded wait, the freedesktop Trash and XDG autostart entries.

#include <chrono>

#include "launcher/shell_delegate.hpp"

namespace launcher {

class SystemShellHost final : public ShellHost {
public:
    std::chrono::seconds tarLimit{300};

    void killByBundleId(const std::string& bundleId) override;
    bool spawn(const std::filesystem::path& executable, const std::vector<std::string>& args) override;
    TarResult runTar(const std::vector<std::string>& args) override;
    void moveToTrash(const std::filesystem::path& item) override;
    void removeLoginItem(const std::string& name) override;
    std::filesystem::path preferenceFile(const std::string& bundleId) override;
    // Nothing here forbids starting from the cable's volume, so the volume check never applies.
    bool systemAtLeast10_15() override { return false; }
    bool folderOnCableVolume(const std::filesystem::path&) override { return false; }
    void alert(const std::string& title, const std::string& message) override;
    std::filesystem::path homeFolder() override;
};

// Starts `program` with `args` (argv only, no shell); its pid, or -1.
pid_t spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace launcher
