// One QApplication for the whole test program, with the uninstaller's resources and catalogue.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTranslator>

#include "Resources.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    initUninstallerResources();
    QTranslator translator;
    translator.load(":/localizable/localizable/zh_CN.qm");
    app.installTranslator(&translator);
    return RUN_ALL_TESTS();
}
