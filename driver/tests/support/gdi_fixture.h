// A fixture for tests that call the filter's steps directly: fresh filter
// state and the printer output caught in a memory file.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "filter_options.h"
#include "gdi_state.h"

namespace driver_test {

class GdiOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_gdi_state();
        load_func_defaults();
        m_fd = memfd_create("printer-output", MFD_CLOEXEC);
        ASSERT_GE(m_fd, 0);
        gOutputFd = m_fd;
    }
    void TearDown() override {
        gOutputFd = 1;
        if (m_fd >= 0) close(m_fd);
        reset_gdi_state();
    }
    // Everything written so far; clears the capture.
    std::vector<uint8_t> take() {
        const off_t size = lseek(m_fd, 0, SEEK_END);
        std::vector<uint8_t> data(static_cast<size_t>(size));
        if (size > 0) {
            const ssize_t n = pread(m_fd, data.data(), data.size(), 0);
            data.resize(n > 0 ? static_cast<size_t>(n) : 0);
        }
        if (ftruncate(m_fd, 0) != 0) data.clear();
        lseek(m_fd, 0, SEEK_SET);
        return data;
    }
    int m_fd = -1;
};

inline std::string ppd_path(const std::string& name) { return std::string(DRIVER_TEST_PPD_DIR) + "/" + name; }

inline std::vector<uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}

inline std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace driver_test
