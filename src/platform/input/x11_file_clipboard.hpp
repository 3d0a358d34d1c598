#pragma once
// Files offered on an X display's clipboard (the CLIPBOARD selection) the way desktop file
// managers copy them, so that a paste in a file manager copies those files into its folder.
// Targets served: TARGETS, text/uri-list (one URI a line, CR LF) and
// x-special/gnome-copied-files ("copy", then one URI a line).
//
// Threads: offer, withdraw and offered may be called from any thread. A thread of the object
// answers the paste requests on a connection of its own; the destructor stops and joins it
// and gives the clipboard up if it still holds it.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat::input {

// "file://" and the absolute path, every byte but the unreserved ones and "/" percent-encoded.
std::string fileUri(const std::filesystem::path& absolutePath);
// The two texts of a file list, as the targets above carry them.
std::string uriListText(const std::vector<std::string>& uris);
std::string gnomeCopiedFilesText(const std::vector<std::string>& uris);

class X11FileClipboard {
public:
    // Null when the display cannot be opened (null name: $DISPLAY). `onLost` is called once,
    // on the serving thread, when the display's server goes away (the object then offers
    // nothing and its thread ends); it must not block.
    static std::unique_ptr<X11FileClipboard> open(const char* display, std::function<void()> onLost = {});
    ~X11FileClipboard();
    X11FileClipboard(const X11FileClipboard&) = delete;
    X11FileClipboard& operator=(const X11FileClipboard&) = delete;

    // Takes the clipboard with these files (absolute paths); false when the display refused
    // the ownership or the list is empty or too large to answer in one reply.
    bool offer(const std::vector<std::filesystem::path>& files);
    // Gives the clipboard up when it is still ours.
    void withdraw();
    // Whether the clipboard still holds our files: false once another program has copied
    // something (it took the clipboard) or after withdraw.
    bool offered() const;

    struct Impl;

private:
    explicit X11FileClipboard(std::unique_ptr<Impl> impl);
    void serve();
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat::input
