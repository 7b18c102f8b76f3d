// Queues of the installer's model PPDs under a real CUPS scheduler: for one
// model of each command dialect (platforms C, Z and M), a 3-page PDF printed
// two-sided as a poster in 2 copies goes through CUPS's pdftopdf,
// kovrel-pdftopdf and rastertokovrel to a socket printer, whose data is
// decoded page by page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSettings>

#include <memory>
#include <regex>
#include <sstream>

#include "ModelData.h"
#include "commoninterface.h"
#include "support/filter_scheduler.h"
#include "support/page_decode.h"
#include "support/pdf_docs.h"
#include "support/stream_parser.h"
#include "testing/CupsdFixture.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

using kovrel_testing::CupsdFixture;
using kovrel_testing::SocketPrinter;

namespace {

const std::string kModelFolder = "/usr/share/cups/model/kovrel/";

// Three A4 pages. Each quarter of page n carries a black bar 60 points high
// near its top, 60 x n points long from near its left edge; a poster of
// 2 x 2 sheets makes every quarter a sheet with the bar twice as large.
std::string makeDocument(const std::string& dir)
{
    const std::string pdf = dir + "/bars.pdf";
    EXPECT_TRUE(driver_test::ps_to_pdf("%!PS\n<</PageSize [595 842]>> setpagedevice\n"
                                       "1 1 3 { /n exch def\n"
                                       "  0 1 1 { /qx exch def 0 1 1 { /qy exch def\n"
                                       "    qx 297.5 mul 20 add  842 qy 421 mul sub 80 sub  n 60 mul  60 rectfill\n"
                                       "  } for } for showpage\n"
                                       "} for\n",
                                       pdf));
    // The scheduler reads the file as another user.
    chmod(dir.c_str(), 0755);
    chmod(pdf.c_str(), 0644);
    return pdf;
}

// Where a page's bar lies: its rows' middle as a share of the page height,
// its first and last column as shares of the page width, and its length in
// bar units (120 points of the poster sheet each, at 600 dots per inch).
struct Bar {
    double middle = -1;
    double left = -1;
    double right = -1;
    double units = 0;
};

Bar findBar(const driver_test::PageImage& page)
{
    Bar bar;
    if (page.bits.empty())
        return bar;
    // Rows that are more than a tenth black belong to the bar.
    uint32_t first = page.height;
    uint32_t last = 0;
    for (uint32_t y = 0; y < page.height; y += 4) {
        uint32_t dots = 0;
        for (uint32_t x = 0; x < page.width; x += 4)
            dots += page.dot(x, y);
        if (dots * 10 > page.width / 4) {
            first = std::min(first, y);
            last = std::max(last, y);
        }
    }
    if (first > last)
        return bar;
    const uint32_t row = (first + last) / 2;
    uint32_t from = page.width;
    uint32_t to = 0;
    for (uint32_t x = 0; x < page.width; ++x) {
        if (page.dot(x, row)) {
            from = std::min(from, x);
            to = std::max(to, x);
        }
    }
    bar.middle = static_cast<double>(row) / page.height;
    bar.left = static_cast<double>(from) / page.width;
    bar.right = static_cast<double>(to + 1) / page.width;
    bar.units = (to + 1 - from) / (120.0 * 600 / 72);
    return bar;
}

class ModelQueues : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_cupsd = new CupsdFixture;
        s_docs = new kovrel_testing::TempDir("addprinter-modeldocs");
        ASSERT_FALSE(driver_test::add_print_filters(*s_cupsd).empty());
        std::string error;
        ASSERT_TRUE(s_cupsd->start(&error)) << error;
        s_pdf = makeDocument(s_docs->path());
    }
    static void TearDownTestSuite()
    {
        delete s_cupsd;
        delete s_docs;
    }

    static CupsdFixture* s_cupsd;
    static kovrel_testing::TempDir* s_docs;
    static std::string s_pdf;
};

CupsdFixture* ModelQueues::s_cupsd = nullptr;
kovrel_testing::TempDir* ModelQueues::s_docs = nullptr;
std::string ModelQueues::s_pdf;

// The first model the installer offers whose PPD speaks each dialect: the
// poster's 12 sheets in order, the even ones turned for the back side, 2
// copies each, every filter of the chain run and none failing.
TEST_F(ModelQueues, PosterTwoSidedInTwoCopiesOnEachDialect)
{
    ensureDeviceTable();
    QSettings table(QString::fromLatin1(kDeviceTable), QSettings::IniFormat);
    const std::vector<installer_testing::ModelSection> models = installer_testing::readModelData();
    for (int platform = 1; platform <= 3; ++platform) {
        // The first table group (in the installer's order) of this dialect.
        std::string item;
        std::string ppdPath;
        for (const QString& group : table.childGroups()) {
            const std::string number = group.mid(4).toStdString();
            const installer_testing::ModelSection* model = installer_testing::offeredModel(models, number);
            ASSERT_NE(model, nullptr) << group.toStdString();
            const installer_testing::ModelSection* owner = installer_testing::ppdOwner(models, *model);
            ASSERT_NE(owner, nullptr) << model->code;
            if (installer_testing::rasterPlatform(*owner) == platform) {
                item = number;
                ppdPath = table.value(group + "/ppdPath").toString().toStdString();
                break;
            }
        }
        ASSERT_FALSE(ppdPath.empty()) << "no offered model of platform " << platform;
        SCOPED_TRACE(ppdPath);
        ASSERT_EQ(ppdPath.rfind(kModelFolder, 0), 0u);
        const std::string queue = "model" + item;
        SocketPrinter printer;
        std::string out;
        ASSERT_TRUE(s_cupsd->addQueue(queue, std::string(ADDPRINTER_PPD_DIR) + "/" + ppdPath.substr(kModelFolder.size()),
                                      printer.uri(), &out))
            << out;
        ASSERT_EQ(s_cupsd->run({"lp", "-d", queue, "-n", "2", "-o", "sides=two-sided-long-edge", "-o", "Poster=2", s_pdf},
                               &out),
                  0)
            << out;
        const int job = CupsdFixture::jobIdFrom(out);
        ASSERT_GT(job, 0) << out;
        ASSERT_TRUE(printer.waitForJobs(1, 240000)) << s_cupsd->errorLog();
        ASSERT_TRUE(s_cupsd->waitForIdle(queue, 60000));

        // The scheduler ran CUPS's pdftopdf, then ours, then the raster filter
        // (its own lines, not those of the filters' children).
        const std::string log = s_cupsd->errorLog();
        std::vector<std::string> chain;
        const std::regex started("I \\[[^\\]]*\\] \\[Job " + std::to_string(job) +
                                 "\\] Started filter [^ ]*/([^/ ]+) \\(PID [0-9]+\\)");
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_match(line, m, started))
                chain.push_back(m[1]);
        }
        EXPECT_EQ(chain, (std::vector<std::string>{"pdftopdf", "kovrel-pdftopdf", "rastertokovrel"})) << log;
        EXPECT_EQ(log.find("[Job " + std::to_string(job) + "] Job stopped due to filter errors"), std::string::npos);

        const std::string data = printer.jobs().front();
        const driver_test::ParsedStream s =
            driver_test::parse_stream(std::vector<uint8_t>(data.begin(), data.end()), platform);
        ASSERT_TRUE(s.ok()) << s.errors.front();
        ASSERT_EQ(s.pages.size(), 12u);
        for (size_t i = 0; i < s.pages.size(); ++i) {
            SCOPED_TRACE("sheet side " + std::to_string(i + 1));
            const driver_test::Page& page = s.pages[i];
            if (platform == 3) {
                EXPECT_NE(std::find(page.params.begin(), page.params.end(), std::make_pair<uint16_t, uint32_t>(4, 2)),
                          page.params.end())
                    << "2 copies";
            } else {
                EXPECT_EQ(page.pageNum, i + 1);
                EXPECT_EQ(page.copies, 2);
            }
            // Sheets of page n in order, four each; the back sides (even
            // numbers) are turned by half a turn for the two-sided print.
            const Bar bar = findBar(driver_test::decode_page(page, platform));
            const int n = static_cast<int>(i / 4) + 1;
            EXPECT_NEAR(bar.units, n, 0.1);
            if (i % 2 == 0) {
                EXPECT_LT(bar.middle, 0.2);
                EXPECT_LT(bar.left, 0.1);
            } else {
                EXPECT_GT(bar.middle, 0.8);
                EXPECT_GT(bar.right, 0.9);
            }
        }
    }
}

}  // namespace
