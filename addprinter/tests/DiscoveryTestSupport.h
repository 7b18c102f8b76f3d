// Shared helpers of the discovery tests: the captured debug log and a short clock.
#pragma once

#include <QtGlobal>

#include <chrono>
#include <string>
#include <vector>

#include "discovery_clock.h"

namespace discovery_testing {

// Collects every Qt debug line of the process (runs of blanks folded into
// one, ends trimmed) while it lives; thread-safe.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Whether some line contains text.
    bool contains(const std::string& text) const;
    // How many lines contain text.
    size_t count(const std::string& text) const;
    // Index of the first line at or after `from` that contains text; -1 when none.
    long find(const std::string& text, size_t from = 0) const;
    // Whether the texts occur in this order (each in a later line than the one before).
    bool inOrder(const std::vector<std::string>& texts) const;
    // Waits (bounded) until some line contains text.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    void clear();
};

// A TCP listener on 127.0.0.1 and an ephemeral port (stored in *port); -1 on failure.
int listenOnLoopback(int backlog, unsigned short* port);

// A listener on 127.0.0.1 that never answers a new connect: its one-place
// queue is taken by a connection of its own. Closes both when destroyed.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    unsigned short port() const { return m_port; }
    bool ok() const { return m_ok; }

private:
    int m_listen = -1;
    int m_first = -1;
    unsigned short m_port = 0;
    bool m_ok = false;
};

// Shortens every discovery wait by a factor while it is installed.
class ShortClock : public DiscoveryClock {
public:
    explicit ShortClock(long divisor = 100);
    ~ShortClock() override;
    std::chrono::nanoseconds real(std::chrono::nanoseconds nominal) override { return nominal / m_divisor; }

private:
    long m_divisor;
    DiscoveryClock* m_previous;
};

}  // namespace discovery_testing
