// Every model the installer offers prints: the model PPD of each group of
// the device table sends a small PDF through the filters it names for PDF
// (kovrel-pdftopdf, then rastertokovrel), run as the scheduler runs them,
// and the printer data decodes page by page in the model's command dialect.
#include <cups/ppd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSettings>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "ModelData.h"
#include "commoninterface.h"
#include "support/filter_runner.h"
#include "support/filter_scheduler.h"
#include "support/page_decode.h"
#include "support/pdf_docs.h"
#include "support/stream_parser.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace {

const std::string kModelFolder = "/usr/share/cups/model/kovrel/";
const char* const kPdfType = "application/vnd.cups-pdf";

// The programs a PPD names for PDF jobs, in the order the scheduler runs
// them after its own pdftopdf: the pre-filters of the type, then its filter.
std::vector<std::string> pdfChain(ppd_file_t* ppd)
{
    std::vector<std::string> chain;
    const std::string prefix = std::string(kPdfType) + " 0 ";
    for (ppd_attr_t* a = ppdFindAttr(ppd, "cupsPreFilter", nullptr); a != nullptr;
         a = ppdFindNextAttr(ppd, "cupsPreFilter", nullptr)) {
        if (a->value != nullptr && std::string(a->value).rfind(prefix, 0) == 0)
            chain.push_back(std::string(a->value).substr(prefix.size()));
    }
    for (int i = 0; i < ppd->num_filters; ++i) {
        const std::string filter = ppd->filters[i];
        if (filter.rfind(prefix, 0) == 0)
            chain.push_back(filter.substr(prefix.size()));
    }
    return chain;
}

struct ModelRun {
    std::string ppd;
    int platform = 0;
    std::vector<std::string> chain;
    std::vector<driver_test::FilterResult> steps;
};

}  // namespace

TEST(ModelPrint, EveryOfferedModelPrintsThroughBothFilters)
{
    kovrel_testing::TempDir dir("addprinter-modelprint");
    const std::string root = dir.path() + "/root";
    ASSERT_TRUE(driver_test::make_pdftopdf_root(root));
    ASSERT_EQ(symlink("/usr/lib/cups/filter/gstoraster", (root + "/usr/lib/cups/filter/gstoraster").c_str()), 0);
    // Two A6 pages, printed on A6 paper.
    const std::string pdf = driver_test::make_pdf(dir.file("two.pdf"), {{298, 420}, {298, 420}});
    ASSERT_FALSE(pdf.empty());

    // One run per model PPD of the installer's table.
    ensureDeviceTable();
    QSettings table(QString::fromLatin1(kDeviceTable), QSettings::IniFormat);
    const std::vector<installer_testing::ModelSection> models = installer_testing::readModelData();
    std::vector<ModelRun> runs;
    std::set<std::string> seen;
    for (const QString& group : table.childGroups()) {
        const std::string path = table.value(group + "/ppdPath").toString().toStdString();
        if (!seen.insert(path).second)
            continue;
        ASSERT_EQ(path.rfind(kModelFolder, 0), 0u) << path;
        const installer_testing::ModelSection* model = installer_testing::offeredModel(models, group.mid(4).toStdString());
        ASSERT_NE(model, nullptr) << group.toStdString();
        const installer_testing::ModelSection* owner = installer_testing::ppdOwner(models, *model);
        ASSERT_NE(owner, nullptr) << model->code;
        ModelRun run;
        run.ppd = std::string(ADDPRINTER_PPD_DIR) + "/" + path.substr(kModelFolder.size());
        run.platform = installer_testing::rasterPlatform(*owner);
        ppd_file_t* ppd = ppdOpenFile(run.ppd.c_str());
        ASSERT_NE(ppd, nullptr) << run.ppd;
        run.chain = pdfChain(ppd);
        ppdClose(ppd);
        runs.push_back(run);
    }
    ASSERT_EQ(runs.size(), 55u);

    // The filters of each PPD, one after the other, each reading what the
    // one before wrote; up to four models at a time.
    std::atomic<size_t> next{0};
    auto work = [&]() {
        for (size_t i = next++; i < runs.size(); i = next++) {
            ModelRun& run = runs[i];
            const std::string tmp = dir.path() + "/tmp" + std::to_string(i);
            mkdir(tmp.c_str(), 0700);
            std::map<std::string, std::string> env = driver_test::filter_env(run.ppd, tmp, root, kPdfType);
            env["CONTENT_TYPE"] = kPdfType;
            env["DEVICE_URI"] = "socket://127.0.0.1:9";
            env["PRINTER"] = "model" + std::to_string(i);
            // No scheduler to ask for the job's attributes.
            env["CUPS_SERVER"] = dir.path() + "/no-scheduler.sock";
            const std::string options = "PageSize=A6 number-up=1 job-uuid=urn:uuid:" + std::to_string(i) +
                                        " document-name-supplied=two.pdf ColorModel=Gray Duplex=None";
            std::vector<uint8_t> input;
            for (size_t s = 0; s < run.chain.size(); ++s) {
                std::vector<std::string> argv = {kovrel_testing::programPath(run.chain[s]), std::to_string(100 + i),
                                                 "tester", "two.pdf", "1", options};
                if (s == 0)
                    argv.push_back(pdf);
                driver_test::FilterResult r = driver_test::run_filter(argv, env, input);
                input = r.out;
                run.steps.push_back(std::move(r));
                if (run.steps.back().exitCode != 0)
                    break;
            }
        }
    };
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < std::max(1u, std::min(4u, std::thread::hardware_concurrency())); ++w)
        workers.emplace_back(work);
    for (std::thread& w : workers)
        w.join();

    for (const ModelRun& run : runs) {
        SCOPED_TRACE(run.ppd);
        ASSERT_EQ(run.chain, (std::vector<std::string>{"kovrel-pdftopdf", "rastertokovrel"}));
        ASSERT_EQ(run.steps.size(), 2u) << run.steps.back().err;
        const driver_test::FilterResult& pdfStep = run.steps[0];
        const driver_test::FilterResult& rasterStep = run.steps[1];
        // The PDF filter knows the model by the PPD's short nickname (there
        // is no backend to give a device id).
        EXPECT_EQ(pdfStep.exitCode, 0) << pdfStep.err;
        EXPECT_TRUE(pdfStep.has("Product properties:\nProject:")) << pdfStep.err;
        ASSERT_EQ(rasterStep.exitCode, 0) << rasterStep.err;
        EXPECT_TRUE(rasterStep.has("PAGE: 2 1\n")) << rasterStep.err;
        const driver_test::ParsedStream s = driver_test::parse_stream(rasterStep.out, run.platform);
        ASSERT_TRUE(s.ok()) << s.errors.front();
        ASSERT_EQ(s.pages.size(), 2u);
        for (const driver_test::Page& page : s.pages) {
            const driver_test::PageImage image = driver_test::decode_page(page, run.platform);
            ASSERT_FALSE(image.bits.empty());
            // A6 at 600 dots per inch, within the printable area.
            EXPECT_GT(image.width, 2100u);
            EXPECT_LE(image.width, 2483u);
            EXPECT_GT(image.height, 3000u);
            EXPECT_LE(image.height, 3500u);
            size_t dots = 0;
            for (uint8_t b : image.bits)
                dots += static_cast<size_t>(__builtin_popcount(b));
            EXPECT_GT(dots, 1000u) << "the page number is printed";
        }
    }
}
