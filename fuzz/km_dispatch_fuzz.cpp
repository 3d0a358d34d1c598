// Switch messages from the peer into a keyboard/mouse engine with a scripted input and a
// delegate that only counts. Input: byte 0 picks the command and the cable mode, byte 1 the
// engine's state (driving the peer, driven, screens), the rest is the message text.
// No message may make the engine warp outside its screens' box or send a report with a
// coordinate beyond 2047.

#include <string>

#include "fuzz_support.hpp"
#include "keymouse/km_delegate_stub.hpp"
#include "keymouse/km_input.h"
#include "platform/core/clock.hpp"
#include "platform/input/scripted_input.hpp"

namespace {

// Checks every absolute mouse report it is given.
class CountingDelegate final : public km::KMDelegateStub {
public:
    int functionType = 0;
    int getFunctionType() override { return functionType; }
    void postMouseHIDEventToRemote(const km::HidReport& r) override {
        if (functionType == 0) {
            FUZZ_CHECK((r[2] | r[3] << 8) <= 2047);
            FUZZ_CHECK((r[4] | r[5] << 8) <= 2047);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    if (size < 2) return 0;
    const std::vector<std::string> commands = km::switchCommandNames();
    const std::string& command = commands[data[0] % commands.size()];
    const uint8_t state = data[1];
    const std::string text(fuzz::text({data + 2, size - 2}));

    plat::FakeClock clock;
    plat::input::ScriptedInput input;
    if (state & 4) input.screens = {{0, 0, 1000, 800}, {1000, 0, 1000, 300}, {-640, -480, 640, 480}};
    CountingDelegate delegate;
    delegate.functionType = (data[0] / commands.size()) & 1;
    km::KMLibrary library(km::KMEnvironment{&input, &clock, nullptr, {}, [] { return std::string("en"); }});
    km::KMHandler handler(library);
    handler.setKMDelegate(&delegate);
    km::CKMEvent& engine = library.mainLoop()->kmEvent();
    if (state & 1) input.pressHotKey();
    if (state & 2) {
        // Driven by the peer first (a switch-in that came before this message).
        handler.dispatchNow("<Param_Move_Out_Direction>2</Param_Move_Out_Direction><Param_Other_PC_Position_Option>2"
                            "</Param_Other_PC_Position_Option><Param_Move_Out_KM_Switch_Option>3"
                            "</Param_Move_Out_KM_Switch_Option><Param_Remote_Screen_Width>800"
                            "</Param_Remote_Screen_Width><Param_Remote_Screen_Height>600</Param_Remote_Screen_Height>",
                            commands[0]);
    }

    input.actions.clear();
    handler.dispatchNow(text, command);
    const plat::input::Rect box = engine.virtualScreen();
    for (const auto& w : input.actionsOf<plat::input::ScriptedInput::Warp>()) {
        FUZZ_CHECK(w.to.x >= box.x && w.to.x < box.x + box.w);
        FUZZ_CHECK(w.to.y >= box.y && w.to.y < box.y + box.h);
    }
    return 0;
}
