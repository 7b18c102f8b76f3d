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
    QSettings table(QString::fromLatin1(kDeviceTable), QSettings::IniFormat);
    std::vector<std::map<QString, QString>> groups;
    for (const QString& name : table.childGroups()) {
        table.beginGroup(name);
        std::map<QString, QString> group{{QStringLiteral("group"), name}};
        for (const QString& key : table.childKeys())
            group[key] = table.value(key).toString();
        table.endGroup();
        groups.push_back(group);
    }
    return groups;
}

}  // namespace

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
        EXPECT_FALSE(hasOption && hasMethod);
        comOption += hasOption ? 1 : 0;
        neither += (!hasOption && !hasMethod) ? 1 : 0;
        if (hasMethod)
            ++methods[g.at(QStringLiteral("getComMethod"))];
    }
    EXPECT_EQ(pidUse.size(), 53u);
    std::multiset<int> shared;
    for (const auto& p : pidUse) {
        if (p.second > 1)
            shared.insert(p.second);
    }
    EXPECT_EQ(shared, (std::multiset<int>{2, 3, 3}));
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

TEST(DeviceTable, UsbIdsCompareAsNumbers)
{
    // Item0 is pid 0x1101; the group with pid 0x1102 (Item2) is the next one.
    struct Case {
        const char* pid;
        const char* vid;
        bool supported;
    };
    const Case cases[] = {
        {"1101", "7d5c", true},   {"0x1101", "0x7d5c", true}, {"1101", "7D5C", true},
        {"1102", "7d5c", true},   {"5302", "7d5c", true},     {"110", "7d5c", false},
        {"101", "7d5c", false},   {"1101", "7d5", false},     {"1101", "1234", false},
        {"", "", false},          {"zz", "7d5c", false},      {"11011", "7d5c", false},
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
    for (const auto& g : groups)
        pids.insert(g.at(QStringLiteral("pid")).mid(2).toUInt(nullptr, 16));
    CommonInterface table;
    for (uint pid : pids) {
        EXPECT_TRUE(table.isSupportUsbDevice(QString::number(pid, 16), QStringLiteral("7d5c")));
        EXPECT_EQ(table.isSupportUsbDevice(QString::number(pid & 0xff, 16), QStringLiteral("7d5c")),
                  pids.count(pid & 0xff) > 0);
    }
}

TEST(DeviceTable, ManufacturerOfTheLastMatchingGroup)
{
    CommonInterface table;
    EXPECT_EQ(table.getManufacturer(QStringLiteral("6201"), QStringLiteral("7d5c")), QStringLiteral("Kovrel"));
    EXPECT_TRUE(table.getManufacturer(QStringLiteral("ffff"), QStringLiteral("7d5c")).isEmpty());
    EXPECT_TRUE(getManufacturer(QStringLiteral("ffff"), QStringLiteral("7d5c")).isNull());
    EXPECT_EQ(getManufacturer(QStringLiteral("1101"), QStringLiteral("7d5c")), QStringLiteral("Kovrel"));
}

TEST(DeviceTable, SupportedModelNames)
{
    struct Case {
        const char* name;
        bool supported;
        const char* key;  // what the log names, when supported
    };
    const Case cases[] = {
        {"Kovrel KV-P3300DN", true, "KV-P3300DN"},
        {"kovrel  kv-p3300dn", true, "kv-p3300dn"},
        {"KOVREL kv-p3300dn", true, "kv-p3300dn"},
        {"Kovrel Kovrel KV-M1100", true, "KV-M1100"},
        {"Kovrel KV-P2200DN Plus", true, "KV-P2200DN Plus"},
        {"Kovrel VS-5200 Plus", true, "VS-5200 Plus"},
        {"Kovrel MR-620 series", true, "MR-620"},
        {"KV-P3300DN", false, ""},
        {"Other KV-P3300DN", false, ""},
        {"Kovrel ZZ-9999", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(CommonInterface::isSupportedModelName(QString::fromLatin1(c.name)), c.supported) << c.name;
        if (c.supported) {
            EXPECT_TRUE(log.contains(std::string("isSupportedModelName: ") + c.key)) << c.name;
        }
    }
}
