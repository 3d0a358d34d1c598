#pragma once
// The clipboard library's own controller (not the application's class of the same name): it
// knows the daemon's file manager, whose service methods the library's code may call. As with
// the flat functions of the other libraries, the class-wide setter acts on a default instance,
// and a test or a second daemon core in one process may keep an instance of its own.
//
// Threads: the file manager is set and cleared by whoever builds and ends the message bridge
// and read from any thread; it is one atomic pointer.

#include <atomic>

namespace zem {

class ZEMFileManager;

namespace clipshare {

class MainController {
public:
    // The default instance's file manager (`setDelegate:` of the library's class).
    static void setDelegate(ZEMFileManager* fileManager) { defaultInstance().setFileManager(fileManager); }
    static MainController& defaultInstance();

    void setFileManager(ZEMFileManager* fileManager) { fileManager_.store(fileManager); }
    // Clears it only while it still names `fileManager`, so that an older owner going away
    // never takes a newer one's file manager with it.
    void forgetFileManager(ZEMFileManager* fileManager) { fileManager_.compare_exchange_strong(fileManager, nullptr); }
    ZEMFileManager* fileManager() const { return fileManager_.load(); }

private:
    std::atomic<ZEMFileManager*> fileManager_{nullptr};
};

}  // namespace clipshare
}  // namespace zem
