/*
 * Covers the skinned progress window from its controls up to its thread, and the string tables
 * with its texts. Checks on painted surfaces compare colours with makeSkin's, so a pixel tells
 * which spot of the skin it was copied from. Controls are driven by direct calls, the dialog by
 * messages given to Dispatch, and ProgressThread by posted messages whose effects are read from a
 * snapshot. A ProgressShared object carries the cancel flag, the marker path and the language
 * between the window and the code outside it.
 */
#include <gtest/gtest.h>

#include "archive/library/file_util.hpp"
#include "archive/library/library_strings.hpp"
#include "archive/library/progress_dialog.hpp"
#include "archive/library/skin_controls.hpp"
#include "platform/w32/registry.hpp"
#include "../../platform/test_dir.hpp"

namespace packvault {
namespace {

using plat::w32::rgb;

// A skin whose pieces are told apart by colour: every pixel encodes its own place, the
// button mask is black in its left half and white elsewhere.
Surface makeSkin() {
    Surface s(kSkinMinWidth, kSkinMinHeight);
    // Both coordinates are cut to eight bits, so colours repeat past 255; the places checked below
    // stay under that. The fixed blue of 0x40 keeps these colours apart from the mask's black and
    // white.
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) s.setPixel(x, y, rgb(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0x40));
    // Overwrites 33 columns by 21 rows: columns 140 to 154 are black and 155 to 172 white, so the
    // 15 black columns let the face through and the 18 white ones the background.
    for (int y = 0; y < 21; ++y)
        for (int x = 140; x <= 172; ++x) s.setPixel(x, y, x <= 154 ? 0 : rgb(255, 255, 255));
    return s;
}

TEST(SkinLoading, TooSmallOrMissingSkinsGiveNone) {
    TestDir dir;
    EXPECT_FALSE(LoadSkin(dir.path().string()).has_value());
    ASSERT_TRUE(plat::w32::saveBmp(Surface(250, 281), dir.path() / kSkinFileName).ok());
    EXPECT_FALSE(LoadSkin(dir.path().string()).has_value());
    ASSERT_TRUE(plat::w32::saveBmp(makeSkin(), dir.path() / kSkinFileName).ok());
    auto skin = LoadSkin(dir.path().string());
    ASSERT_TRUE(skin.has_value());
    EXPECT_EQ(skin->pixel(200, 100), rgb(200, 100, 0x40));
}

TEST(SkinProgress, ResizeTilesAndBar) {
    CSkinProgressCtrl bar(makeSkin());
    bar.rect = Rect{0, 0, 100, 14};
    Surface target(120, 30);
    // The height of 14 is corrected to 21 by the first Paint, which draws nothing; the bar appears
    // with the next Paint.
    bar.Paint(target, 0, 0);
    EXPECT_EQ(bar.rect.height(), 21);  // resized, nothing painted
    EXPECT_EQ(target.pixel(0, 0), 0u);

    // BarEnd is a pixel column. At width 100 with a 10-pixel cap on both sides, the track is 80
    // wide, so position 0 ends at 10, position 10 of 10 at 90, and 15 in a range of 10 to 20 at 10
    // + 80 * 5 / 10 = 50.
    bar.SetRange(0, 10);
    bar.SetPos(0);
    EXPECT_EQ(bar.BarEnd(), 10);
    bar.Paint(target, 0, 0);
    EXPECT_EQ(target.pixel(0, 0), rgb(196, 0, 0x40));        // left cap
    EXPECT_EQ(target.pixel(10, 0), rgb(196 + 11, 0, 0x40));   // first track tile
    EXPECT_EQ(target.pixel(90, 0), rgb(196 + 32, 0, 0x40));   // right cap
    EXPECT_EQ(target.pixel(12, 5), rgb(196 + 13, 5, 0x40));   // no bar at position 0
    bar.SetPos(10);
    EXPECT_EQ(bar.BarEnd(), 90);  // the top fills the track between the caps
    bar.Paint(target, 0, 0);
    // The bar's tile starts at skin column 239 and its top row lands on target row 5, hence green
    // 0. Target column 12 is 2 pixels past the cap, so it shows tile column 2.
    EXPECT_EQ(target.pixel(12, 5), rgb(196 + 43 + 2, 0, 0x40));
    EXPECT_EQ(target.pixel(89, 5), rgb(196 + 43 + 7, 0, 0x40));  // the last tile is cut to the rest
    // An empty range has no width to divide by; the bar is then empty and ends at the left cap.
    bar.SetRange(5, 5);
    EXPECT_EQ(bar.BarEnd(), 10);
    bar.SetRange(10, 20);
    bar.SetPos(15);
    EXPECT_EQ(bar.BarEnd(), 50);
}

TEST(SkinButton, StatesFacesAndComposition) {
    CSkinButton button(makeSkin());
    plat::w32::UiThreadState ui;
    button.ui = &ui;
    button.id = 3;
    button.rect = Rect{0, 0, 60, 24};
    int clicks = 0;
    button.onClick = [&](int id) { clicks += id; };

    // Hovering takes the capture so that a move outside the button still reaches it; that move
    // puts it back to state 0 and must release the capture for other windows.
    button.OnMouseMove(5, 5);
    EXPECT_EQ(button.State(), 1);
    EXPECT_EQ(ui.capture, &button);
    button.OnMouseMove(100, 5);
    EXPECT_EQ(button.State(), 0);
    EXPECT_EQ(ui.capture, nullptr);
    button.OnLButtonDown(5, 5);
    EXPECT_EQ(button.State(), 2);
    button.OnLButtonUp(5, 5);
    EXPECT_EQ(button.State(), 0);
    EXPECT_EQ(clicks, 3);
    button.OnEnable(false);
    EXPECT_EQ(button.State(), 3);
    button.OnLButtonDown(5, 5);
    button.OnLButtonUp(5, 5);
    EXPECT_EQ(clicks, 3);

    // Faces: columns by state, the stretch column between, the bottom band 9 rows up.
    const Surface normal = button.BuildFace(0);
    EXPECT_EQ(normal.pixel(0, 0), rgb(0, 0, 0x40));
    // At 60 pixels wide the middle is filled from skin column 16, while the last column comes from
    // the piece's right edge, 32.
    EXPECT_EQ(normal.pixel(14, 0), rgb(16, 0, 0x40));
    EXPECT_EQ(normal.pixel(59, 0), rgb(32, 0, 0x40));
    EXPECT_EQ(normal.pixel(0, 12), rgb(0, 11, 0x40));
    // The button has 24 rows, so the bottom band starts at 24 - 9 = 15 and begins with skin row
    // 12. Row 12 above it shows skin row 11.
    EXPECT_EQ(normal.pixel(0, 15), rgb(0, 12, 0x40));
    const Surface disabled = button.BuildFace(3);
    EXPECT_EQ(disabled.pixel(0, 0), rgb(105, 0, 0x40));

    // A disabled button draws the disabled face; the white mask lets the background through.
    Surface target(60, 24, rgb(1, 2, 3));
    button.text = "&Cancel";
    button.DrawItem(target, 0, 0);
    EXPECT_EQ(target.pixel(3, 3), rgb(105 + 3, 3, 0x40));
    EXPECT_EQ(target.pixel(40, 3), rgb(1, 2, 3));
    ASSERT_EQ(target.textCalls().size(), 1u);
    EXPECT_EQ(target.textCalls()[0].text, "&Cancel");
}

TEST(SkinDialog, HitTestDragAndCaptionColour) {
    TestDir dir;
    plat::w32::Registry registry(dir.path());
    CSkinDialog dlg(makeSkin(), &registry);
    EXPECT_FALSE(dlg.CaptionColor().has_value());
    ASSERT_TRUE(registry.writeText(kCaptionColorKey, "TitleColor_R", "300").ok());
    ASSERT_TRUE(registry.writeText(kCaptionColorKey, "TitleColor_G", "20").ok());
    EXPECT_FALSE(CSkinDialog(makeSkin(), &registry).CaptionColor().has_value());  // two of three
    ASSERT_TRUE(registry.writeText(kCaptionColorKey, "TitleColor_B", "30").ok());
    CSkinDialog coloured(makeSkin(), &registry);
    ASSERT_TRUE(coloured.CaptionColor().has_value());
    // Channels keep their low eight bits: 300 becomes 44.
    EXPECT_EQ(*coloured.CaptionColor(), rgb(300 & 0xFF, 20, 30));

    uint32_t createStyle = dlg.style | plat::w32::kWsSysMenu;
    const uint32_t asGiven = createStyle;
    EXPECT_TRUE(dlg.PreCreateWindow(createStyle));
    EXPECT_EQ(createStyle, asGiven) << "the skinned caption takes the menu off only when subclassing";
    dlg.style |= plat::w32::kWsSysMenu | plat::w32::kWsMinimizeBox;
    dlg.PreSubclassWindow();
    EXPECT_EQ(dlg.style & (plat::w32::kWsSysMenu | plat::w32::kWsMinimizeBox), 0u);
    dlg.rect = Rect{100, 100, 100, 100};
    dlg.SetSize(200, 150);
    const Rect client = dlg.ClientScreenRect();
    EXPECT_EQ(dlg.OnNcHitTest(150, 105), kHtCaption);
    EXPECT_EQ(dlg.OnNcHitTest(150, client.top + 6), kHtCaption);
    // The caption reaches over the first seven client rows, 0 to 6; from row 7 the client begins.
    EXPECT_EQ(dlg.OnNcHitTest(150, client.top + 7), kHtClient);
    EXPECT_EQ(dlg.OnNcHitTest(500, 500), 0);

    dlg.OnNcLButtonDown(kHtCaption, 150, 105);
    // Movement is measured from the press at (150, 105), not from the previous point: the release
    // at (180, 100) is 30 right and 5 up, so the corner goes from (100, 100) to (130, 95) and the
    // size of 200 by 150 stays.
    dlg.OnMouseMove(170, 125);
    EXPECT_EQ(dlg.rect.left, 120);
    dlg.OnLButtonUp(180, 100);
    EXPECT_EQ(dlg.rect, (Rect{130, 95, 330, 245}));
    EXPECT_FALSE(dlg.Dragging());

    // The frame: corners and edges from the 3x3 grid of the frame piece.
    const Surface& frame = dlg.FrameBitmap();
    EXPECT_EQ(frame.pixel(0, 0), rgb(0, 159, 0x40));
    // The piece's cells lie 41 pixels apart, starting at (0, 159), and corners are 40 wide. Target
    // column 199 is column 39 of the right corner at 82, and column 45 is 5 past the left corner,
    // so column 5 of the middle cell at 41.
    EXPECT_EQ(frame.pixel(199, 0), rgb(82 + 39, 159, 0x40));
    EXPECT_EQ(frame.pixel(45, 0), rgb(41 + 5, 159, 0x40));
    EXPECT_EQ(frame.pixel(45, 45), rgb(41 + 5, 159 + 41 + 5, 0x40));
}

// The dialog's template: the hidden static 1195 is there, with its text and place, and
// stays hidden; a modal state disables the dialog alone, not its controls.
TEST(ProgressDialog, TemplateControlsAndModalState) {
    auto shared = std::make_shared<ProgressShared>();
    shared->langId = 1033;
    CProgressDlg dlg(shared, makeSkin());
    const plat::w32::Window* hidden = dlg.GetDlgItem(kIdHiddenStatic);
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->text, "Static");
    EXPECT_FALSE(hidden->visible());
    // The right and bottom edges are converted from the summed dialog units, 151 and 55, as
    // converting position and size apart and adding them could round differently.
    EXPECT_EQ(hidden->rect, (Rect{plat::w32::dluToPixelsX(58), plat::w32::dluToPixelsY(47),
                                  plat::w32::dluToPixelsX(58 + 93), plat::w32::dluToPixelsY(47 + 8)}));
    for (int id : {kIdOk, kIdCancelHidden, kIdCancelButton, kIdStatusLine, kIdFileLine, kIdEmptyLine, kIdProgressBar})
        EXPECT_NE(dlg.GetDlgItem(id), nullptr) << id;
    EXPECT_EQ(dlg.GetDlgItem(1234), nullptr);
    dlg.OnInitDialog(nullptr);
    EXPECT_FALSE(dlg.GetDlgItem(kIdHiddenStatic)->visible());

    dlg.BeginModalState();
    EXPECT_FALSE(dlg.enabled());
    EXPECT_TRUE(dlg.CancelButton().enabled());
    dlg.EndModalState();
    EXPECT_TRUE(dlg.enabled());
    EXPECT_TRUE(dlg.CancelButton().enabled());
}

TEST(ProgressDialog, CancelEscEnterAndMarquee) {
    TestDir dir;
    auto shared = std::make_shared<ProgressShared>();
    shared->markerPath = (dir.path() / kCancelMarkerName).string();
    shared->langId = 1033;
    shared->g_bUserCancel = 1;
    CProgressDlg dlg(shared, makeSkin());
    EXPECT_EQ(shared->g_bUserCancel.load(), 0);  // a new dialog clears the flag
    plat::FakeClock clock;
    plat::w32::MessageQueue queue(clock);
    dlg.OnInitDialog(&queue);
    EXPECT_TRUE(dlg.visible());
    EXPECT_TRUE(dlg.topmost);
    EXPECT_EQ(dlg.rect.left, (kScreenWidth - dlg.rect.width()) / 2);

    // Each timer message moves the marquee one step; after 10 it starts again at 0, so a full
    // round takes eleven messages.
    for (int expected : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1}) {
        plat::w32::ThreadMessage m;
        ASSERT_TRUE(queue.get(m));  // the timer, on the fake clock
        dlg.Dispatch(m);
        EXPECT_EQ(dlg.ProgressBar().GetPos(), expected);
    }

    // Enter and the OK command would close an ordinary Windows dialog; here they must neither hide
    // it nor count as a cancel.
    dlg.Dispatch({plat::w32::kWmKeyDown, plat::w32::kVkReturn, 0, {}});
    dlg.Dispatch({plat::w32::kWmCommand, kIdOk, 0, {}});
    EXPECT_EQ(shared->g_bUserCancel.load(), 0);
    EXPECT_TRUE(dlg.visible());

    dlg.Dispatch({plat::w32::kWmCommand, kIdCancelButton, 0, {}});
    EXPECT_EQ(shared->g_bUserCancel.load(), 1);
    EXPECT_EQ(plat::w32::loadBmp(dir.path() / "none").ok(), false);
    EXPECT_EQ(CFileUtil::FileExists(shared->markerPath), 1);
    EXPECT_FALSE(dlg.CancelButton().enabled());
    // The marker is removed so that its return, or absence, shows whether the next message ran the
    // cancel steps again.
    std::filesystem::remove(shared->markerPath);
    dlg.Dispatch({plat::w32::kWmCommand, kIdCancelButton, 0, {}});  // a disabled button does nothing
    EXPECT_EQ(CFileUtil::FileExists(shared->markerPath), 0);
    dlg.Dispatch({plat::w32::kWmKeyDown, plat::w32::kVkEscape, 0, {}});  // Esc repeats the steps
    EXPECT_EQ(CFileUtil::FileExists(shared->markerPath), 1);

    // A click on the skinned Cancel button (press and release inside it) cancels too.
    CProgressDlg fresh(shared, makeSkin());
    fresh.OnInitDialog(nullptr);
    shared->g_bUserCancel = 0;
    const Rect button = fresh.CancelButton().rect;
    const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2;
    fresh.Dispatch({plat::w32::kWmMouseMove, 0, plat::w32::makePointParam(cx, cy), {}});
    EXPECT_EQ(fresh.CancelButton().State(), 1);
    fresh.Dispatch({plat::w32::kWmLButtonDown, 0, plat::w32::makePointParam(cx, cy), {}});
    EXPECT_EQ(fresh.CancelButton().State(), 2);
    EXPECT_EQ(shared->g_bUserCancel.load(), 0);
    fresh.Dispatch({plat::w32::kWmLButtonUp, 0, plat::w32::makePointParam(cx, cy), {}});
    EXPECT_EQ(shared->g_bUserCancel.load(), 1);
    EXPECT_FALSE(fresh.CancelButton().enabled());
    EXPECT_EQ(fresh.CancelButton().State(), 3);

    dlg.Dispatch({kProgressMessage, kProgressUpdate, 0, "Copy \"a.txt\" in progress..."});
    EXPECT_EQ(dlg.FileLine().text, "Copy \"a.txt\" in progress...");
    const Surface painted = dlg.Paint();
    EXPECT_TRUE(painted.savePng(dir.path() / "progress.png").ok());
    EXPECT_EQ(painted.pixel(0, 0), rgb(0, 159, 0x40));
    bool sawLine = false;
    for (const auto& call : painted.textCalls()) sawLine |= call.text == "Copy \"a.txt\" in progress...";
    EXPECT_TRUE(sawLine);
}

TEST(ProgressThreadTest, UpdatesHideShowAndEndsWhenStoppedAtOnce) {
    TestDir dir;
    auto shared = std::make_shared<ProgressShared>();
    shared->markerPath = (dir.path() / kCancelMarkerName).string();
    ProgressThread thread(shared);
    ASSERT_TRUE(thread.StartProgressThread());
    EXPECT_TRUE(thread.Post(kProgressUpdate, "one"));
    EXPECT_TRUE(thread.Post(kProgressHide));
    EXPECT_TRUE(thread.Post(kProgressShow));
    EXPECT_TRUE(thread.PostInput({plat::w32::kWmCommand, kIdCancelButton, 0, {}}));
    // Waits for the four messages above; the thread handles them on its own time, so a snapshot
    // taken earlier could miss some.
    ASSERT_TRUE(thread.WaitProcessed(4));
    const ProgressSnapshot s = thread.Snapshot();
    EXPECT_EQ(s.fileLine, "one");
    EXPECT_EQ(s.hides, 1);
    EXPECT_EQ(s.shows, 1);
    EXPECT_TRUE(s.visible);
    EXPECT_TRUE(s.active);
    EXPECT_FALSE(s.cancelEnabled);
    EXPECT_EQ(shared->g_bUserCancel.load(), 1);  // stays set after the dialog has gone
    thread.StopProgressThread();
    EXPECT_TRUE(thread.Snapshot().ended);
    EXPECT_EQ(shared->g_bUserCancel.load(), 1);
    EXPECT_FALSE(thread.Post(kProgressUpdate, "no thread"));
}

TEST(ProgressThreadTest, StartedAndStoppedAThousandTimesWithoutALostQuit) {
    TestDir dir;
    auto shared = std::make_shared<ProgressShared>();
    shared->markerPath = (dir.path() / kCancelMarkerName).string();
    shared->skinFolder = dir.path().string();  // no skin: nothing to load
    ProgressThread thread(shared);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(thread.StartProgressThread());
        // Odd rounds may stop with a message still queued, even ones right after the start, when
        // the thread may not yet be reading its queue. The quit must arrive in both cases.
        if (i % 2) thread.Post(kProgressUpdate, "x");
        thread.StopProgressThread();
        ASSERT_TRUE(thread.Snapshot().ended) << i;
    }
}

}  // namespace
}  // namespace packvault

namespace packvault {
namespace {

TEST(LibraryStringTables, LanguagesAndFallback) {
    EXPECT_EQ(plat::w32::langIdFromLocale("de_DE.UTF-8"), 1031);
    EXPECT_EQ(plat::w32::langIdFromLocale("zh_TW.UTF-8"), 1028);
    EXPECT_EQ(plat::w32::langIdFromLocale("zh_CN.UTF-8"), 2052);
    EXPECT_EQ(plat::w32::langIdFromLocale("pt_BR"), 1046);
    EXPECT_EQ(plat::w32::langIdFromLocale("C"), 1033);
    const auto& t = LibraryStrings();
    EXPECT_EQ(t.load(kStrDialogCaption, 1033), "Progress Information");
    EXPECT_EQ(t.load(kStrDialogCancel, 1041), "キャンセル(&C)");
    EXPECT_EQ(t.load(kStrPathTooLong, 1028), "檔案路徑字串長度超過255位數！");
    EXPECT_EQ(t.load(61527, 9999), "CRC check failed");  // unknown language: English
    for (int lang : {1028, 1031, 1033, 1036, 1040, 1041, 1042, 1046, 2052, 3082}) {
        SCOPED_TRACE(lang);
        const std::string line = t.load(kStrProgressLine, lang);
        // The progress line is a format for one file name and nothing else.
        EXPECT_NE(line.find("%s"), std::string::npos);
        // First and last percent sign are the same one, so a translation cannot hold a second
        // conversion with no argument to feed it.
        EXPECT_EQ(line.find('%'), line.rfind('%'));
        for (int id = kStrPathTooLong; id <= 61534; ++id) EXPECT_FALSE(t.load(id, lang).empty()) << id;
    }
}

}  // namespace
}  // namespace packvault
