// The table of outside programs: complete, absolute, and every program where
// the table says on this Debian machine.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "common/ProgramPaths.h"

namespace {

using kovrel::Program;

TEST(ProgramPaths, EveryProgramIsListedOnceInOrderByAnAbsolutePath)
{
    const auto& table = kovrel::programTable();
    std::set<std::string> names;
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        // Row i must hold the program whose enum value is i, so a row added or moved without the
        // same change in the enum fails here.
        EXPECT_EQ(static_cast<std::size_t>(table[i].program), i);
        EXPECT_EQ(table[i].path[0], '/');
        // The second member of insert's result is false when the name is already in the set, so a
        // duplicate row fails.
        EXPECT_TRUE(names.insert(table[i].name).second);
        const std::string path = table[i].path;
        EXPECT_EQ(path.substr(path.rfind('/') + 1), table[i].name);
    }
    // Rows missing at the end would leave the others at their right index and pass the loop, so
    // the last row is pinned as well.
    EXPECT_EQ(table.back().program, Program::Users) << "a program is missing from the table";
}

TEST(ProgramPaths, EveryProgramRunsFromItsPlace)
{
    // An inherited root would be put in front of the paths and they would no longer equal the
    // table's.
    unsetenv("KOVREL_ROOT");
    for (const auto& entry : kovrel::programTable()) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(kovrel::programPath(entry.program), entry.path);
        EXPECT_EQ(access(entry.path, X_OK), 0) << entry.path << " is not an executable file";
    }
}

TEST(ProgramPaths, KovrelRootMovesThePlaces)
{
    setenv("KOVREL_ROOT", "/tmp/root", 1);
    EXPECT_EQ(kovrel::programPath(Program::Lpadmin), "/tmp/root/usr/sbin/lpadmin");
    EXPECT_STREQ(kovrel::programName(Program::Lpadmin), "lpadmin");
    setenv("KOVREL_ROOT", "", 1);
    EXPECT_EQ(kovrel::programPath(Program::Qpdf), "/usr/bin/qpdf");
    // The environment belongs to the whole process, so a root left set would reach later tests.
    unsetenv("KOVREL_ROOT");
}

}  // namespace
