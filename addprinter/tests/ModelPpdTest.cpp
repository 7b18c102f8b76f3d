// The model PPD files made from the device table: one per ppdPath, accepted
// by cupstestppd, with the make and model texts the uninstaller recognises,
// a *ModelName of their own (the raster filter's where it knows the model)
// and the installable options their table rows need.
#include <cups/ppd.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QSettings>
#include <QStringList>

#include <map>
#include <set>
#include <string>

#include "commoninterface.h"
#include "paper_table.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace {

const std::string kModelFolder = "/usr/share/cups/model/kovrel/";

struct Row {
    std::string product;
    std::string ppdPath;
    bool comOption = false;
    std::string method;
};

std::vector<Row> tableRows()
{
    ensureDeviceTable();
    QSettings table(QString::fromLatin1(kDeviceTable), QSettings::IniFormat);
    std::vector<Row> rows;
    for (const QString& group : table.childGroups()) {
        table.beginGroup(group);
        Row row;
        row.product = table.value("productName").toString().toStdString();
        row.ppdPath = table.value("ppdPath").toString().toStdString();
        row.comOption = table.value("comOption").toString() == "true";
        row.method = table.value("getComMethod").toString().toStdString();
        table.endGroup();
        rows.push_back(row);
    }
    return rows;
}

// The built PPD of a table path.
std::string builtPpd(const std::string& tablePath)
{
    EXPECT_EQ(tablePath.rfind(kModelFolder, 0), 0u) << tablePath;
    return std::string(ADDPRINTER_PPD_DIR) + "/" + tablePath.substr(kModelFolder.size());
}

struct PpdCloser {
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using Ppd = std::unique_ptr<ppd_file_t, PpdCloser>;

Ppd openPpd(const std::string& path)
{
    return Ppd(ppdOpenFile(path.c_str()));
}

// The keywords of the options in the group "InstallableOptions"; empty when there is none.
std::set<std::string> installableKeywords(ppd_file_t* ppd)
{
    std::set<std::string> keywords;
    for (int g = 0; g < ppd->num_groups; ++g) {
        const ppd_group_t& group = ppd->groups[g];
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
    std::set<std::string> paths;
    for (const Row& row : tableRows())
        paths.insert(row.ppdPath);
    EXPECT_EQ(paths.size(), 55u);
    for (const std::string& path : paths)
        EXPECT_EQ(access(builtPpd(path).c_str(), R_OK), 0) << path;
    const QStringList built = QDir(QString::fromLatin1(ADDPRINTER_PPD_DIR)).entryList(QDir::Files);
    EXPECT_EQ(built.size(), 55);
}

TEST(ModelPpds, PassCupstestppd)
{
    // cupstestppd looks for the filters under the root it is given.
    kovrel_testing::TempDir root("addprinter-ppdroot");
    const std::string filterDir = root.path() + "/usr/lib/cups/filter";
    ASSERT_EQ(kovrel_testing::runProgram({"mkdir", "-p", filterDir}), 0);
    ASSERT_EQ(symlink(kovrel_testing::programPath("rastertokovrel").c_str(), (filterDir + "/rastertokovrel").c_str()), 0);
    const QStringList built = QDir(QString::fromLatin1(ADDPRINTER_PPD_DIR)).entryList(QDir::Files);
    ASSERT_FALSE(built.isEmpty());
    for (const QString& file : built) {
        const std::string path = std::string(ADDPRINTER_PPD_DIR) + "/" + file.toStdString();
        std::string out;
        EXPECT_EQ(kovrel_testing::runProgram({"cupstestppd", "-R", root.path(), "-W", "all", path}, &out), 0)
            << file.toStdString() << ": " << out;
        EXPECT_EQ(out.find("WARN"), std::string::npos) << out;
    }
}

TEST(ModelPpds, MakeAndModelAreTheUninstallersList)
{
    // The uninstaller removes the queues whose make and model it lists.
    QSettings list(QString::fromStdString(kovrel_testing::sourceDir() + "/uninstaller/res/ini/kovrel_devices.ini"),
                   QSettings::IniFormat);
    std::set<std::string> listed;
    for (const QString& group : list.childGroups())
        listed.insert(list.value(group + "/ppdModel").toString().toStdString());
    ASSERT_EQ(listed.size(), 55u);

    std::set<std::string> nickNames;
    std::set<std::string> modelNames;
    size_t files = 0;
    std::set<std::string> seen;
    for (const Row& row : tableRows()) {
        if (!seen.insert(row.ppdPath).second)
            continue;
        Ppd ppd = openPpd(builtPpd(row.ppdPath));
        ASSERT_TRUE(ppd) << row.ppdPath;
        ++files;
        EXPECT_STREQ(ppd->manufacturer, "Kovrel");
        nickNames.insert(ppd->nickname);
        ASSERT_NE(ppd->modelname, nullptr);
        EXPECT_TRUE(modelNames.insert(ppd->modelname).second) << "two PPDs declare " << ppd->modelname;
        // The Morul family's queues carry its own form of the make and model.
        const bool series = row.product.size() > 7 && row.product.compare(row.product.size() - 7, 7, " series") == 0;
        const std::string nick = ppd->nickname;
        EXPECT_EQ(nick.compare(nick.size() - 4, 4, " PCL") != 0, series) << nick;
    }
    EXPECT_EQ(files, 55u);
    EXPECT_EQ(nickNames, listed);
}

TEST(ModelPpds, TheRasterFilterKnowsTheModelsItCanPrint)
{
    std::set<std::string> known;
    for (const QString& file : QDir(QString::fromLatin1(ADDPRINTER_PPD_DIR)).entryList(QDir::Files)) {
        Ppd ppd = openPpd(std::string(ADDPRINTER_PPD_DIR) + "/" + file.toStdString());
        ASSERT_TRUE(ppd);
        int platform = 0;
        GetPaperSizeArray(ppd->modelname, &platform);
        if (platform != 0)
            known.insert(ppd->modelname);
    }
    const std::set<std::string> expected = {
        "Kovrel KV4583 Series",  "Kovrel KV6158 Series",      "Kovrel KVW7426 Series",
        "Kovrel KVW8719 Series", "Kovrel QE517LQN Series",    "Kovrel QE517N Series",
        "Kovrel QE582LQN Series", "Kovrel QZ5274 Series",     "Kovrel QZ5274MFP Series",
        "Kovrel T6047 Series",   "Kovrel W2815-W3926 Series", "Kovrel W4390QW Plus Series"};
    EXPECT_EQ(known, expected);
}

TEST(ModelPpds, InstallableOptionsOfTheirRows)
{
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
        if (row.comOption) {
            EXPECT_EQ(keywords, (std::set<std::string>{"OptTray1", "OptTray2", "OptDuplex"})) << row.product;
        } else if (!row.method.empty()) {
            ASSERT_TRUE(methodUnits.count(row.method)) << row.method;
            EXPECT_EQ(keywords, methodUnits.at(row.method)) << row.product;
            for (const std::string& unit : keywords) {
                EXPECT_NE(ppdFindChoice(ppdFindOption(ppd.get(), unit.c_str()), "Installed"), nullptr) << unit;
                EXPECT_STREQ(ppdFindOption(ppd.get(), unit.c_str())->defchoice, "NotInstalled") << unit;
            }
        } else {
            EXPECT_TRUE(keywords.empty()) << row.product;
        }
    }
}
