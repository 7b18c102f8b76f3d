// The real kovrel_scansvr started by a test: a private install root (KOVREL_ROOT), users, waiting for its end.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/TempDir.h"

namespace scansvr_test {

// How long a started program is given to reach a state the test waits for (scaled, testing/Waits.h).
constexpr int kProcessWaitMs = 30 * 1000;

struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name = "root";
    std::string home = "/root";
};

// The user of that name from the password database (root's values when there is none).
User userNamed(const char* name);

// Whether the child is still running (not yet waited for).
bool running(pid_t pid);
// Exit status, -1000 - signal when a signal ended it, -1 when it did not end in time (then killed).
int waitExit(pid_t pid);

// A program that runs beside the test: what it prints is read as it comes, its standard input stays open until
// finish(), and it ends with the object (killed when it does not end by itself).
class Background {
public:
    explicit Background(const std::vector<std::string>& argv);
    ~Background() { finish(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t pid() const { return m_pid; }
    // Reads its output until it holds text, the program has ended or limitMs (scaled, testing/Waits.h) of the time
    // the test could run have passed; whether it holds text (else what it printed).
    ::testing::AssertionResult waitForOutput(const std::string& text, long limitMs);
    // Ends its standard input and reads all it prints until it ends; it is killed when it has not ended within 60 s
    // (as waitForOutput counts them).
    const std::string& finish();
    // Ends it with SIGKILL at once and waits for it.
    void killNow();

private:
    // Reads what it printed within a step of a wait; false at the output's end.
    bool readSome();

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_text;
};

// A private install root: data root, homes, run folders, all under one folder that KOVREL_ROOT names.
class Install {
public:
    Install();

    const std::string& root() const { return m_dir.path(); }
    std::string home(const User& user = User()) const { return root() + user.home; }
    std::string data(const User& user = User()) const;
    std::string log(const User& user = User()) const;

    // Starts the program as the user; extra environment as "NAME=value"; with
    // descriptorLimit > 0 the program may open no more files than that.
    pid_t start(const User& user = User(), const std::vector<std::string>& env = {}, int descriptorLimit = 0);

    std::string output(int start) const;

    // The JPEG tool of the build at its installed place under the root, where the program starts it; false when
    // the link could not be made.
    bool linkBuiltJpegTool() const;

    // Waits until the user's log holds needle; gives up early when pid has ended.
    bool waitForLog(const std::string& needle, pid_t pid = -1, const User& user = User()) const;

    static void mkdirs(const std::string& path, mode_t mode, const User& owner = User());

private:
    kovrel_testing::TempDir m_dir;
    int m_starts = 0;
};

}  // namespace scansvr_test
