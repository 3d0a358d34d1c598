#pragma once
// The application's login item: an XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/<bundle name>.desktop" whose Exec line starts this copy.

#include <filesystem>
#include <string>

namespace macsorvel {

class LoginItem {
public:
    virtual ~LoginItem() = default;
    // Adds the entry unless one of that name exists.
    virtual void add() = 0;
    // Removes the entry of that name, if any.
    virtual void remove() = 0;
};

class AutostartLoginItem final : public LoginItem {
public:
    // `autostartDir` is normally autostartDirectory(); `executable` is the program to start.
    AutostartLoginItem(std::filesystem::path autostartDir, std::string bundleName, std::filesystem::path executable);

    void add() override;
    void remove() override;

    std::filesystem::path entryPath() const;

    // "$XDG_CONFIG_HOME/autostart", else "~/.config/autostart".
    static std::filesystem::path autostartDirectory();

private:
    std::filesystem::path dir_;
    std::string name_;
    std::filesystem::path executable_;
};

// The desktop entry's text for `executable` (Exec quoted and escaped as desktop entries need).
std::string autostartEntryText(const std::string& name, const std::filesystem::path& executable);

// One argument of an Exec line: double-quoted, with '"', '`', '$' and '\' escaped inside the
// quotes, then every '\' doubled again for the value's own escapes, and '%' doubled.
std::string quoteExecArgument(const std::string& argument);

}  // namespace macsorvel
