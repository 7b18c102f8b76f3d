// A fixture that runs the rastertokovrel program on raster pages made by
// the test, with a private temporary folder (checked empty afterwards) and
// a private root for the filter's fixed paths.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "filter_runner.h"
#include "gdi_fixture.h"
#include "raster_files.h"
#include "reference_halftone.h"
#include "stream_parser.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace driver_test {

class FlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_tmp = m_dir.path() + "/tmp";
        m_root = m_dir.path() + "/root";
        mkdir(m_tmp.c_str(), 0700);
        mkdir(m_root.c_str(), 0700);
    }
    void TearDown() override {
        // Every temporary file of the job is gone, whatever happened.
        EXPECT_TRUE(files_in(m_tmp).empty()) << "left in the temporary folder: " << files_in(m_tmp).front();
    }

    std::string program() const { return kovrel_testing::programPath("rastertokovrel"); }
    std::map<std::string, std::string> env(const std::string& ppd, const std::string& contentType = "") const {
        return filter_env(ppd_path(ppd), m_tmp, m_root, contentType);
    }
    // Runs the filter on the pages, given on standard input.
    FilterResult run(const std::string& ppd, const std::string& options, const std::vector<RasterPage>& pages,
                     const std::string& title = "test job", const std::string& user = "tester") {
        return run_filter(filter_args(program(), options, "", title, user), env(ppd), raster_bytes(pages));
    }

    kovrel_testing::TempDir m_dir{"driver-flow"};
    std::string m_tmp;
    std::string m_root;
};

// The page numbers of the page specifications (platforms C and Z) in the
// order sent.
inline std::vector<int> page_order(const ParsedStream& s) {
    std::vector<int> order;
    for (const Page& p : s.pages) order.push_back(p.pageNum);
    return order;
}

}  // namespace driver_test
