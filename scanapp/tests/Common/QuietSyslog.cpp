// Keeps the error records that these tests provoke out of the machine's system log.
#include <gtest/gtest.h>

#include "Util/Logger.h"

namespace {

class QuietSyslog : public ::testing::Environment {
public:
    void SetUp() override { Logger::getLogger()->setSyslogSink([](const char*) {}); }
};

::testing::Environment* const quietSyslog = ::testing::AddGlobalTestEnvironment(new QuietSyslog);

}  // namespace
