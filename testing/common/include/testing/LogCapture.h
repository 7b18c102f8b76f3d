// Capturing what the code under test logs during a test, and asking about the lines.
//
// Takes: nothing but where to listen. StderrCapture takes this process's standard error (file
// descriptor 2, so C, C++ and child-process writes alike) into a memory file while it lives;
// LogFileCapture takes what is appended to a log file (which may not exist yet) after it is made;
// QtMessageCapture (testing/QtMessageCapture.h, library kovrel_testing_qt) takes every Qt message.
// Gives: the captured text and its lines, with the questions tests ask of a log: is a text there,
// how often, in this order, and a bounded wait for a text that another thread is still to write.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "testing/Waits.h"

namespace kovrel_testing {

// The questions about captured lines; text() is what was captured so far.
class CapturedLines {
public:
    virtual ~CapturedLines() = default;
    virtual std::string text() const = 0;

    // The text split at line feeds (a last line without one counts too).
    virtual std::vector<std::string> lines() const;
    // Whether some line contains text.
    bool contains(const std::string& text) const;
    // How many lines contain text.
    size_t count(const std::string& text) const;
    // Index of the first line at or after `from` that contains text; -1 when none.
    long find(const std::string& text, size_t from = 0) const;
    // Whether the texts occur in this order (each in a later line than the one before).
    bool inOrder(const std::vector<std::string>& texts) const;
    // Waits until some line contains text, at most limit (scaled, testing/Waits.h).
    ::testing::AssertionResult waitFor(const std::string& text,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
};

// This process's standard error, from construction to destruction, in a memory file; standard
// error is given back (and what was captured is not shown) when it ends. Not nestable.
class StderrCapture : public CapturedLines {
public:
    StderrCapture();
    ~StderrCapture() override;
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() const override;

private:
    int m_saved = -1;
    int m_file = -1;
};

// What is appended to a file after construction (or after the last clear()).
class LogFileCapture : public CapturedLines {
public:
    explicit LogFileCapture(std::string path);

    std::string text() const override;
    // Forgets what was written so far.
    void clear();
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    size_t m_start = 0;
};

}  // namespace kovrel_testing
