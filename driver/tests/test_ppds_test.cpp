// The test PPDs (one per platform and model group of the raster filter and
// per model series of the PDF filter, made from one template) pass
// cupstestppd and name the filters and model they stand for.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cups_binding.h"
#include "paper_table.h"
#include "support/gdi_fixture.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace {

TEST(TestPpds, PassCupstestppd) {
    // cupstestppd looks for the filter under the root it is given.
    kovrel_testing::TempDir root("driver-ppdroot");
    const std::string filterDir = root.path() + "/usr/lib/cups/filter";
    ASSERT_EQ(kovrel_testing::runProgram({"mkdir", "-p", filterDir}), 0);
    for (const char* filter : {"rastertokovrel", "kovrel-pdftopdf"})
        ASSERT_EQ(symlink(kovrel_testing::programPath(filter).c_str(), (filterDir + "/" + filter).c_str()), 0);
    int count = 0;
    DIR* d = opendir(DRIVER_TEST_PPD_DIR);
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() < 5 || name.substr(name.size() - 4) != ".ppd") continue;
        ++count;
        std::string out;
        EXPECT_EQ(kovrel_testing::runProgram({"cupstestppd", "-R", root.path(), driver_test::ppd_path(name)}, &out), 0)
            << name << ": " << out;
        ppd_file_t* ppd = ppdOpenFile(driver_test::ppd_path(name).c_str());
        ASSERT_NE(ppd, nullptr) << name;
        int platform = 0;
        GetPaperSizeArray(ppd->modelname, &platform);
        // The PDF queues' models are outside the raster filter's list.
        const bool listed = name != "kovrel-other-z.ppd" && name.rfind("kovrel-pdf-", 0) != 0;
        EXPECT_EQ(platform != 0, listed) << name << " " << ppd->modelname;
        ppdClose(ppd);
    }
    closedir(d);
    EXPECT_EQ(count, 15);
}

}  // namespace
