// The browser with a peer folder of 10,000 entries: from the listing's arrival to the list
// filled, sorted and painted, and a re-sort by another column. Runs on Qt's offscreen platform.

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "app/browser/browser_window.hpp"

using namespace macsorvel;

namespace {

// Both benchmarks share this one instance, since Qt widgets need a QApplication and a process may
// hold only one. The arguments are static because QApplication keeps referring to them.
QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_browser_listing";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt picks its platform plugin during construction, so the environment variable has to be set
    // before this.
    static QApplication instance(argc, argv);
    return instance;
}

// 7919 is prime, so k takes each value from 0 to n-1 once unless n is a multiple of it. With n =
// 10000, i = 1 gives 7919 and i = 2 gives 5838.
std::vector<BrowserItem> folderOf(int n) {
    std::vector<BrowserItem> items;
    items.reserve(n);
    for (int i = 0; i < n; ++i) {
        // Names in an order unlike the sorted one, so the sort has work to do.
        const int k = (i * 7919) % n;
        // Widening to qint64 before the multiplication keeps the product from overflowing int for
        // large k.
        items.push_back({QStringLiteral("file %1.dat").arg(k), QStringLiteral("/peer/big/file %1.dat").arg(k), k % 10 == 0,
                         qint64(k) * 4099 % 100000000, 1700000000 + k});
    }
    return items;
}

void BM_ListingShown(benchmark::State& state) {
    app();
    BrowserWindow window;
    window.resize(900, 600);
    window.show();
    window.setListingFetcher([](const QString&, const QString&) { return true; });
    const auto items = folderOf(static_cast<int>(state.range(0)));
    QString last;
    // Connected before the first setPath, so `last` holds the requested path that showListing is
    // given.
    QObject::connect(&window.navigation(), &BrowserNavigation::listingRequested,
                     [&](const BrowserNavigation::ListingRequest& r) { last = r.objectPath; });
    int i = 0;
    for (auto _ : state) {
        // Alternates between big0 and big1, so each pass navigates to a different path from the
        // one before.
        window.navigation().setPath(QStringLiteral("/peer/big%1").arg(i++ % 2), true);
        window.showListing(last, items, 0);
        // repaint() draws at once, whereas update() would only queue the painting.
        window.list()->viewport()->repaint();
        QCoreApplication::processEvents();
    }
    state.counters["entries"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ListingShown)->Arg(10000)->Unit(benchmark::kMillisecond);

// The listing is loaded once outside the loop, leaving just the sort and the repaint in the
// timing.
void BM_ReSort(benchmark::State& state) {
    app();
    BrowserWindow window;
    window.resize(900, 600);
    window.show();
    window.setListingFetcher([](const QString&, const QString&) { return true; });
    QString last;
    QObject::connect(&window.navigation(), &BrowserNavigation::listingRequested,
                     [&](const BrowserNavigation::ListingRequest& r) { last = r.objectPath; });
    window.navigation().setPath("/peer/big", true);
    window.showListing(last, folderOf(static_cast<int>(state.range(0))), 0);
    int column = 0;
    for (auto _ : state) {
        // Switching columns each pass keeps the sort from being asked for the column already in
        // use.
        column = column == RemoteListingModel::Size ? RemoteListingModel::DateModified : RemoteListingModel::Size;
        window.list()->sortByColumn(column, Qt::AscendingOrder);
        window.list()->viewport()->repaint();
    }
}
BENCHMARK(BM_ReSort)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
