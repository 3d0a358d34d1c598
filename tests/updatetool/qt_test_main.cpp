// The update tool's widget tests run in one QApplication on Qt's offscreen platform.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

#include "../support/scratch_temp.hpp"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    // Qt's runtime folder, the application's private folder and whatever else a test puts
    // under TMPDIR go with this run's scratch folder.
    testsupport::ScratchTemp temp(testsupport::temporaryBase(), testsupport::ScratchTemp::Runtime::always);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
