// Device-table lookups by USB ids and model name, and the table's own shape.
#include <gtest/gtest.h>

#include <QSettings>
#include <QStringList>

#include <map>
#include <set>

#include "DiscoveryTestSupport.h"
#include "commoninterface.h"
#include "usbdiscovery.h"

using discovery_testing::LogCapture;

namespace {

// The table's groups as plain maps, read by an independent QSettings walk.
std::vector<std::map<QString, QString>> tableGroups()
{
    CommonInterface registerTable;  // makes sure the resource is registered
    (void)registerTable.isSupportUsbDevice(QStringLiteral("1"), QStringLiteral("1"));
    // A resource path that is not registered raises no error here; the table would just have no
    // groups.
    QSettings table(QString::fromLatin1(kDeviceTable), QSettings::IniFormat);
    std::vector<std::map<QString, QString>> groups;
    // The order of childGroups is kept in the result, and HasTheDocumentedShape relies on it when
    // it indexes the groups.
    for (const QString& name : table.childGroups()) {
        table.beginGroup(name);
        // The "group" entry is added here to hold the section name for messages; it is not read
        // from the table.
        std::map<QString, QString> group{{QStringLiteral("group"), name}};
        for (const QString& key : table.childKeys())
            group[key] = table.value(key).toString();
        // Without this the next beginGroup would nest inside the current group and find no keys.
        table.endGroup();
        groups.push_back(group);
    }
    return groups;
}

}  // namespace

// Pins the totals of the table, so adding, removing or changing a row usually means updating the
// numbers here. They must agree with one another: 22 rows with comOption, 20 with a method
// (4+4+2+2+8) and 16 with neither make 58.
TEST(DeviceTable, HasTheDocumentedShape)
{
    const auto groups = tableGroups();
    ASSERT_EQ(groups.size(), 58u);
    std::map<QString, int> pidUse;
    std::map<QString, int> ppdUse;
    std::map<QString, int> methods;
    int comOption = 0;
    int neither = 0;
    int pcl = 0;
    for (const auto& g : groups) {
        // Reports a missing key by group and name, before the g.at() calls below would throw on
        // it.
        for (const char* key : {"productName", "manufacturer", "modelName", "vid", "pid", "ppdPath"})
            EXPECT_EQ(g.count(QString::fromLatin1(key)), 1u) << g.at(QStringLiteral("group")).toStdString() << " lacks " << key;
        EXPECT_EQ(g.at(QStringLiteral("vid")), QStringLiteral("0x7d5c"));
        EXPECT_EQ(g.at(QStringLiteral("manufacturer")), QStringLiteral("Kovrel"));
        EXPECT_FALSE(g.at(QStringLiteral("modelName")).isEmpty());
        EXPECT_TRUE(g.at(QStringLiteral("ppdPath")).startsWith(QStringLiteral("/usr/share/cups/model/kovrel/Kovrel_")));
        ++pidUse[g.at(QStringLiteral("pid"))];
        ++ppdUse[g.at(QStringLiteral("ppdPath"))];
        pcl += g.at(QStringLiteral("ppdPath")).endsWith(QStringLiteral("_Series_PCL.ppd")) ? 1 : 0;
        const bool hasOption = g.count(QStringLiteral("comOption")) > 0;
        const bool hasMethod = g.count(QStringLiteral("getComMethod")) > 0;
        // The two keys exclude each other; a row may also have neither.
        EXPECT_FALSE(hasOption && hasMethod);
        comOption += hasOption ? 1 : 0;
        neither += (!hasOption && !hasMethod) ? 1 : 0;
        if (hasMethod)
            ++methods[g.at(QStringLiteral("getComMethod"))];
    }
    EXPECT_EQ(pidUse.size(), 53u);
    // A multiset, because two different pids are each used by three rows and a set would merge the
    // two counts. The three shared pids cover 2+3+3 = 8 rows and the other 50 pids one row each,
    // which gives 53 pids for 58 rows.
    std::multiset<int> shared;
    for (const auto& p : pidUse) {
        if (p.second > 1)
            shared.insert(p.second);
    }
    EXPECT_EQ(shared, (std::multiset<int>{2, 3, 3}));
    // 58 rows with 55 paths: some models share a PPD, as RX7264QN does with RX6163QN.
    EXPECT_EQ(ppdUse.size(), 55u);
    EXPECT_EQ(pcl, 50);
    EXPECT_EQ(comOption, 22);
    EXPECT_EQ(neither, 16);
    EXPECT_EQ(methods, (std::map<QString, int>{{QStringLiteral("method_1"), 4},
                                                {QStringLiteral("method_2"), 4},
                                                {QStringLiteral("method_3"), 2},
                                                {QStringLiteral("method_4"), 2},
                                                {QStringLiteral("method_6"), 8}}));
    // Groups come in text order: Item0, Item1, Item10, ...
    EXPECT_EQ(groups[0].at(QStringLiteral("group")), QStringLiteral("Item0"));
    EXPECT_EQ(groups[1].at(QStringLiteral("group")), QStringLiteral("Item1"));
    EXPECT_EQ(groups[2].at(QStringLiteral("group")), QStringLiteral("Item10"));
}

// Ids are hexadecimal, with or without "0x" and leading zeros, in any letter case. The whole
// number must agree: "23" is 0x23 and "2350" is 0x2350, and neither is 0x235. Empty or
// non-hexadecimal text matches nothing.
TEST(DeviceTable, UsbIdsCompareAsNumbers)
{
    // Item0 is pid 0x0235; pid 0x0236 (Item10, Item2) is the next one.
    struct Case {
        const char* pid;
        const char* vid;
        bool supported;
    };
    const Case cases[] = {
        {"235", "7d5c", true},    {"0x0235", "0x7d5c", true}, {"235", "7D5C", true},
        {"236", "7d5c", true},    {"291", "7d5c", true},      {"23", "7d5c", false},
        {"35", "7d5c", false},    {"235", "7d5", false},      {"235", "1234", false},
        {"", "", false},          {"zz", "7d5c", false},      {"2350", "7d5c", false},
    };
    CommonInterface table;
    for (const Case& c : cases) {
        EXPECT_EQ(table.isSupportUsbDevice(QString::fromLatin1(c.pid), QString::fromLatin1(c.vid)), c.supported)
            << c.pid << "/" << c.vid;
    }
}

TEST(DeviceTable, ShortIdTextNoLongerMatchesALongerId)
{
    // The search passes ids without leading zeros: "22e" names 0x022e and
    // only that; a text that is part of another id does not match it.
    const auto groups = tableGroups();
    std::set<uint> pids;
    // Drops the "0x" and reads the rest as hexadecimal: "0x0235" becomes "0235" and then 0x235.
    for (const auto& g : groups)
        pids.insert(g.at(QStringLiteral("pid")).mid(2).toUInt(nullptr, 16));
    CommonInterface table;
    for (uint pid : pids) {
        EXPECT_TRUE(table.isSupportUsbDevice(QString::number(pid, 16), QStringLiteral("7d5c")));
        // The low byte stands for a shortened id: 0x235 & 0xff is 0x35, passed as "35". It may
        // match only if 0x35 is itself a pid in the table, so the expectation is taken from the
        // set and not fixed to false.
        EXPECT_EQ(table.isSupportUsbDevice(QString::number(pid & 0xff, 16), QStringLiteral("7d5c")),
                  pids.count(pid & 0xff) > 0);
    }
}

TEST(DeviceTable, ManufacturerOfTheLastMatchingGroup)
{
    CommonInterface table;
    EXPECT_EQ(table.getManufacturer(QStringLiteral("291"), QStringLiteral("7d5c")), QStringLiteral("Kovrel"));
    EXPECT_TRUE(table.getManufacturer(QStringLiteral("ffff"), QStringLiteral("7d5c")).isEmpty());
    // This is the free function, not the member tested above. isNull is the stricter check, as an
    // empty QString need not be null.
    EXPECT_TRUE(getManufacturer(QStringLiteral("ffff"), QStringLiteral("7d5c")).isNull());
    EXPECT_EQ(getManufacturer(QStringLiteral("235"), QStringLiteral("7d5c")), QStringLiteral("Kovrel"));
}

TEST(DeviceTable, SupportedModelNames)
{
    // The maker must come first, in any letter case; it may be repeated, and extra blanks do no
    // harm. A trailing "series" is dropped. The key keeps the letter case of the input, so "KOVREL
    // rx6120dn" is logged as "rx6120dn".
    struct Case {
        const char* name;
        bool supported;
        const char* key;  // what the log names, when supported
    };
    const Case cases[] = {
        {"Kovrel RX6120DN", true, "RX6120DN"},
        {"kovrel  rx6120dn", true, "rx6120dn"},
        {"KOVREL rx6120dn", true, "rx6120dn"},
        {"Kovrel Kovrel RM5210", true, "RM5210"},
        {"Kovrel RX6163QN Plus", true, "RX6163QN Plus"},
        {"Kovrel W4390QW Plus series", true, "W4390QW Plus"},
        {"Kovrel T6047 series", true, "T6047"},
        {"Kovrel QZ5274", true, "QZ5274"},
        {"RX6120DN", false, ""},
        {"Other RX6120DN", false, ""},
        {"Kovrel ZZ-9999", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so a line logged for an earlier name cannot satisfy this
        // one.
        LogCapture log;
        EXPECT_EQ(CommonInterface::isSupportedModelName(QString::fromLatin1(c.name)), c.supported) << c.name;
        if (c.supported) {
            EXPECT_TRUE(log.contains(std::string("isSupportedModelName: ") + c.key)) << c.name;
        }
    }
}

// Only comOption rows offer options; rows with a method, such as RX6120DN, and rows with neither
// key do not. Part of a PPD path is enough to find the row, so a bare file name works as well as
// the full path.
TEST(DeviceTable, InstallableOptionsOfferedByPpdPath)
{
    struct Case {
        const char* text;
        bool offered;
    };
    const Case cases[] = {
        {"/usr/share/cups/model/kovrel/Kovrel_RX5120_Series_PCL.ppd", true},
        {"Kovrel_RX5120_Series_PCL.ppd", true},
        {"kovrel_rx5120_series_pcl.ppd", true},   // letter case ignored
        {"Kovrel_QZ5274MFP", true},
        {"Kovrel_RX6120DN_Series_PCL.ppd", false},  // read from the device instead
        {"Kovrel_RX6147QN_Series_PCL.ppd", false},  // neither
        {"Kovrel_T6047_Series.ppd", false},
        {"/nowhere/x.ppd", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommonInterface::isDisplayComponentOption(QString::fromLatin1(c.text)), c.offered) << c.text;
}

// A name matches when a product name contains it, in any letter case: "Kovrel T6047" finds "Kovrel
// T6047 series". The name is not trimmed, so the trailing blank in "RX6152QN " leaves it without a
// match.
TEST(DeviceTable, PpdPathOfTheFirstGroupInTextOrder)
{
    const QString folder = QStringLiteral("/usr/share/cups/model/kovrel/");
    struct Case {
        const char* name;
        const char* file;  // empty: no PPD
    };
    const Case cases[] = {
        // Item10 (RX6152QN) comes before Item2 (RX6152QN_WR), which contains the name too.
        {"Kovrel RX6152QN", "Kovrel_RX6152QN_Series_PCL.ppd"},
        {"kovrel rx6152qn", "Kovrel_RX6152QN_Series_PCL.ppd"},
        {"Kovrel RX6152QN_WR", "Kovrel_RX6152QN_WR_Series_PCL.ppd"},
        {"Kovrel RX6163QN", "Kovrel_RX6163QN_Series_PCL.ppd"},
        {"Kovrel RX7264QN", "Kovrel_RX6163QN_Series_PCL.ppd"},  // shares its PPD
        {"Kovrel RX6158QN Plus", "Kovrel_RX6163QN Plus_Series_PCL.ppd"},
        {"Kovrel T6047", "Kovrel_T6047_Series.ppd"},
        {"Kovrel W7426", "Kovrel_W7426_Series_PCL.ppd"},
        {"Kovrel QZ5274", "Kovrel_QZ5274_Series_PCL.ppd"},
        {"Kovrel ZZ9999", ""},
        {"RX6152QN ", ""},
    };
    for (const Case& c : cases) {
        QString name = QString::fromLatin1(c.name);
        // A null QString compares equal to an empty one, so this accepts either as "no PPD".
        const QString expected = *c.file ? folder + QString::fromLatin1(c.file) : QString();
        EXPECT_EQ(CommonInterface::getPPDFilePath(name), expected) << c.name;
    }
}

// Here the last match decides, whereas getPPDFilePath takes the first. An empty answer can
// therefore mean no match at all, or a last match without a method, even if an earlier row had
// one.
TEST(DeviceTable, MethodOfTheLastMatchingGroup)
{
    struct Case {
        const char* text;
        const char* method;
    };
    const Case cases[] = {
        {"Kovrel RX6120DN", "method_1"},
        {"kovrel rm6210dn", "method_2"},
        {"Kovrel RV8320DN", "method_3"},
        {"Kovrel QZ5284DN", "method_4"},
        {"Kovrel T6047", "method_6"},
        {"Kovrel RX5120", ""},           // a comOption model
        // RX6120DN (method_1) matches, but the last match in text order
        // (Item2, RX6152QN_WR) has no method.
        {"Kovrel RX61", ""},
        {"Kovrel_RM6210DN_Series_PCL", "method_2"},  // through the PPD path
        {"kovrel_rm6210dn_series_pcl", ""},          // the path compares with letter case
        {"Kovrel ZZ9999", ""},
    };
    CommonInterface table;
    for (const Case& c : cases)
        EXPECT_EQ(table.getMethodForCmp(QString::fromLatin1(c.text)), QString::fromLatin1(c.method)) << c.text;
}

TEST(DeviceTable, EveryRowFindsItsOwnPpdAndMethod)
{
    // The rows are ordered so that a model whose product name another one
    // contains comes first: each product name leads back to its own row.
    CommonInterface table;
    for (const auto& g : tableGroups()) {
        QString product = g.at(QStringLiteral("productName"));
        const auto method = g.find(QStringLiteral("getComMethod"));
        // The first match decides the PPD and the last one the method, so both ends of the order
        // are tested. A new row whose product name contains an existing one can break either check
        // if its values differ.
        EXPECT_EQ(CommonInterface::getPPDFilePath(product), g.at(QStringLiteral("ppdPath"))) << product.toStdString();
        // A row without getComMethod must give an empty text, not the method of another row.
        EXPECT_EQ(table.getMethodForCmp(product), method == g.end() ? QString() : method->second)
            << product.toStdString();
    }
}

// The map holds each product name under itself. Equal names would merge into one entry, so a size
// of 58 also shows that the names of all 58 rows differ.
TEST(DeviceTable, AllProductNamesForTheDriverList)
{
    const QMap<QString, QString> names = CommonInterface::getAllPPDFileLists();
    EXPECT_EQ(names.size(), 58);
    for (auto it = names.constBegin(); it != names.constEnd(); ++it)
        EXPECT_EQ(it.key(), it.value());
    EXPECT_TRUE(names.contains(QStringLiteral("Kovrel T6047 series")));
    EXPECT_TRUE(names.contains(QStringLiteral("Kovrel RX6163QN Plus")));
    EXPECT_EQ(names.firstKey(), QStringLiteral("Kovrel KV4583"));
}

TEST(DeviceTable, CommonKeyValuePairs)
{
    using Map = QMap<QString, QString>;
    // One pair with the same key and the same value is enough, and letter case counts. In the
    // fifth case only Bonjour/B is common: the value A is in both maps, but under SNMP in one and
    // SRVLOC in the other. An empty map has nothing in common with any other.
    struct Case {
        Map a;
        Map b;
        bool common;
    };
    const Case cases[] = {
        {Map(), Map(), false},
        {Map{{"SNMP", "Kovrel RX6120DN"}}, Map(), false},
        {Map{{"SNMP", "Kovrel RX6120DN"}}, Map{{"SNMP", "Kovrel RX6120DN"}}, true},
        {Map{{"SNMP", "Kovrel RX6120DN"}}, Map{{"SNMP", "kovrel rx6120dn"}}, false},
        {Map{{"SNMP", "A"}, {"Bonjour", "B"}}, Map{{"Bonjour", "B"}, {"SRVLOC", "A"}}, true},
        {Map{{"SNMP", "A"}}, Map{{"SRVLOC", "A"}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommonInterface::hasCommonKeyValuePairs(c.a, c.b), c.common);
}
