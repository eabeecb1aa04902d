#include "ui/Windows.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>

// Widget tests share one application object, on the offscreen platform unless the test run names
// one (with a screen of its own). The user's configuration folder is a scratch one, so that a test
// sees whatever the windows write there and the tester's own settings stay untouched. The end
// request ends the event loop, as in the program.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir configFolder;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configFolder.path()));
    QApplication application(argc, argv);
    // Without any font Qt measures every text as boxes: no test of a place or a fit would mean anything.
    // (A Windows Qt's offscreen platform reads only the folder QT_QPA_FONTDIR names.)
    if (QFontDatabase::families().isEmpty()) {
        std::cerr << "ui_tests: the platform finds no fonts\n";
        return 1;
    }
    EndEventLoopOnRequest();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
