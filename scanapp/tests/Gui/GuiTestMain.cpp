// Entry of the widget test programs: one QApplication (offscreen by default) for all tests.
#include <QApplication>

#include <gtest/gtest.h>

#include "Common/MetaTypes.h"
#include "Util/Logger.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Error records of the tests stay out of the machine's system log.
    Logger::getLogger()->setSyslogSink([](const char*) {});
    QApplication app(argc, argv);
    kovrel::registerMetaTypes();
    return RUN_ALL_TESTS();
}
