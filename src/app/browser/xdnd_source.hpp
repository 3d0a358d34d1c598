#pragma once
// The X side of a drag out that Qt's own drag does not do: the direct save
// ("XdndDirectSave0"), with which a file manager tells the source the folder a drop lands in
// and lets the source write the files there itself, and a file list offered only to a target
// that does not take the direct save.
//
// The direct save, as the file managers speak it: the source puts the name it proposes into
// the property "XdndDirectSave0" (type "text/plain") of its drag window; at the drop the
// target writes the file URL it wants back into that property and asks for the selection's
// "XdndDirectSave0"; the source answers "S" (it saves there), "F" (the target should fetch
// the data another way) or "E" (an error the source has told the person about).
//
// A target that is offered both the direct save and a file list takes the file list, and a
// file list can only name files that exist when the target asks, so a large download outlasts
// the target's patience. The drag therefore offers the direct save alone; a target that keeps
// refusing it (it speaks only file lists) is entered again with the file list.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace macsorvel {

inline constexpr const char* kDirectSaveType = "XdndDirectSave0";

// What the direct-save property says when a target asks for the direct save.
struct DirectSaveRequest {
    enum class Kind {
        Asking,   // still the proposed name: a question before the drop, nothing to save
        Drop,     // a file URL of this computer: save into `folder`
        Refused,  // a URL that is not a local file, or names no folder here
    };
    Kind kind = Kind::Asking;
    QString folder;
};
// Reads the property's value: the name `proposed` (or nothing) is a question before the
// drop; a "file:" URL on this host (no host, "localhost" or `hostName`) whose folder exists
// gives that folder; anything else is refused.
DirectSaveRequest directSaveRequest(const QByteArray& property, const QByteArray& proposed, const QString& hostName);

// The direct-save answers.
inline constexpr char kDirectSaveSaved = 'S';
inline constexpr char kDirectSaveError = 'E';

namespace xdnd {

// A target that refused the direct save for this long, and never took it, is entered again
// with the file list.
inline constexpr int kFileListAfterMs = 1200;

// Begins the X side of a drag out (without an X display it does nothing): proposes
// `proposedName` for the direct save and, with `fileListFallback`, enters a target that keeps
// refusing the direct save again offering "text/uri-list".
void beginDragOut(const QString& proposedName, bool fileListFallback);
// The direct-save property of the drag window as it stands; nullopt without X or before the
// drag window is known.
std::optional<QByteArray> directSaveProperty();
// The drop has been answered: the property goes, and nothing of this drag is re-entered.
void endDirectSave();
// How many times the target `window` has told the source it is done with a drop
// (XdndFinished) in this process; a target that does so before the data it asked for has
// been given has stopped waiting for it.
uint64_t finishedBy(unsigned long window);
// The target that last answered the drag (its window), 0 for none.
unsigned long lastTarget();
// The window still exists.
bool windowExists(unsigned long window);

}  // namespace xdnd
}  // namespace macsorvel
