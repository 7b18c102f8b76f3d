// Queues of the installer's model PPDs under a real CUPS scheduler: for one
// model of each command dialect (platforms C, Z and M), a 3-page PDF printed
// two-sided as a poster in 2 copies goes through CUPS's pdftopdf,
// kovrel-pdftopdf and rastertokovrel to a socket printer, whose data is
// decoded page by page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSettings>

#include <memory>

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

class ModelQueues : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_cupsd = new CupsdFixture;
        s_docs = new kovrel_testing::TempDir("addprinter-modeldocs");
        ASSERT_FALSE(driver_test::add_print_filters(*s_cupsd).empty());
        std::string error;
        ASSERT_TRUE(s_cupsd->start(&error)) << error;
        chmod(s_docs->path().c_str(), 0755);
        s_pdf = driver_test::make_poster_bars_pdf(s_docs->path() + "/bars.pdf");
        ASSERT_FALSE(s_pdf.empty());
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
        EXPECT_EQ(driver_test::started_filters(log, job),
                  (std::vector<std::string>{"pdftopdf", "kovrel-pdftopdf", "rastertokovrel"}))
            << log;
        EXPECT_EQ(log.find("[Job " + std::to_string(job) + "] Job stopped due to filter errors"), std::string::npos);

        const std::string data = printer.jobs().front();
        const driver_test::ParsedStream s =
            driver_test::parse_stream(std::vector<uint8_t>(data.begin(), data.end()), platform);
        ASSERT_TRUE(s.ok()) << s.errors.front();
        driver_test::expect_poster_sheets(s, platform);
    }
}

}  // namespace
