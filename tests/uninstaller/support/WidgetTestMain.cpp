// Test entry for widget tests, on the offscreen platform unless the caller
// chose another.
#include <QApplication>
#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
// Qt's own libraries are not built with ThreadSanitizer: the hand-over
// between the GUI thread and Qt's internal thread pool (image conversion,
// drawing, the pool's shutdown) is invisible to it and looks like a race.
// These suppressions name Qt's libraries only; our code runs on the main
// thread alone and is never named here.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Gui.so.6\n"
           "race:libQt6Core.so.6\n";
}
#endif

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
