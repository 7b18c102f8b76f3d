// One QApplication for a window test program, with the installer's pictures and both catalogues.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTranslator>

#include "mainwindow.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    initInstallerResources();
    QTranslator texts;
    texts.load(":/localizable/localizable/zh_CN.qm");
    app.installTranslator(&texts);
    QTranslator widgets;
    widgets.load(":/localizable/localizable/zh_CN_widgets.qm");
    app.installTranslator(&widgets);
    return RUN_ALL_TESTS();
}
