#pragma once
// The data of a drag of the peer's items out of the browser. For this process's own views it
// carries the items as "WLRemoteItems" (with the process mark); to other programs (the
// desktop's file manager, or anything that takes "text/uri-list") it offers a list of files
// that do not exist yet. Only when a target asks for that list (at the drop) are the items
// downloaded, by the delivery function the drag was made with; the answer is the file URLs
// it gives, or none when the download failed or was cancelled. Asked again, or while the
// download still runs, the answer comes from the same single download.

#include <QDrag>
#include <QList>
#include <QMimeData>
#include <QUrl>

#include <functional>
#include <memory>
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

    PromisedItemsMimeData(const std::vector<BrowserItem>& items, Deliver deliver);
    ~PromisedItemsMimeData() override;

    QStringList formats() const override;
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

    std::shared_ptr<State> state_;
};

}  // namespace macsorvel
