// main() of the application tests: the locale, the engine and a QApplication
// (offscreen) for the whole run.
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>

#include "id3/ID3v2Class.h"

int main(int argc, char** argv) {
    // The tests never need a display (test discovery runs without the environment).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setlocale(LC_ALL, "");
    InitializeID3Engine();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    return result;
}
