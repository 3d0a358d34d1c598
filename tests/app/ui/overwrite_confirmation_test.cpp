/*
 * Runs OverwriteConfirmation without a real panel: the tests plug a callback into runPanel that
 * presses the buttons, then hand confirm a direction and items made of an id and a path. The ids
 * that come back depend on the direction: an upload names the items not to be replaced, a download
 * those to be replaced, and nullopt means stop. An apply-to-all choice or a stop stays in the
 * object between confirm calls until resetBatch, so the tests also count how often the panel was
 * opened.
 */
#include <gtest/gtest.h>

#include <deque>

#include "app/browser/overwrite_confirmation.hpp"

using namespace macsorvel;
using Dir = OverwriteConfirmation::Direction;

namespace {

// A user who clicks through a script of buttons: 'R' replace, 'N' don't replace, 'S' stop,
// 'a' turns apply-to-all on before the next click, 'x' closes the panel without a click.
struct ScriptedUser {
    std::deque<char> clicks;
    int panelsShown = 0;
    explicit ScriptedUser(OverwriteConfirmation& c, std::string script) : clicks(script.begin(), script.end()) {
        // The callback holds this, so the user has to stay in place and alive as long as the
        // confirmation may open a panel.
        c.runPanel = [this](OverwriteConfirmation& p) {
            ++panelsShown;
            // The panel closes itself once the last item is answered; a script that runs out
            // earlier leaves it open, just as 'x' does.
            while (p.panelOpen() && !clicks.empty()) {
                const char k = clicks.front();
                clicks.pop_front();
                if (k == 'a') p.setApplyToAll(true);
                if (k == 'R') p.replaceCurrent();
                if (k == 'N') p.doNotReplaceCurrent();
                if (k == 'S') p.stop();
                if (k == 'x') return;
            }
        };
    }
};

std::vector<ConfirmItem> three() { return {{"id1", "/a/one"}, {"id2", "/a/two"}, {"id3", "/a/three"}}; }

}  // namespace

TEST(OverwriteConfirmation, AnswersForUploadAndDownload) {
    // "RaN" replaces id1, then refuses id2 and, through apply-to-all, id3: an upload answers {id2,
    // id3}, a download {id1}.
    const struct { Dir dir; std::string script; std::optional<QStringList> answer; } cases[] = {
        {Dir::Upload, "RaN", QStringList{"id2", "id3"}},
        {Dir::Download, "RaN", QStringList{"id1"}},
        {Dir::Upload, "RRR", QStringList{}},
        {Dir::Download, "NRN", QStringList{"id2"}},
        {Dir::Download, "aR", QStringList{"id1", "id2", "id3"}},
        {Dir::Upload, "RS", std::nullopt},
        {Dir::Upload, "Rx", std::nullopt},  // the panel closed: stop
    };
    for (const auto& c : cases) {
        OverwriteConfirmation conf;
        ScriptedUser user(conf, c.script);
        EXPECT_EQ(conf.confirm(c.dir, three()), c.answer) << c.script;
        EXPECT_FALSE(conf.panelOpen());
    }
}

TEST(OverwriteConfirmation, ApplyToAllCarriesOverWithinABatch) {
    OverwriteConfirmation conf;
    ScriptedUser user(conf, "aR");
    EXPECT_EQ(conf.confirm(Dir::Download, three()), (QStringList{"id1", "id2", "id3"}));
    // The script is used up here, so this answer can only come from the kept choice.
    EXPECT_EQ(conf.confirm(Dir::Download, {{"id9", "/b/nine"}}), QStringList{"id9"});
    EXPECT_EQ(user.panelsShown, 1);
    // A new batch asks again.
    conf.resetBatch();
    user.clicks = {'N'};
    EXPECT_EQ(conf.confirm(Dir::Download, {{"id9", "/b/nine"}}), QStringList{});
    EXPECT_EQ(user.panelsShown, 2);
}

TEST(OverwriteConfirmation, StopAnswersNilForTheRestOfTheBatch) {
    OverwriteConfirmation conf;
    ScriptedUser user(conf, "S");
    EXPECT_EQ(conf.confirm(Dir::Upload, three()), std::nullopt);
    EXPECT_EQ(conf.confirm(Dir::Upload, three()), std::nullopt);
    EXPECT_EQ(user.panelsShown, 1);
    conf.resetBatch();
    // An empty list gives an empty answer, not nullopt, which shows that the stop was forgotten.
    EXPECT_EQ(conf.confirm(Dir::Upload, {}), QStringList{});
}

TEST(OverwriteConfirmation, CurrentNameFollowsTheItem) {
    OverwriteConfirmation conf;
    QStringList names;
    conf.runPanel = [&](OverwriteConfirmation& p) {
        while (p.panelOpen()) {
            // The name is read before the click, because replaceCurrent moves on to the next item.
            names << p.currentName(true);
            p.replaceCurrent();
        }
    };
    conf.confirm(Dir::Download, {{"1", "C:\\x\\one.txt"}, {"2", "C:\\x\\two.txt"}});
    EXPECT_EQ(names, (QStringList{"one.txt", "two.txt"}));
}
