/*
 * Keeps one file-manager callback object per client, found by bus name, and passes link, peer and
 * file events on to them. The vector behind the mutex is the shared state, locked only for a short
 * pass over it. An event method hands a lambda to the header's each, which walks the copy that
 * members returns and skips objects marked gone, with no lock held during the calls. An object
 * removed in the middle of a round is therefore still reached unless it has been marked gone.
 */
#include "daemon/service/dir_handle_clients.hpp"

#include <algorithm>

#include "platform/core/log.hpp"

namespace zem::service {

// Search and insertion share one lock, so two registrations under one name cannot both append.
// With A and B held, a second object from A takes the first slot and gives false, while one from C
// goes to the end and gives true.
bool DirHandleClients::add(std::shared_ptr<BusDirHandleDelegate> client) {
    std::lock_guard lock(mutex_);
    for (auto& held : clients_)
        if (held->busName() == client->busName()) {
            // The client keeps its place: it was there before the ones after it.
            held = std::move(client);
            return false;
        }
    clients_.push_back(std::move(client));
    return true;
}

size_t DirHandleClients::remove(const std::string& busName) {
    std::lock_guard lock(mutex_);
    // Gives 0 for a name that never registered, so the caller need not check first.
    return std::erase_if(clients_, [&](const auto& c) { return c->busName() == busName; });
}

std::shared_ptr<BusDirHandleDelegate> DirHandleClients::of(const std::string& busName) const {
    std::lock_guard lock(mutex_);
    // A name occurs once in the vector, so the first match is the only one. The caller shares
    // ownership: the object outlives a remove that follows. It may already be marked gone, which
    // is not tested here.
    for (const auto& c : clients_)
        if (c->busName() == busName) return c;
    return nullptr;
}

std::vector<std::shared_ptr<BusDirHandleDelegate>> DirHandleClients::members() const {
    std::lock_guard lock(mutex_);
    return clients_;
}

bool DirHandleClients::empty() const {
    std::lock_guard lock(mutex_);
    return clients_.empty();
}

// ---- To every client ----

void DirHandleClients::fileManagerDeviceDidAdd() {
    each([](auto& c) { c.fileManagerDeviceDidAdd(); });
}
void DirHandleClients::fileManagerDeviceDidRemove() {
    each([](auto& c) { c.fileManagerDeviceDidRemove(); });
}
void DirHandleClients::fileManagerRemoteAppDidActive() {
    each([](auto& c) { c.fileManagerRemoteAppDidActive(); });
}
void DirHandleClients::fileManagerRemoteAppDidOffline() {
    each([](auto& c) { c.fileManagerRemoteAppDidOffline(); });
}
void DirHandleClients::fileManagerRemoteDevPlugin() {
    each([](auto& c) { c.fileManagerRemoteDevPlugin(); });
}
void DirHandleClients::fileManagerRemoteDevUnplug() {
    each([](auto& c) { c.fileManagerRemoteDevUnplug(); });
}
void DirHandleClients::fileManagerDidLoginToRemote() {
    each([](auto& c) { c.fileManagerDidLoginToRemote(); });
}
void DirHandleClients::fileManagerRemoteDidLoginWithName(const std::string& name) {
    // Arguments can be captured by reference because each makes its calls before it returns.
    each([&](auto& c) { c.fileManagerRemoteDidLoginWithName(name); });
}
void DirHandleClients::fileManagerRemoteDidLogoutWithName(const std::string& name) {
    each([&](auto& c) { c.fileManagerRemoteDidLogoutWithName(name); });
}
void DirHandleClients::fileManagerEcho(const std::string& text) {
    each([&](auto& c) { c.fileManagerEcho(text); });
}
void DirHandleClients::fileManagerRemoteDidQueryDirectory(const std::vector<ZEMRemoteFileWrapper>& items,
                                                          int64_t freeSpace, const std::optional<std::string>& message) {
    each([&](auto& c) { c.fileManagerRemoteDidQueryDirectory(items, freeSpace, message); });
}
void DirHandleClients::fileManagerDidRenamePath(const std::string& oldPath) {
    each([&](auto& c) { c.fileManagerDidRenamePath(oldPath); });
}
void DirHandleClients::fileManagerRemoveRemoteItem(const std::string& filename) {
    each([&](auto& c) { c.fileManagerRemoveRemoteItem(filename); });
}
void DirHandleClients::fileManagerFinishRemoveRemoteItems(const std::optional<FoldedError>& error) {
    each([&](auto& c) { c.fileManagerFinishRemoveRemoteItems(error); });
}
void DirHandleClients::fileManagerRemoteDidUpdateDrivesInfo(const std::vector<ZEMVolumeInfo>& volumes) {
    each([&](auto& c) { c.fileManagerRemoteDidUpdateDrivesInfo(volumes); });
}
void DirHandleClients::fileManagerDidUpdateDomainFolders() {
    each([](auto& c) { c.fileManagerDidUpdateDomainFolders(); });
}
void DirHandleClients::fileManagerDidUpdateRemoteMiscInfo(const plat::plist::Dict& info) {
    each([&](auto& c) { c.fileManagerDidUpdateRemoteMiscInfo(info); });
}
void DirHandleClients::fileManagerDidUpdateRemoteWallpaper(const std::string& path) {
    each([&](auto& c) { c.fileManagerDidUpdateRemoteWallpaper(path); });
}
void DirHandleClients::fileManagerRemoteReplyBlockBridgeStatus(uint8_t flag) {
    each([&](auto& c) { c.fileManagerRemoteReplyBlockBridgeStatus(flag); });
}
void DirHandleClients::handleDownloadError(const std::optional<FoldedError>& error) {
    each([&](auto& c) { c.handleDownloadError(error); });
}

}  // namespace zem::service
