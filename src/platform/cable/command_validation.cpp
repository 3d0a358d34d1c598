/*
 * Decides from a command block, its direction and its length alone whether the chip would take it;
 * nothing is kept between calls. A wrong marker in bytes 14 and 15 is refused first. A switch over
 * opcode and sub-code then marks the parameter bytes that command uses and sets a verdict, and a
 * last pass requires zero in the bytes left unmarked. An unknown sub-code returns from inside the
 * switch, so its sense wins over a bad length or a stray byte.
 */
#include "platform/cable/command_validation.hpp"

#include <initializer_list>

#include "platform/cable/emulated_cable.hpp"

namespace plat::cable {

// Each byte has its own bound, so this is no ordered version compare: {0, 8, 0, 7, 0, 1} passes,
// while {0, 9, 0, 0, 0, 0} fails on the second byte alone.
bool isVersion1(const std::array<uint8_t, 6>& v) {
    return v[0] == 0 && v[1] <= 8 && v[2] == 0 && v[3] <= 7 && v[4] == 0 && v[5] <= 1;
}

std::optional<ScsiSense> validateCommand(const ScsiCdb& c, ScsiDirection dir, size_t len, bool ic1) {
    const auto unknown = fixedSense(0x05, 0x20, 0x00);
    const auto badField = fixedSense(0x05, 0x24, 0x00);
    if (c[14] != 'Q' || c[15] != 'R') return badField;
    bool named[16] = {true, true};
    named[14] = named[15] = true;
    // Naming a byte only exempts it from the zero check at the end; a command that restricts its
    // value must test it as well.
    auto name = [&](std::initializer_list<int> bytes) {
        for (int b : bytes) named[b] = true;
    };
    // A command without data is judged by direction only, so want(None, 0) accepts any len.
    auto want = [&](ScsiDirection d, size_t n) { return dir == d && (d == ScsiDirection::None || len == n); };
    bool ok = true;
    switch (c[0]) {
        case kOpF0:
            if (c[1] == 0x00) {
                name({2});
                if (c[2] == 0x00) ok = dir == ScsiDirection::In && (len == 12 || len == 64);
                else if (c[2] == 0x02) ok = want(ScsiDirection::In, 64);
                else return unknown;
            } else if (c[1] == 0x05) {
                name({2, 3, 4});
                ok = c[2] == 0x02 && c[3] == 0x00 && c[4] == 0x0A && want(ScsiDirection::None, 0);
            } else {
                return unknown;
            }
            break;
        case kOpF1:
            if (c[1] != 0x00) return unknown;
            ok = want(ScsiDirection::In, 2);
            break;
        case kOpE0:
            if (c[1] != 0x11) return unknown;
            name({2});
            ok = want(ScsiDirection::In, 512);
            break;
        case kOpE1: {
            if (c[1] != 0x03) return unknown;
            name({2, 3, 4, 5, 7, 8});
            // Counted in blocks of 512 bytes: 0x00 0x04 in bytes 7 and 8 needs a 2048-byte buffer.
            // A count of zero is a bad field.
            const size_t count = cdbBe16(c, 7);
            ok = count > 0 && want(ScsiDirection::In, count * 512);
            break;
        }
        case kOpD8:
            if (c[1] == 0x00) {
                name({2});
                if (c[2] == 0x03) {
                    name({3, 4});
                    ok = want(ScsiDirection::In, 16);
                } else if (c[2] == 0x0B) {
                    ok = want(ScsiDirection::None, 0) && ic1;
                } else {
                    return unknown;
                }
            } else if (c[1] == 0x01) {
                if (dir == ScsiDirection::In) {
                    ok = len == 1;
                } else if (c[2] == 0x0B && c[3] == 0 && c[4] == 0) {
                    // A 0x0B counts as the resend request only with bytes 3 and 4 zero; otherwise
                    // the branch below judges it.
                    name({2});
                    ok = want(ScsiDirection::None, 0) && !ic1;
                } else {
                    name({2, 3, 4});
                    ok = want(ScsiDirection::None, 0);
                }
            } else {
                return unknown;
            }
            break;
        case kOpD9:
            switch (c[1]) {
                case 0x28:
                    name({2});
                    ok = c[2] == 0x64 && want(ScsiDirection::In, kWirePacketSize);
                    break;
                case 0x2A:
                    name({2});
                    ok = c[2] == 0xFF && want(ScsiDirection::Out, kWirePacketSize);
                    break;
                case 0x39:
                    ok = want(ScsiDirection::None, 0);
                    break;
                case 0x33:
                case 0x34:
                case 0x36:
                    // These twelve bytes carry a report, so their values are free.
                    name({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
                    ok = want(ScsiDirection::None, 0);
                    break;
                case 0x60:
                    name({2});
                    if (c[2] == 0x00 || c[2] == 0x02 || c[2] == 0x04) ok = want(ScsiDirection::In, 64);
                    else if (c[2] == 0x01) {
                        name({3});
                        ok = want(ScsiDirection::None, 0);
                    } else return unknown;
                    break;
                default:
                    return unknown;
            }
            break;
        default:
            return unknown;
    }
    if (!ok) return badField;
    // D9 39 with byte 2 set to 1 passes its direction test and is refused here, since that case
    // names nothing.
    for (int i = 0; i < 16; ++i) {
        if (!named[i] && c[i] != 0) return badField;
    }
    return std::nullopt;
}

}  // namespace plat::cable
