/*
 * Decides which client hears about a copy and answers its questions, and which copies a caller may
 * stop. Opening a route picks the answerer once: the starter if it can be looked up, else the
 * application, else nobody. The route then acts as the copy's transfer delegate and passes events
 * on to that client, which it finds again by name. The registry keeps weak references under a
 * mutex, so a route lives only as long as its holders keep it. Stop requests are matched against a
 * route's starter and its kind of answerer, not against the client found at that moment.
 */
#include "daemon/service/copy_routes.hpp"

#include "platform/core/log.hpp"

namespace zem::service {

// Looks the client up afresh at each call, so the route holds a name and not the client itself.
// The result is null for a route to nobody, without a lookup, and whenever the lookup finds no
// client; callers must check it.
std::shared_ptr<ZEMTransferDelegate> CopyRoute::target() const {
    if (to_ == To::nobody || !lookup_) return nullptr;
    return lookup_(client_);
}

void CopyRoute::fileManagerMultipleUploaWillStart() {
    tell([](auto& t) { t.fileManagerMultipleUploaWillStart(); });
}
std::optional<std::vector<uint32_t>> CopyRoute::confirmUploadExistFiles(const std::vector<MultipleFileData>& existing,
                                                                        uint32_t session) {
    // The question needs a return value, so it resolves the target itself; the local pointer holds
    // the client until the answer is back.
    if (auto t = target()) return t->confirmUploadExistFiles(existing, session);
    // Nobody to ask: the question cancels rather than replacing the other computer's files.
    plat::log("Can't found delegate!!");
    return std::nullopt;
}
void CopyRoute::multipleUploadWillStart(size_t files, uint32_t session) {
    tell([&](auto& t) { t.multipleUploadWillStart(files, session); });
}
void CopyRoute::uploadWillStart(const std::string& source, uint32_t fileID) {
    tell([&](auto& t) { t.uploadWillStart(source, fileID); });
}
void CopyRoute::uploadFilePercentage(const std::string& source, double fraction, uint32_t session) {
    tell([&](auto& t) { t.uploadFilePercentage(source, fraction, session); });
}
void CopyRoute::uploadFileDidFinish(const std::string& source, uint32_t session) {
    tell([&](auto& t) { t.uploadFileDidFinish(source, session); });
}
void CopyRoute::multipleUploadDidFinishSession(uint32_t session, const std::optional<FoldedError>& error) {
    tell([&](auto& t) { t.multipleUploadDidFinishSession(session, error); });
}
void CopyRoute::fileManagerMultipleUploadDidFinish() {
    tell([](auto& t) { t.fileManagerMultipleUploadDidFinish(); });
}
void CopyRoute::fileManagerStartDownload() {
    tell([](auto& t) { t.fileManagerStartDownload(); });
}
void CopyRoute::startDownloadSession(uint32_t session) {
    tell([&](auto& t) { t.startDownloadSession(session); });
}
std::optional<std::vector<MultipleFileData>> CopyRoute::confirmDownloadExistFiles(
    const std::vector<MultipleFileData>& existing, uint32_t session) {
    if (auto t = target()) return t->confirmDownloadExistFiles(existing, session);
    // Nobody to ask: the question cancels rather than replacing this computer's files.
    plat::log("Can't found delegate!!");
    return std::nullopt;
}
void CopyRoute::didPreparedDownload(uint32_t session) {
    tell([&](auto& t) { t.didPreparedDownload(session); });
}
void CopyRoute::multipleDownloadWillStart(size_t files, uint32_t session) {
    tell([&](auto& t) { t.multipleDownloadWillStart(files, session); });
}
void CopyRoute::downloadWillStartSession(uint32_t fileID) {
    tell([&](auto& t) { t.downloadWillStartSession(fileID); });
}
void CopyRoute::downloadFilePercentage(const std::string& local, double fraction, uint32_t fileID) {
    tell([&](auto& t) { t.downloadFilePercentage(local, fraction, fileID); });
}
void CopyRoute::downloadFileDidFinish(const std::string& local, uint32_t fileID) {
    tell([&](auto& t) { t.downloadFileDidFinish(local, fileID); });
}
void CopyRoute::multipleDownloadDidFinishSession(uint32_t session, const std::optional<FoldedError>& error) {
    tell([&](auto& t) { t.multipleDownloadDidFinishSession(session, error); });
}
void CopyRoute::fileManagerFinishDownload(const std::vector<FoldedError>& errors) {
    tell([&](auto& t) { t.fileManagerFinishDownload(errors); });
}

// ---------------------------------------------------------------------------------------

CopyRoutes::CopyRoutes(CopyRoute::Lookup clientOf, std::function<std::string()> application)
    : clientOf_(std::move(clientOf)), application_(std::move(application)) {}

// The returned name goes with the kind: the starter's own, the application's, or empty for nobody.
// A starter that is named but can't be found falls through to the application.
std::pair<CopyRoute::To, std::string> CopyRoutes::answerer(const std::string& starter) const {
    if (!starter.empty() && clientOf_ && clientOf_(starter)) return {CopyRoute::To::starter, starter};
    if (const std::string app = application_ ? application_() : std::string(); !app.empty() && clientOf_ && clientOf_(app))
        return {CopyRoute::To::application, app};
    return {CopyRoute::To::nobody, {}};
}

std::shared_ptr<CopyRoute> CopyRoutes::open(const std::string& starter) {
    auto [to, client] = answerer(starter);
    const char* how = to == CopyRoute::To::starter ? "its own client" : to == CopyRoute::To::application ? "the application" : "nobody";
    plat::logf("object service: a copy asked for by %s answers to %s", starter.empty() ? "the daemon" : starter.c_str(), how);
    // The starter is stored even when another client answers, because the stop rules compare
    // against it.
    auto route = std::make_shared<CopyRoute>(starter, to, std::move(client), clientOf_);
    std::lock_guard lock(mutex_);
    // Expired entries are dropped only here, so the list may hold dead ones until the next open.
    std::erase_if(routes_, [](const std::weak_ptr<CopyRoute>& r) { return r.expired(); });
    routes_.push_back(route);
    return route;
}

// This route is not registered, so ownedBy never returns it. Its lookup ignores the name it is
// given and asks for the application at each call, so it follows an application that appears or
// changes later.
std::shared_ptr<CopyRoute> CopyRoutes::unrouted() const {
    return std::make_shared<CopyRoute>("", CopyRoute::To::application, "",
                                       [clientOf = clientOf_, application = application_](const std::string&) {
                                           const std::string app = application ? application() : std::string();
                                           return app.empty() || !clientOf ? nullptr : clientOf(app);
                                       });
}

// Returns only routes the named client answers itself; one that fell back to the application is
// left out, even if this client started it. The strong pointers keep the routes alive after the
// lock is released.
std::vector<std::shared_ptr<CopyRoute>> CopyRoutes::ownedBy(const std::string& busName) {
    std::vector<std::shared_ptr<CopyRoute>> out;
    std::lock_guard lock(mutex_);
    for (const auto& weak : routes_)
        if (auto r = weak.lock(); r && r->to() == CopyRoute::To::starter && r->client() == busName) out.push_back(r);
    return out;
}

// The application's name is read once, when the predicate is made. With application "A", caller
// "A" reaches a copy started by "B" that answers to the application, but not one that answers to
// "B".
std::function<bool(const std::string&, CopyRoute::To)> CopyRoutes::stopReachOf(const std::string& caller) const {
    const std::string application = application_ ? application_() : std::string();
    // Without the empty check, a nameless caller would equal an absent application's empty name
    // and gain its reach.
    const bool fromApplication = !caller.empty() && caller == application;
    return [caller, fromApplication](const std::string& starter, CopyRoute::To to) {
        if (!caller.empty() && starter == caller) return true;
        return fromApplication && to == CopyRoute::To::application;
    };
}

std::function<bool(const std::shared_ptr<ZEMTransferDelegate>&)> CopyRoutes::stopReach(const std::string& caller) const {
    return [reach = stopReachOf(caller)](const std::shared_ptr<ZEMTransferDelegate>& reportTo) {
        // A copy started without a route of its own is the application's to hear of.
        const auto route = std::dynamic_pointer_cast<CopyRoute>(reportTo);
        // The cast also gives null for a null delegate. The empty starter matches no caller, so
        // only the application reaches such a copy.
        return route ? reach(route->starter(), route->to()) : reach("", CopyRoute::To::application);
    };
}

}  // namespace zem::service
