/*
 * Exercises the portable counterparts of Win32 services: text conversion, UUID and error texts, a
 * named mutex, a message queue with its thread, and bitmap surfaces. The mutex and queue tests
 * pass in a FakeClock, so waits of many seconds finish without real time passing. The two message
 * thread tests run real threads and always end them with postQuit() followed by join(), because
 * the loop refers to counters on the test's stack.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <gtest/gtest.h>

#include "platform/w32/error_text.hpp"
#include "platform/w32/message_thread.hpp"
#include "platform/w32/named_mutex.hpp"
#include "platform/w32/strings.hpp"
#include "platform/w32/surface.hpp"
#include "platform/w32/uuid.hpp"
#include "../test_dir.hpp"

namespace plat::w32 {
namespace {

TEST(W32Strings, ConversionsRefuseMalformedText) {
    EXPECT_EQ(ansiToWide("a\xC3\xA9\xE4\xB8\xAD"), std::u16string(u"a\u00e9\u4e2d"));
    // Four UTF-8 bytes become two UTF-16 units, since U+1F600 lies above U+FFFF and needs a
    // surrogate pair.
    EXPECT_EQ(ansiToWide("\xF0\x9F\x98\x80"), std::u16string(u"\U0001F600"));
    EXPECT_EQ(wideToAnsi(u"a\u00e9\u4e2d"), std::string("a\xC3\xA9\xE4\xB8\xAD"));
    EXPECT_FALSE(ansiToWide("\xC3").has_value());
    EXPECT_FALSE(ansiToWide("\xC0\xAF").has_value());  // overlong "/"
    // 0xD800 is the first half of a surrogate pair and stands for no character on its own.
    EXPECT_FALSE(wideToAnsi(std::u16string(1, char16_t{0xD800})).has_value());
    EXPECT_TRUE(equalsNoCase("PackvaultDBFileName", "packvaultdbfilename"));
    // The bytes are é and É in UTF-8: case is not folded outside ASCII.
    EXPECT_FALSE(equalsNoCase("\xC3\xA9", "\xC3\x89"));
    EXPECT_EQ(trimBlank("\t a b \n"), "a b");
}

TEST(W32Strings, ReadableTextEscapesOnlyTheBytesThatAreNotText) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain/\xC3\xA9t\xC3\xA9.txt", "plain/\xC3\xA9t\xC3\xA9.txt"},  // valid text stays as it is
        {"odd\xFFx.txt", "odd\\xFFx.txt"},
        {"\xC3", "\\xC3"},                  // a character cut at the end
        {"\xC3(", "\\xC3("},                // a lead byte without its follower: the follower stays
        {"\xE4\xB8\xFF", "\\xE4\\xB8\\xFF"},  // each byte of a broken sequence on its own
        {"\xC0\xAF", "\\xC0\\xAF"},          // overlong "/"
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(readableText(c.in), c.out) << c.out;
}

TEST(W32Uuid, VersionFourText) {
    const std::string a = newUuidText(), b = newUuidText();
    // 32 hex digits and 4 hyphens make 36. Index 14 opens the third group and holds the version,
    // index 19 opens the fourth and holds the variant, which must be 8, 9, a or b.
    ASSERT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    EXPECT_EQ(errorText(112), "There is not enough space on the disk.");
    // An unknown code gives an empty text, not a made-up one.
    EXPECT_EQ(errorText(99999), "");
}

TEST(W32NamedMutex, ExcludesAndTimesOutOnTheInjectedClock) {
    TestDir dir;
    FakeClock clock;
    const auto guarded = dir.path() / "list.qrx";
    NamedMutex a(guarded, clock, dir.path());
    NamedMutex b(dir.path() / "." / "list.qrx", clock, dir.path());  // same canonical path
    EXPECT_EQ(a.lockFile(), b.lockFile());
    EXPECT_EQ(NamedMutex::lockNameFor(guarded).size(), 69u);
    ASSERT_TRUE(a.lock(std::chrono::seconds(30)).ok());
    const auto start = clock.now();
    // The second lock is tried from the same thread and still has to wait, so the lock belongs to
    // the object and not to the thread. The 30 seconds pass on the fake clock.
    auto r = b.lock(std::chrono::seconds(30));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, kWaitTimeout);
    EXPECT_GE(clock.now() - start, std::chrono::seconds(30));
    a.unlock();
    EXPECT_TRUE(b.lock(std::chrono::seconds(30)).ok());
}

TEST(W32MessageQueue, OrderQuitAndTimers) {
    FakeClock clock;
    MessageQueue q(clock);
    q.post({kWmApp, 10, 0, "a"});
    q.post({kWmApp, 11, 0, {}});
    ThreadMessage m;
    ASSERT_TRUE(q.get(m));
    EXPECT_EQ(m.wParam, 10u);
    EXPECT_EQ(m.text, "a");
    q.setTimer(4, std::chrono::milliseconds(500));
    // The message posted earlier comes out although a timer is now set; the clock has not moved
    // yet, so the timer is not due.
    ASSERT_TRUE(q.get(m));
    EXPECT_EQ(m.wParam, 11u);
    const auto before = clock.now();
    ASSERT_TRUE(q.get(m));  // only the timer is left: the fake clock runs to it
    EXPECT_EQ(m.message, kWmTimer);
    EXPECT_EQ(m.wParam, 4u);
    EXPECT_EQ(clock.now() - before, std::chrono::milliseconds(500));
    q.killTimer(4);
    q.postQuit();
    // Posted after the quit, so get() returns false without handing it out.
    q.post({kWmApp, 12, 0, {}});
    EXPECT_FALSE(q.get(m));
    EXPECT_FALSE(q.get(m));  // every later loop ends too
    EXPECT_TRUE(q.quitSeen());
}

TEST(W32MessageThread, TimerSetFromAnotherThreadWakesTheLoop) {
    std::atomic<int> ticks{0};
    auto t = MessageThread::start([&](MessageQueue& q) {
        ThreadMessage m;
        while (q.get(m))
            if (m.message == kWmTimer) ticks++;
    });
    ASSERT_TRUE(t);
    t->queue().setTimer(1, std::chrono::milliseconds(1));
    std::mutex mutex;
    std::condition_variable cv;
    // Nothing notifies cv: wait_for serves as a sleep of about 1 ms, repeated up to 5000 times,
    // and ticks is read afresh each round.
    std::unique_lock lock(mutex);
    // Real time, generous bound: the loop must pick the timer up while it waits.
    for (int i = 0; i < 5000 && ticks.load() < 3; ++i) cv.wait_for(lock, std::chrono::milliseconds(1));
    EXPECT_GE(ticks.load(), 3);
    t->postQuit();
    EXPECT_TRUE(t->join());
}

TEST(W32MessageThread, QuitPostedAtOnceIsNeverLost) {
    // Repeated 200 times to hit different interleavings, among them the quit arriving before the
    // new thread first calls get(). The message posted ahead of the quit must still be delivered,
    // so seen is exactly 1.
    for (int i = 0; i < 200; ++i) {
        std::atomic<int> seen{0};
        auto t = MessageThread::start([&](MessageQueue& q) {
            ThreadMessage m;
            while (q.get(m)) seen++;
        });
        ASSERT_TRUE(t);
        t->post({kWmApp, 1, 0, {}});
        t->postQuit();
        ASSERT_TRUE(t->join());
        EXPECT_EQ(seen.load(), 1);
        EXPECT_FALSE(t->post({kWmApp, 1, 0, {}}));  // a finished thread takes nothing
    }
}

TEST(W32Surface, BlitsBmpAndPng) {
    Surface dst(4, 1, rgb(0x10, 0x20, 0x30));
    Surface src(4, 1, rgb(0xFF, 0x00, 0x0F));
    dst.blit(0, 0, 1, 1, src, 0, 0, Rop::SrcCopy);
    // Worked per channel on the background 10 20 30 with the source FF 00 0F: exclusive or gives
    // EF 20 3F, and the next line's AND gives 10 00 00.
    dst.blit(1, 0, 1, 1, src, 0, 0, Rop::SrcInvert);
    dst.blit(2, 0, 1, 1, src, 0, 0, Rop::SrcAnd);
    // Asks for 5 by 5 pixels at column 3 of a surface 4 wide and 1 high, so a single pixel fits.
    dst.blit(3, 0, 5, 5, src, 3, 0);  // clipped, no overrun
    EXPECT_EQ(dst.pixel(0, 0), rgb(0xFF, 0x00, 0x0F));
    EXPECT_EQ(dst.pixel(1, 0), rgb(0xEF, 0x20, 0x3F));
    EXPECT_EQ(dst.pixel(2, 0), rgb(0x10, 0x00, 0x00));

    TestDir dir;
    Surface skin(5, 3);
    // Every pixel gets a colour of its own, red up to 160 by column and green up to 160 by row, so
    // swapped or flipped rows show after loading.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) skin.setPixel(x, y, rgb(static_cast<uint8_t>(x * 40), static_cast<uint8_t>(y * 80), 7));
    ASSERT_TRUE(saveBmp(skin, dir.path() / "s.bmp").ok());
    auto loaded = loadBmp(dir.path() / "s.bmp");
    ASSERT_TRUE(loaded.ok());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(loaded->pixel(x, y), skin.pixel(x, y));
    EXPECT_TRUE(skin.savePng(dir.path() / "s.png").ok());
    // A PNG signature alone takes 8 bytes, so the file must hold more than that.
    EXPECT_GT(std::filesystem::file_size(dir.path() / "s.png"), 8u);
}

TEST(W32Surface, HostileBitmapsAreRefused) {
    TestDir dir;
    Surface s(8, 8);
    const auto path = dir.path() / "b.bmp";
    ASSERT_TRUE(saveBmp(s, path).ok());
    // Overwrites four bytes in place, low byte first as BMP stores its numbers. Offsets 10, 18 and
    // 22 are the pixel offset, the width and the height.
    auto patch = [&](size_t at, uint32_t v) {
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        std::fseek(f, static_cast<long>(at), SEEK_SET);
        for (int i = 0; i < 4; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
        std::fclose(f);
    };
    patch(18, 100000);  // width beyond the data
    EXPECT_FALSE(loadBmp(path).ok());
    // The right width goes back before the height is spoiled, so each refusal comes from a single
    // wrong field.
    patch(18, 8);
    patch(22, 5000);  // height beyond the data
    EXPECT_FALSE(loadBmp(path).ok());
    patch(22, 8);
    patch(10, 0xFFFFFFF0);  // pixel offset past the end
    EXPECT_FALSE(loadBmp(path).ok());
    EXPECT_FALSE(loadBmp(dir.path() / "missing.bmp").ok());
}

}  // namespace
}  // namespace plat::w32
