// Entry of the page image test programs: a private mount namespace for the full-disk cases, then one QGuiApplication.
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <string>

#include "TempSpace.h"
#include "Util/Logger.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread starts: a mount namespace cannot be entered by a threaded process.
    std::string why;
    if (!job_test::enterMountNamespace(&why))
        std::fprintf(stderr, "no private mount namespace (%s): full-disk cases are skipped\n", why.c_str());
    Logger::getLogger()->setSyslogSink([](const char*) {});
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
