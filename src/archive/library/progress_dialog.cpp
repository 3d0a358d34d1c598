/*
 * Shows a progress dialog on a message thread of its own, apart from the thread that does the
 * work. ProgressThread starts that thread and posts to its queue; there CPrgMsgThread builds the
 * dialog and hands it one message after another through Dispatch. After each message the publish
 * callback copies the dialog's state into a mutex-guarded snapshot, which Snapshot and
 * WaitProcessed read on the caller's side. A cancel travels back through the atomic flag and the
 * marker file named in ProgressShared.
 */
#include "archive/library/progress_dialog.hpp"

#include "archive/library/file_util.hpp"
#include "archive/library/library_strings.hpp"
#include "platform/w32/string_table.hpp"

namespace packvault {

using plat::w32::dluToPixelsX;
using plat::w32::dluToPixelsY;

namespace {

// Both edges are converted, not the size, so controls that meet at one dialog unit also meet at
// one pixel, however the conversion rounds.
Rect dluRect(int x, int y, int w, int h) {
    return Rect{dluToPixelsX(x), dluToPixelsY(y), dluToPixelsX(x + w), dluToPixelsY(y + h)};
}

// Template 131's width in dialog units by language (the height is 94 or 95).
std::pair<int, int> templateSize(int langId) {
    switch (langId) {
    case 1036: return {237, 94};
    case 1041: return {231, 94};
    case 3082: return {247, 94};
    default: return {204, 95};
    }
}

}  // namespace

// Base classes are initialised before members, so shared->registry is read before shared_ takes
// the pointer over; the parameter is empty from then on and the body has to use shared_.
CProgressDlg::CProgressDlg(std::shared_ptr<ProgressShared> shared, std::optional<Surface> skin)
    : CSkinDialog(skin, shared->registry), shared_(std::move(shared)), ok_(skin), cancelHidden_(skin),
      cancel_(skin), progress_(skin) {
    shared_->g_bUserCancel = 0;
    const int lang = shared_->langId ? shared_->langId : plat::w32::userLangId();
    const auto& strings = LibraryStrings();
    text = strings.load(kStrDialogCaption, lang);
    const auto [wDlu, hDlu] = templateSize(lang);
    rect = Rect{0, 0, dluToPixelsX(wDlu) + 2 * plat::w32::kBorderWidth,
                dluToPixelsY(hDlu) + plat::w32::kCaptionHeight + plat::w32::kBorderWidth};
    style &= ~plat::w32::kWsVisible;

    struct Placement {
        plat::w32::Window* control;
        int id;
        Rect place;
        std::string label;
        bool visible;
    } controls[] = {
        {&ok_, kIdOk, dluRect(189, 22, 8, 14), "&OK", false},
        {&status_, kIdStatusLine, dluRect(26, 14, 171, 12), strings.load(kStrDialogStatus, lang), true},
        {&cancelHidden_, kIdCancelHidden, dluRect(185, 7, 12, 14), "&CANCEL", false},
        {&progress_, kIdProgressBar, dluRect(26, 28, 151, 9), "", true},
        {&fileLine_, kIdFileLine, dluRect(4, 46, 193, 24), "", true},
        {&emptyLine_, kIdEmptyLine, dluRect(4, 68, 38, 11), "", true},
        {&cancel_, kIdCancelButton, dluRect(71, 73, 60, 12), strings.load(kStrDialogCancel, lang), true},
        {&hiddenStatic_, kIdHiddenStatic, dluRect(58, 47, 93, 8), "Static", false},
    };
    // The controls share the dialog's uiState_, where Dispatch looks for the button that holds the
    // capture. They keep raw pointers into this object, and the click handlers keep `this`, so a
    // dialog must stay at one address; CPrgMsgThread holds it by unique_ptr.
    for (auto& c : controls) {
        c.control->id = c.id;
        c.control->rect = c.place;
        c.control->text = c.label;
        c.control->parent = this;
        c.control->ui = &uiState_;
        c.control->setVisible(c.visible);
    }
    for (CSkinButton* b : {&ok_, &cancelHidden_, &cancel_}) {
        b->PreSubclassWindow();
        b->onClick = [this](int id) {
            if (id == kIdCancelButton || id == kIdCancelHidden) OnCancel();
        };
    }
    for (CLinkStatic* s : {&status_, &fileLine_, &emptyLine_}) s->PreSubclassWindow();
    PreSubclassWindow();
}

const plat::w32::Window* CProgressDlg::GetDlgItem(int id) const {
    for (const plat::w32::Window* w : std::initializer_list<const plat::w32::Window*>{
             &ok_, &status_, &cancelHidden_, &progress_, &fileLine_, &emptyLine_, &cancel_, &hiddenStatic_})
        if (w->id == id) return w;
    return nullptr;
}

int CProgressDlg::OnInitDialog(plat::w32::MessageQueue* queue) {
    CSkinDialog::OnInitDialog();
    progress_.SetRange(0, 10);
    progress_.SetStep(1);
    queue_ = queue;
    if (queue_) queue_->setTimer(kMarqueeTimer, std::chrono::milliseconds(500));
    topmost = true;
    setVisible(true);
    active_ = true;
    MoveTo((kScreenWidth - rect.width()) / 2, (kScreenHeight - rect.height()) / 2);
    // The size is unchanged; the call is needed because SetSize builds the frame bitmap that
    // PaintFrame copies.
    SetSize(rect.width(), rect.height());
    return 1;
}

// The bar shows activity, not the share of work done: it climbs from 0 to 10 and drops to 0 on the
// next tick, so a round takes 11 ticks, or 5.5 seconds at 500 ms.
void CProgressDlg::OnTimer(uintptr_t id) {
    if (id != kMarqueeTimer) return;
    int pos = progress_.GetPos();
    if (pos < 10) {
        waitCursor_ = true;
        ++pos;
    } else {
        pos = 0;
    }
    progress_.SetPos(pos);
    progress_.invalidate();
}

void CProgressDlg::OnCancel() {
    shared_->g_bUserCancel = 1;
    // A failed write is tolerated: the flag still stops the operation before its next file.
    CFileUtil::WriteTextFile(shared_->markerPath, "NN");
    // Stops further clicks on the visible button. Escape and the hidden cancel ID can still come
    // here; they set the same flag and write the same text again.
    cancel_.OnEnable(false);
}

void CProgressDlg::Dispatch(const plat::w32::ThreadMessage& m) {
    using namespace plat::w32;
    switch (m.message) {
    case kProgressMessage:
        if (m.wParam == kProgressUpdate) {
            invalidate();
            Paint();
            fileLine_.SetWindowText(m.text);
        } else if (m.wParam == kProgressHide) {
            setVisible(false);
            active_ = false;
            ++hides_;
        } else if (m.wParam == kProgressShow) {
            setVisible(true);
            active_ = true;
            ++shows_;
        }
        break;
    case kWmTimer:
        OnTimer(m.wParam);
        break;
    case kWmCommand:
        if (m.wParam == kIdOk) OnOK();
        else if (m.wParam == kIdCancelHidden || (m.wParam == kIdCancelButton && cancel_.enabled())) OnCancel();
        break;
    case kWmMouseMove:
    case kWmLButtonDown:
    case kWmLButtonUp: {
        // Mouse input in the dialog's client coordinates goes to the button that holds the
        // capture, else to the visible button under the point.
        const int x = pointParamX(m.lParam), y = pointParamY(m.lParam);
        CSkinButton* target = nullptr;
        for (CSkinButton* b : {&ok_, &cancelHidden_, &cancel_}) {
            if (uiState_.capture == b || (!uiState_.capture && b->visible() && b->rect.contains(x, y))) target = b;
        }
        if (!target) break;
        // With the capture held, the point may lie outside the button and give negative values or
        // values past its size; that is how OnMouseMove learns that the pointer has left.
        const int bx = x - target->rect.left, by = y - target->rect.top;
        if (m.message == kWmMouseMove) target->OnMouseMove(bx, by);
        else if (m.message == kWmLButtonDown) target->OnLButtonDown(bx, by);
        else target->OnLButtonUp(bx, by);
        break;
    }
    case kWmKeyDown:
        if (m.wParam == kVkEscape) OnCancel();
        else if (m.wParam == kVkReturn) OnOK();
        break;
    default:
        break;
    }
}

// The frame comes first, because DrawItem mixes each button with what the surface already holds.
// Control rects are relative to the client area, so ox and oy, the border and caption sizes, shift
// them into the window.
Surface CProgressDlg::Paint() {
    Surface window(rect.width(), rect.height(), plat::w32::rgb(255, 255, 255));
    PaintFrame(window);
    const Rect client = ClientScreenRect();
    const int ox = client.left - rect.left, oy = client.top - rect.top;
    status_.Paint(window, ox + status_.rect.left, oy + status_.rect.top, CaptionFontHeight());
    fileLine_.Paint(window, ox + fileLine_.rect.left, oy + fileLine_.rect.top, CaptionFontHeight());
    emptyLine_.Paint(window, ox + emptyLine_.rect.left, oy + emptyLine_.rect.top, CaptionFontHeight());
    progress_.Paint(window, ox + progress_.rect.left, oy + progress_.rect.top);
    // The first call on a bar that is not 21 pixels high corrects the height, marks it invalid and
    // draws nothing, so a second call does the drawing.
    if (progress_.invalid) progress_.Paint(window, ox + progress_.rect.left, oy + progress_.rect.top);
    for (CSkinButton* b : {&ok_, &cancelHidden_, &cancel_})
        b->DrawItem(window, ox + b->rect.left, oy + b->rect.top, CaptionFontHeight());
    invalid = false;
    return window;
}

// ---------------------------------------------------------------- the thread

CPrgMsgThread::CPrgMsgThread(std::shared_ptr<ProgressShared> shared, Publish publish)
    : shared_(std::move(shared)), publish_(std::move(publish)) {}

bool CPrgMsgThread::InitInstance(plat::w32::MessageQueue& queue) {
    // The marker of an earlier run must not cancel this one.
    CFileUtil::DeleteFileForce(shared_->markerPath);
    dialog_ = std::make_unique<CProgressDlg>(shared_, LoadSkin(shared_->skinFolder));
    dialog_->OnInitDialog(&queue);
    publish_(*dialog_, false);
    plat::w32::ThreadMessage m;
    while (queue.get(m)) {  // the modal loop; the quit message ends it
        dialog_->Dispatch(m);
        // Timer ticks refresh the snapshot but are not counted; otherwise they could let
        // WaitProcessed return before the posted messages were handled.
        publish_(*dialog_, m.message != plat::w32::kWmTimer);
    }
    return true;
}

void CPrgMsgThread::ExitInstance(plat::w32::MessageQueue& queue) {
    queue.killTimer(kMarqueeTimer);
    dialog_.reset();
}

ProgressThread::ProgressThread(std::shared_ptr<ProgressShared> shared, plat::Clock& clock)
    : shared_(std::move(shared)), clock_(clock) {}

ProgressThread::~ProgressThread() { StopProgressThread(); }

bool ProgressThread::StartProgressThread() {
    if (thread_) return true;
    // A fresh record for each start: processed begins at 0 again, and an earlier thread still
    // winding down writes to its own record.
    observed_ = std::make_shared<Observed>();
    // The lambdas take copies of the shared pointers and not `this`, because a join that runs out
    // of time can leave the thread running after this object is gone.
    auto shared = shared_;
    auto observed = observed_;
    auto publish = [observed](const CProgressDlg& dlg, bool counted) {
        {
            std::lock_guard lock(observed->mutex);
            auto& s = observed->snapshot;
            s.hides = dlg.Hides();
            s.shows = dlg.Shows();
            s.visible = dlg.visible();
            s.topmost = dlg.topmost;
            s.active = dlg.Active();
            s.cancelEnabled = dlg.CancelButton().enabled();
            s.fileLine = dlg.FileLine().text;
            s.position = dlg.ProgressBar().GetPos();
            if (counted) ++s.processed;
        }
        observed->cv.notify_all();
    };
    thread_ = plat::w32::MessageThread::start(
        [shared, observed, publish](plat::w32::MessageQueue& queue) {
            CPrgMsgThread thread(shared, publish);
            thread.InitInstance(queue);
            plat::w32::ThreadMessage m;
            while (queue.get(m)) {
            }  // the thread's own loop sees the same quit at once
            thread.ExitInstance(queue);
            {
                std::lock_guard lock(observed->mutex);
                // Set after ExitInstance, so a snapshot with ended true means that the dialog has
                // been destroyed.
                observed->snapshot.ended = true;
            }
            observed->cv.notify_all();
        },
        clock_);
    if (thread_) ++starts_;
    return thread_ != nullptr;
}

// observed_ is kept, so the last snapshot can still be read after the stop; a second call finds no
// thread and returns.
void ProgressThread::StopProgressThread() {
    if (!thread_) return;
    thread_->postQuit();
    thread_->join();
    thread_.reset();
}

bool ProgressThread::Post(uintptr_t code, std::string text) {
    if (!thread_) return false;
    return thread_->post({kProgressMessage, code, 0, std::move(text)});
}

bool ProgressThread::PostInput(plat::w32::ThreadMessage message) {
    if (!thread_) return false;
    return thread_->post(std::move(message));
}

ProgressSnapshot ProgressThread::Snapshot() const {
    if (!observed_) return {};
    std::lock_guard lock(observed_->mutex);
    return observed_->snapshot;
}

// count is a total since the last start, not a number of further messages: after three posts wait
// for 3, after two more wait for 5. Input sent with PostInput counts too. The result is false when
// the time runs out or nothing was ever started.
bool ProgressThread::WaitProcessed(uint64_t count, std::chrono::milliseconds bound) const {
    if (!observed_) return false;
    std::unique_lock lock(observed_->mutex);
    return observed_->cv.wait_for(lock, bound, [&] { return observed_->snapshot.processed >= count; });
}

}  // namespace packvault
