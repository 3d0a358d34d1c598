#pragma once
// Whom each copy answers to. Several programs may copy through one daemon at once (the
// application, a command-line copy, a bus caller such as busctl, the daemon itself for a
// paste); every copy gets a route of its own when it starts, and its questions (overwrite
// confirmations), progress reports and end go through that route only:
//
//   - a copy started by a client that registered its file-manager delegate goes to that
//     client alone (its latest object);
//   - a copy started by a caller without one (a bare bus call, or the daemon itself) goes to
//     the application's delegate, when the application has registered one;
//   - otherwise nobody is told, and its overwrite questions cancel, as with no delegate.
//
// The client a route goes to is fixed when the copy starts: a client arriving later never
// takes over the questions or the end of a copy it did not start or see start. When that
// client leaves the bus the route answers nobody from then on (its questions cancel); a copy
// the client started itself is also stopped by the service (ownedBy), one borrowed from the
// application goes on for the caller that asked for it.
//
// Threads: any daemon thread may call; a route looks its client up anew for each callback,
// holding no lock while calling it.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "contracts/zem_transfer_delegate.hpp"

namespace zem::service {

class CopyRoute final : public ZEMTransferDelegate {
public:
    // Who the copy's callbacks go to.
    enum class To {
        starter,      // the client that started it
        application,  // the application, on behalf of a caller without a delegate
        nobody,       // no one: questions cancel
    };
    using Lookup = std::function<std::shared_ptr<ZEMTransferDelegate>(const std::string& busName)>;

    CopyRoute(std::string starter, To to, std::string client, Lookup lookup)
        : starter_(std::move(starter)), to_(to), client_(std::move(client)), lookup_(std::move(lookup)) {}

    // The bus name that asked for the copy ("" for the daemon itself).
    const std::string& starter() const { return starter_; }
    To to() const { return to_; }
    // The bus name told of the copy ("" for nobody, or for the application whoever it is).
    const std::string& client() const { return client_; }
    // The object the next callback goes to, or null.
    std::shared_ptr<ZEMTransferDelegate> target() const;

    void fileManagerMultipleUploaWillStart() override;
    std::optional<std::vector<uint32_t>> confirmUploadExistFiles(const std::vector<MultipleFileData>& existing,
                                                                 uint32_t session) override;
    void multipleUploadWillStart(size_t files, uint32_t session) override;
    void uploadWillStart(const std::string& source, uint32_t fileID) override;
    void uploadFilePercentage(const std::string& source, double fraction, uint32_t session) override;
    void uploadFileDidFinish(const std::string& source, uint32_t session) override;
    void multipleUploadDidFinishSession(uint32_t session, const std::optional<FoldedError>& error) override;
    void fileManagerMultipleUploadDidFinish() override;
    void fileManagerStartDownload() override;
    void startDownloadSession(uint32_t session) override;
    std::optional<std::vector<MultipleFileData>> confirmDownloadExistFiles(const std::vector<MultipleFileData>& existing,
                                                                           uint32_t session) override;
    void didPreparedDownload(uint32_t session) override;
    void multipleDownloadWillStart(size_t files, uint32_t session) override;
    void downloadWillStartSession(uint32_t fileID) override;
    void downloadFilePercentage(const std::string& local, double fraction, uint32_t fileID) override;
    void downloadFileDidFinish(const std::string& local, uint32_t fileID) override;
    void multipleDownloadDidFinishSession(uint32_t session, const std::optional<FoldedError>& error) override;
    void fileManagerFinishDownload(const std::vector<FoldedError>& errors) override;

private:
    template <class F>
    void tell(F&& call) const {
        if (auto t = target()) call(*t);
    }
    const std::string starter_;
    const To to_;
    const std::string client_;
    const Lookup lookup_;
};

class CopyRoutes {
public:
    // `clientOf` answers the delegate a bus name registered and still holds (null: none, or it
    // left the bus); `application` answers the application's bus name ("" while none).
    CopyRoutes(CopyRoute::Lookup clientOf, std::function<std::string()> application);

    // The route of a copy that `starter` asks for now ("" for the daemon's own copies).
    std::shared_ptr<CopyRoute> open(const std::string& starter);
    // Whom a request of `starter` that reports as it goes (a copy, a removal of a selection)
    // answers to now, and that client's bus name ("" for nobody).
    std::pair<CopyRoute::To, std::string> answerer(const std::string& starter) const;
    // The routes of copies still running that `busName` started and is told of: they stop when
    // it leaves the bus, with nobody left to tell or to ask.
    std::vector<std::shared_ptr<CopyRoute>> ownedBy(const std::string& busName);
    // For copies started without a route of their own (in-process callers): the application
    // at each callback, whoever it is then, or nobody.
    std::shared_ptr<CopyRoute> unrouted() const;
    // Which copies a stop that `caller` asks for reaches, by the delegate each reports to (null:
    // a copy started without one of its own). A client stops the copies it asked for; the
    // application also those it is told of (a bare caller's, the daemon's own paste, and those
    // started without a route), since its panels show them. Nobody stops another program's
    // copy: the application's Cancel leaves a command-line copy beside it going.
    // The application is looked up once, here, so the answer can be asked under other locks.
    std::function<bool(const std::shared_ptr<ZEMTransferDelegate>& reportTo)> stopReach(const std::string& caller) const;
    // The same rule over a request known by who asked for it (`starter`) and whom it answers
    // to: a deletion of a selection is stopped as a copy is.
    std::function<bool(const std::string& starter, CopyRoute::To to)> stopReachOf(const std::string& caller) const;

private:
    const CopyRoute::Lookup clientOf_;
    const std::function<std::string()> application_;
    std::mutex mutex_;
    // Held weakly: a route lives as long as its copy holds it.
    std::vector<std::weak_ptr<CopyRoute>> routes_;
};

}  // namespace zem::service
