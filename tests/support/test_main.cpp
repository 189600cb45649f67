#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// One main for every test program: a QApplication on the offscreen platform, so widget
// tests need no display and hand-overs to the UI thread have an event loop to land in.
int main(int argc, char *argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return RUN_ALL_TESTS();
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
