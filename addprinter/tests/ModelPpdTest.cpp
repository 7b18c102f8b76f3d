// The model PPD files made from the printer model data: one per ppdPath of
// the device table, accepted by cupstestppd, with the make and model texts
// the uninstaller recognises, a *ModelName of their own, the installable
// options their table rows need and the options the PDF filter reads; and
// every model the installer offers known to both print filters, by its PPD
// and by the device id it reports.
#include <cups/ppd.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QSettings>
#include <QStringList>

#include <map>
#include <set>
#include <string>

#include "ModelData.h"
#include "commoninterface.h"
#include "netrequestmanager.h"
#include "paper_table.h"
#include "pdf_options.h"
#include "product_table.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace {

// The slash at the end matters to builtPpd, which cuts off this prefix and keeps the bare file
// name.
const std::string kModelFolder = "/usr/share/cups/model/kovrel/";

// One group of the device table. Several rows may share a ppdPath, so tests about files must drop
// the repeats.
struct Row {
    std::string group;
    std::string product;
    std::string ppdPath;
    bool comOption = false;
    std::string method;
};

std::vector<Row> tableRows()
{
    // The table must be in place before QSettings opens it; a missing file would read as a table
    // without groups.
    ensureDeviceTable();
    QSettings table(QString::fromLatin1(kDeviceTable), QSettings::IniFormat);
    std::vector<Row> rows;
    for (const QString& group : table.childGroups()) {
        table.beginGroup(group);
        Row row;
        row.group = group.toStdString();
        row.product = table.value("productName").toString().toStdString();
        row.ppdPath = table.value("ppdPath").toString().toStdString();
        // Just the exact text "true" counts; a missing key gives false.
        row.comOption = table.value("comOption").toString() == "true";
        row.method = table.value("getComMethod").toString().toStdString();
        // Each beginGroup needs its endGroup, or the next group would be looked up inside this
        // one.
        table.endGroup();
        rows.push_back(row);
    }
    return rows;
}

// The built PPD of a table path.
std::string builtPpd(const std::string& tablePath)
{
    // A path outside the model folder fails the test here but doesn't stop it.
    // "/usr/share/cups/model/kovrel/a.ppd" becomes "a.ppd" in ADDPRINTER_PPD_DIR.
    EXPECT_EQ(tablePath.rfind(kModelFolder, 0), 0u) << tablePath;
    return std::string(ADDPRINTER_PPD_DIR) + "/" + tablePath.substr(kModelFolder.size());
}

// Lets unique_ptr close the PPD on each way out of a test, a failed assertion included. It isn't
// called for a null pointer.
struct PpdCloser {
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using Ppd = std::unique_ptr<ppd_file_t, PpdCloser>;

Ppd openPpd(const std::string& path)
{
    // The result is null when the file can't be opened or parsed, so callers assert it before use.
    return Ppd(ppdOpenFile(path.c_str()));
}

// The keywords of the options in the group "InstallableOptions"; empty when there is none.
std::set<std::string> installableKeywords(ppd_file_t* ppd)
{
    std::set<std::string> keywords;
    for (int g = 0; g < ppd->num_groups; ++g) {
        const ppd_group_t& group = ppd->groups[g];
        // Compared by the group's keyword, not by its translated text.
        if (std::string(group.name) != "InstallableOptions")
            continue;
        for (int o = 0; o < group.num_options; ++o)
            keywords.insert(group.options[o].keyword);
    }
    return keywords;
}

}  // namespace

TEST(ModelPpds, OneFilePerTablePathAndNoOther)
{
    // The set merges rows that share a PPD: the table's 58 rows name 55 paths.
    std::set<std::string> paths;
    for (const Row& row : tableRows())
        paths.insert(row.ppdPath);
    EXPECT_EQ(paths.size(), 55u);
    for (const std::string& path : paths)
        EXPECT_EQ(access(builtPpd(path).c_str(), R_OK), 0) << path;
    const QStringList built = QDir(QString::fromLatin1(ADDPRINTER_PPD_DIR)).entryList(QDir::Files);
    // 55 different paths that are all readable, and 55 files in the folder, leave no room for a
    // PPD that the table doesn't name.
    EXPECT_EQ(built.size(), 55);
}

TEST(ModelPpds, PassCupstestppd)
{
    // cupstestppd looks for the filters under the root it is given.
    kovrel_testing::TempDir root("addprinter-ppdroot");
    const std::string filterDir = root.path() + "/usr/lib/cups/filter";
    ASSERT_EQ(kovrel_testing::runProgram({"mkdir", "-p", filterDir}), 0);
    // The links lead to the built programs, so that cupstestppd finds the filters the PPDs name
    // without an installed driver.
    for (const char* filter : {"rastertokovrel", "kovrel-pdftopdf"})
        ASSERT_EQ(symlink(kovrel_testing::programPath(filter).c_str(), (filterDir + "/" + filter).c_str()), 0);
    // The PDF filter reads both Booklet and BookletBindEdge, names that
    // cupstestppd would rather see without a common start.
    const std::string prefixWarning = "WARN    Booklet shares a common prefix with BookletBindEdge";
    const QStringList built = QDir(QString::fromLatin1(ADDPRINTER_PPD_DIR)).entryList(QDir::Files);
    // With an empty folder the loop would check nothing and the test would pass.
    ASSERT_FALSE(built.isEmpty());
    for (const QString& file : built) {
        const std::string path = std::string(ADDPRINTER_PPD_DIR) + "/" + file.toStdString();
        std::string out;
        // "-W all" makes cupstestppd report the errors of its categories as warnings, which don't
        // change its exit status. The search for "WARN" below is therefore needed to catch them.
        EXPECT_EQ(kovrel_testing::runProgram({"cupstestppd", "-R", root.path(), "-W", "all", path}, &out), 0)
            << file.toStdString() << ": " << out;
        // One occurrence of the accepted warning is cut out, its "WARN" included. A second one or
        // a different warning stays in the text and fails the check.
        const size_t known = out.find(prefixWarning);
        if (known != std::string::npos)
            out.erase(known, prefixWarning.size());
        EXPECT_EQ(out.find("WARN"), std::string::npos) << out;
    }
}

TEST(ModelPpds, MakeAndModelAreTheUninstallersList)
{
    // The uninstaller removes the queues whose make and model it lists.
    QSettings list(QString::fromStdString(kovrel_testing::sourceDir() + "/uninstaller/res/ini/kovrel_devices.ini"),
                   QSettings::IniFormat);
    // A set, because groups may repeat a make and model; 55 different texts must remain, one for
    // each PPD.
    std::set<std::string> listed;
    for (const QString& group : list.childGroups())
        listed.insert(list.value(group + "/ppdModel").toString().toStdString());
    ASSERT_EQ(listed.size(), 55u);

    std::set<std::string> nickNames;
    std::set<std::string> modelNames;
    size_t files = 0;
    std::set<std::string> seen;
    for (const Row& row : tableRows()) {
        // A PPD shared by several rows is opened once. A second visit would report its own
        // *ModelName as a duplicate.
        if (!seen.insert(row.ppdPath).second)
            continue;
        Ppd ppd = openPpd(builtPpd(row.ppdPath));
        ASSERT_TRUE(ppd) << row.ppdPath;
        ++files;
        EXPECT_STREQ(ppd->manufacturer, "Kovrel");
        nickNames.insert(ppd->nickname);
        // Checked first, since building a string from a null pointer is undefined.
        ASSERT_NE(ppd->modelname, nullptr);
        // The insert tells whether the name is new, so two files with the same *ModelName fail
        // here.
        EXPECT_TRUE(modelNames.insert(ppd->modelname).second) << "two PPDs declare " << ppd->modelname;
        // The Morul family's queues carry its own form of the make and model.
        const bool series = row.product.size() > 7 && row.product.compare(row.product.size() - 7, 7, " series") == 0;
        // The nickname must end in " PCL" exactly when the product name doesn't end in " series".
        // For the product "Kovrel RX5120", a nickname "Kovrel RX5120 PCL" makes the comparison 0,
        // so both sides are false and the check passes.
        const std::string nick = ppd->nickname;
        EXPECT_EQ(nick.compare(nick.size() - 4, 4, " PCL") != 0, series) << nick;
    }
    EXPECT_EQ(files, 55u);
    // Equality works both ways: no PPD is missing from the uninstaller's list and no listed name
    // lacks a PPD. As there are 55 files and 55 names, it also means that no two PPDs share a
    // nickname.
    EXPECT_EQ(nickNames, listed);
}

// Each model of the table: the raster filter speaks the dialect the data
// gives it, by the PPD's model name or the PPD's PlatForm reason; the PDF
// filter finds a product row by the PPD's short nickname, and the same
// product line by the device id the printer reports, which the installer
// takes for the same model.
TEST(ModelPpds, EveryOfferedModelIsKnownToBothFilters)
{
    const std::vector<installer_testing::ModelSection> models = installer_testing::readModelData();
    const std::vector<Row> rows = tableRows();
    // Fatal, so that an empty or shortened table can't let the loop pass with models unchecked.
    ASSERT_EQ(rows.size(), 58u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.product);
        // The group is "Item" followed by the item, so dropping four characters turns "Item12"
        // into "12".
        const installer_testing::ModelSection* model = installer_testing::offeredModel(models, row.group.substr(4));
        ASSERT_NE(model, nullptr) << row.group;
        // The owner may be another section, when the model prints with that one's PPD. The dialect
        // is taken from the owner and the device id from the model itself.
        const installer_testing::ModelSection* owner = installer_testing::ppdOwner(models, *model);
        ASSERT_NE(owner, nullptr);
        Ppd ppd = openPpd(builtPpd(row.ppdPath));
        ASSERT_TRUE(ppd);

        // Preset to 0, the value that stands for an unknown model name; the returned paper table
        // isn't needed here.
        int platform = 0;
        GetPaperSizeArray(ppd->modelname, &platform);
        // The second source counts just when the model name is unknown, so a name with a wrong
        // dialect isn't hidden by the PlatForm reason.
        if (platform == 0) {
            char reason[1024] = "";
            ppdLocalizeIPPReason(ppd.get(), "PlatForm", nullptr, reason, sizeof reason);
            const std::map<std::string, int> dialects = {{"PLATFORM_C", 1}, {"PLATFORM_Z", 2}, {"PLATFORM_M", 3}};
            // A missing reason leaves the buffer empty, and that or an unlisted text gives 0,
            // which the next check refuses.
            platform = dialects.count(reason) ? dialects.at(reason) : 0;
        }
        EXPECT_NE(platform, 0) << ppd->modelname;
        // The expected number comes from the data file through the tests' own reader, so a mistake
        // in the build's reader would show up here.
        EXPECT_EQ(platform, installer_testing::rasterPlatform(*owner)) << ppd->modelname;

        const kovrel_product_properties* byPpd = query_kovrel_product_properties_by_shortnickname(ppd->shortnickname);
        ASSERT_NE(byPpd, nullptr) << ppd->shortnickname;
        const std::string id = installer_testing::reportedDeviceId(*model);
        const kovrel_product_properties* byId = query_kovrel_product_properties_by_1284(id.c_str());
        ASSERT_NE(byId, nullptr) << id;
        // The fields are compared rather than the pointers: the two lookups may reach different
        // rows, as long as these describe the same product line.
        EXPECT_EQ(byId->project, byPpd->project) << id;
        EXPECT_EQ(byId->model_series, byPpd->model_series) << id;
        EXPECT_EQ(byId->toner_series, byPpd->toner_series) << id;
        QString productName;
        // The installer's own matching gets the same id as raw bytes, without a terminating null,
        // and must come to the product name of this row.
        EXPECT_TRUE(isSupportPrinterFromSnmpData(std::vector<unsigned char>(id.begin(), id.end()), productName)) << id;
        EXPECT_EQ(productName.toStdString(), row.product) << id;
    }
}

// The options the PDF filter acts on, with their choices; their defaults
// change nothing, and a chosen value reaches the filter.
TEST(ModelPpds, OfferThePdfFilterOptions)
{
    // Each option with its default and its full set of choices. The names and values are those the
    // option strings below use, so a renamed choice must be changed in both places.
    const std::map<std::string, std::pair<std::string, std::set<std::string>>> offered = {
        {"Booklet", {"False", {"True", "False"}}},
        {"PamphletPageSize", {"False", {"True", "False"}}},
        {"BookletBindEdge", {"Left", {"Left", "Right"}}},
        {"CoverPrint", {"False", {"True", "False"}}},
        {"PrintOnFrontIn", {"True", {"True", "False"}}},
        {"PrintOnFrontOut", {"True", {"True", "False"}}},
        {"PrintOnBackIn", {"True", {"True", "False"}}},
        {"PrintOnBackOut", {"True", {"True", "False"}}},
        {"Poster", {"Off", {"Off", "2", "3", "4"}}},
        {"SkipBlankPage", {"False", {"True", "False"}}},
        {"OutputPageSize", {"False", {"True", "False"}}},
    };
    const QStringList built = QDir(QString::fromLatin1(ADDPRINTER_PPD_DIR)).entryList(QDir::Files);
    // Fatal for the same reason as the row count above: a short folder must not pass for a
    // complete one.
    ASSERT_EQ(built.size(), 55);
    for (const QString& file : built) {
        const std::string path = std::string(ADDPRINTER_PPD_DIR) + "/" + file.toStdString();
        SCOPED_TRACE(path);
        Ppd ppd = openPpd(path);
        ASSERT_TRUE(ppd);
        for (const auto& o : offered) {
            ppd_option_t* option = ppdFindOption(ppd.get(), o.first.c_str());
            ASSERT_NE(option, nullptr) << o.first;
            EXPECT_EQ(option->defchoice, o.second.first) << o.first;
            std::set<std::string> choices;
            for (int c = 0; c < option->num_choices; ++c)
                choices.insert(option->choices[c].choice);
            // The sets must be equal, so an additional choice fails as much as a missing one.
            EXPECT_EQ(choices, o.second.second) << o.first;
        }
        // Scale stands apart from the table because its choices are numbers, of which just the
        // default is fixed.
        ppd_option_t* scale = ppdFindOption(ppd.get(), "Scale");
        ASSERT_NE(scale, nullptr);
        EXPECT_STREQ(scale->defchoice, "1");
        // atof gives 0 for text that isn't a number, so this refuses such a choice as well as zero
        // and negative ones.
        for (int c = 0; c < scale->num_choices; ++c)
            EXPECT_GT(atof(scale->choices[c].choice), 0.0) << scale->choices[c].choice;

        // What the PDF filter reads from the PPD's defaults and from a job.
        const auto settingFor = [&path](const char* options) {
            // Value-initialised, so a field that the call leaves alone reads as zero or false
            // instead of a chance value.
            kovrel_option_setting setting{};
            kovrel_option* option = init_kovrel_option(path.c_str(), options);
            EXPECT_NE(option, nullptr);
            EXPECT_EQ(get_kovrel_option_setting(option, &setting), 0);
            // Each call opens and releases its own option object. The settings are returned as a
            // copy, from which the checks read just numbers and flags.
            release_kovrel_option(option);
            return setting;
        };
        // The job names none of the tested options, so what comes back is the PPD's defaults.
        kovrel_option_setting setting = settingFor("job-uuid=urn:uuid:1");
        EXPECT_EQ(setting.poster_level, 0);
        // The default choice "1" arrives as 0, which here means that no scaling was asked for. A
        // job's 0.5 arrives as 0.5.
        EXPECT_EQ(setting.scale_rate, 0.0f);
        EXPECT_FALSE(setting.is_skip_blank_page);
        EXPECT_FALSE(setting.is_outputpagesize);
        EXPECT_FALSE(setting.is_booklet);
        EXPECT_FALSE(setting.is_cover_print);
        EXPECT_FALSE(setting.is_origin_pagesize_booklet);
        // Left is required just to differ from 2, the value that Right gives below.
        EXPECT_NE(setting.booklet_bind_edge, 2);
        // Options are separated by spaces, as in a job's option string. All of them are set
        // together, so a value must also survive the presence of the others.
        setting = settingFor("Poster=3 Scale=0.5 SkipBlankPage=True OutputPageSize=True Booklet=True "
                             "PamphletPageSize=True CoverPrint=True PrintOnBackOut=False BookletBindEdge=Right");
        EXPECT_EQ(setting.poster_level, 3);
        EXPECT_FLOAT_EQ(setting.scale_rate, 0.5f);
        EXPECT_TRUE(setting.is_skip_blank_page);
        EXPECT_TRUE(setting.is_outputpagesize);
        // Booklet and PamphletPageSize are both True in this job, and it is this flag that must
        // report the pair.
        EXPECT_TRUE(setting.is_origin_pagesize_booklet);
        EXPECT_TRUE(setting.is_cover_print);
        // The job doesn't name the first three sides, so they keep the PPD's True; the fourth is
        // turned off by PrintOnBackOut=False.
        EXPECT_TRUE(setting.coverprint_front_in);
        EXPECT_TRUE(setting.coverprint_front_out);
        EXPECT_TRUE(setting.coverprint_back_in);
        EXPECT_FALSE(setting.coverprint_back_out);
        EXPECT_EQ(setting.booklet_bind_edge, 2);
    }
}

TEST(ModelPpds, InstallableOptionsOfTheirRows)
{
    // The exact options expected for each getComMethod value. A table row with a method missing
    // here fails below, so a new method needs an entry.
    const std::map<std::string, std::set<std::string>> methodUnits = {
        {"method_1", {"MultipurposeFeeder", "OptTray2", "OptTray3"}},
        {"method_2", {"OutputFinisher", "OptTray3", "OptTray4", "Externallctin", "Externallctout"}},
        {"method_3", {"OptTray1", "OptTray2"}},
        {"method_4", {"OptTray1", "OptTray2"}},
        {"method_6", {"OptTray1"}},
    };
    for (const Row& row : tableRows()) {
        Ppd ppd = openPpd(builtPpd(row.ppdPath));
        ASSERT_TRUE(ppd) << row.ppdPath;
        const std::set<std::string> keywords = installableKeywords(ppd.get());
        // comOption is tested first, so for a row that has both, the method isn't looked at.
        if (row.comOption) {
            EXPECT_EQ(keywords, (std::set<std::string>{"OptTray1", "OptTray2", "OptDuplex"})) << row.product;
        } else if (!row.method.empty()) {
            // Fatal, because at() in the next line would throw for an unknown method.
            ASSERT_TRUE(methodUnits.count(row.method)) << row.method;
            EXPECT_EQ(keywords, methodUnits.at(row.method)) << row.product;
            for (const std::string& unit : keywords) {
                // ppdFindOption finds each unit, since the keywords were read from this same PPD.
                // "Installed" must be a choice, or the unit could not be switched on.
                EXPECT_NE(ppdFindChoice(ppdFindOption(ppd.get(), unit.c_str()), "Installed"), nullptr) << unit;
                // A new queue starts without optional units until they are set as installed.
                EXPECT_STREQ(ppdFindOption(ppd.get(), unit.c_str())->defchoice, "NotInstalled") << unit;
            }
        } else {
            // A row with neither key must have a PPD without installable options, as nothing in
            // its table row refers to them.
            EXPECT_TRUE(keywords.empty()) << row.product;
        }
    }
}
