#pragma once
// The data of a drag of the peer's items out of the browser. For this process's own views it
// carries the items as "WLRemoteItems" (with the process mark). To other programs it offers
// the direct save: a file manager names the folder of the drop, and the items are downloaded
// there by the application (its progress and overwrite panels), as promised files are. A
// target that takes only a list of files ("text/uri-list") is offered that list (see
// xdnd_source.hpp); those files do not exist yet: only when the target asks for the list are
// the items downloaded (into a private folder) by the delivery function the drag was made
// with; the answer is the file URLs it gives, or none when the download failed or was
// cancelled. Asked again, or while the download still runs, the answer comes from the same
// single download.

#include <QDrag>
#include <QList>
#include <QMimeData>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace macsorvel {

struct BrowserItem;

inline constexpr const char* kUriListType = "text/uri-list";

// Runs `drag` (with its data set) as this process's one drag out. The drag before it, kept
// for a target that asks for its data after the drop, is freed first (never while a request
// is being answered from it), so that no request can be answered with an earlier drag's
// data; a drag that no target took is freed when it ends.
Qt::DropAction execDragOut(QDrag* drag, Qt::DropActions actions, Qt::DropAction defaultAction = Qt::IgnoreAction);

class PromisedItemsMimeData : public QMimeData {
    Q_OBJECT
public:
    // Starts the download of the items and, once it has ended, calls `answer` (once) with
    // the URLs of the top-level files and folders made; with none when it failed.
    using Answer = std::function<void(const QList<QUrl>& urls)>;
    using Deliver = std::function<void(Answer answer)>;
    // The drop named `folder` (a direct save): the items go there; false when nothing can.
    using SaveInto = std::function<bool(const QString& folder)>;
    // The target asked for the file list and stopped waiting before it was given.
    using GaveUp = std::function<void(const QList<QUrl>& urls)>;

    PromisedItemsMimeData(const std::vector<BrowserItem>& items, Deliver deliver, SaveInto saveInto = nullptr,
                          GaveUp gaveUp = nullptr);
    ~PromisedItemsMimeData() override;

    // The direct save and this process's own types; the file list is not among them (a
    // target offered both takes the list), but it is given to whoever asks for it.
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    // The name proposed for the direct save (the first item's).
    QString directSaveName() const;
    // The folder a direct save has been answered for; empty before.
    QString savedInto() const;
    // Where the drop target's direct-save request is read: the drag window's property on X
    // by default.
    void readDirectSaveWith(std::function<std::optional<QByteArray>()> read);
    // The download was asked for and has answered.
    bool delivered() const;
    // A target's request is being answered (waiting for the download): the request has this
    // object on its stack, so it must not be deleted until then.
    bool answering() const;
    // Runs `then` now when no request is being answered, else once the last one has returned.
    void whenIdle(std::function<void()> then);

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    struct State;
    QByteArray uriList() const;
    QByteArray directSave() const;

    std::shared_ptr<State> state_;
};

}  // namespace macsorvel
