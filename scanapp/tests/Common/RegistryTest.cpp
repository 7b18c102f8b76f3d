// Supported-model registry: the embedded table, support checks, building a scanner and the filtered search.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QResource>
#include <QSignalSpy>

#include <map>
#include <stdexcept>

#include "Ability/Ability_Velmar.h"
#include "Common/Device/QJsonScannerParser.h"
#include "Common/Device/ScannerManager.h"
#include "Common/MetaTypes.h"
#include "testing/TempDir.h"

using namespace kovrel;

namespace {

using Ids = std::pair<unsigned short, unsigned short>;
// Ids pairs are ordered product id first, vendor id second, so this value goes in the second
// place, as in {0x0D01, Vid}.
constexpr unsigned short Vid = 0x7D5C;

// A driver adapter that only knows its device and makes a profile for platform 13.
class FakeDriver : public DriverAdapter {
public:
    explicit FakeDriver(const SimpleScannerInfo& info) : m_info(info) {}
    ScanStatus open() override { return ScanStatus::Ok; }
    ScanStatus close() override { return ScanStatus::Ok; }
    std::shared_ptr<QByteArray> read() override { return nullptr; }
    ScanStatus start() override { return ScanStatus::Done; }
    void abort() override {}
    void abort(ScanStatus) override {}
    void setScanParams(const ScanParams&) override {}
    // Allocates a new profile on each call and keeps no pointer to it, so the caller has to take
    // ownership.
    BaseAbility* getCapability() override
    {
        // Any other platform yields a driver without a profile, which the platform 9 case below
        // relies on.
        if (static_cast<int>(m_info.m_platform) != 13)
            return nullptr;
        auto* ability = new Ability_Velmar(m_info.m_name, 0);
        // Read back through the built scanner, to check that the profile arrives there as the
        // driver set it.
        ability->m_isSecureDelete = false;
        return ability;
    }
    // Public, so that a test can see which device info reached the adapter.
    SimpleScannerInfo m_info;
};

class Registry : public ::testing::Test {
protected:
    // Runs once before the first test. QSignalSpy stores signal arguments as QVariant, which works
    // only for types known to the meta-object system.
    static void SetUpTestSuite() { registerMetaTypes(); }
    void TearDown() override
    {
        // Both hooks are static and outlive a test. The lambdas installed below capture test
        // locals by reference, so leaving one in place would let a later test call into a dead
        // stack frame.
        ScannerManager::setDriverFactory(nullptr);
        ScannerManager::setDeviceSearch(nullptr);
    }
};

// Takes the fields in a different order from the constructor, so the address can be left out. The
// platform is a plain int, which lets tests use numbers without a table row, such as -1 or 254.
SimpleScannerInfo device(const QString& name, int platform, Ids ids, ConnectionType type,
                         const QString& addr = QString())
{
    return SimpleScannerInfo(name, Platform(platform), addr, ids, type);
}

}  // namespace

TEST_F(Registry, EmbeddedTableCoversEveryPlatform)
{
    const std::vector<SimpleScannerInfo> rows = QJsonScannerParser().parse();
    // The per-platform counts expected below add up to this number, so a new model means changing
    // both, and the registry size further down as well.
    ASSERT_EQ(rows.size(), 41u);
    std::map<int, int> perPlatform;
    for (const SimpleScannerInfo& row : rows) {
        ++perPlatform[static_cast<int>(row.m_platform)];
        EXPECT_EQ(row.m_usbVPID.second, Vid) << row.m_name.toStdString();
        EXPECT_TRUE(row.m_addr.isEmpty());
        EXPECT_EQ(row.m_connType, ConnectionType(0));
        // Platform 18 rows carry product id 0, so a USB id cannot single one out. The tests below
        // reach these models by name over the network.
        if (static_cast<int>(row.m_platform) == 18)
            EXPECT_EQ(row.m_usbVPID.first, 0) << row.m_name.toStdString();
        else
            EXPECT_NE(row.m_usbVPID.first, 0) << row.m_name.toStdString();
    }
    const std::map<int, int> expected{{1, 3}, {2, 2},  {3, 3},  {4, 3},  {5, 1},  {6, 1},  {7, 2}, {8, 4},
                                      {9, 2}, {10, 2}, {11, 5}, {12, 1}, {13, 4}, {14, 2}, {18, 6}};
    // Comparing whole maps also catches a platform that appears in the table but not in the list.
    EXPECT_EQ(perPlatform, expected);

    // The table's layout: 16 families, every vendor id "0x7D5C", one family not offered.
    initModelTableResource();
    // The table is stored compressed. QFile unpacks a resource while reading, so the JSON below is
    // parsed from plain text, whereas the raw resource bytes would not parse.
    EXPECT_NE(QResource(MachineTablePath).compressionAlgorithm(), QResource::NoCompression);
    QFile file(MachineTablePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray families = QJsonDocument::fromJson(file.readAll()).array();
    EXPECT_EQ(families.size(), 16);
    int notOffered = 0;
    for (const QJsonValue& f : families) {
        EXPECT_EQ(f.toObject().value("vid").toString(), "0x7D5C");
        EXPECT_EQ(f.toObject().value("type").toString(), "universal");
        // A family without a "support" entry counts as not offered too, because toBool() on a
        // missing value is false.
        notOffered += f.toObject().value("support").toBool() ? 0 : 1;
    }
    EXPECT_EQ(notOffered, 1);

    // The names that the family rules read are in the table.
    const auto& registry = ScannerManager::getInstance()->getSupportScanners();
    // The registry holds one entry per name, so a size equal to the row count shows that no two
    // rows share a name.
    EXPECT_EQ(registry.size(), 41u);
    EXPECT_EQ(registry.count("RV6194LQN series"), 1u);
    EXPECT_EQ(registry.count("RV470LQN series"), 1u);
    int feederA3 = 0;
    for (const auto& entry : registry)
        feederA3 += (static_cast<int>(entry.second.m_platform) == 11 && entry.first.contains("ZAZ")) ? 1 : 0;
    // Platform 11 has five rows, so the two bounds together say that some of its names contain the
    // marker and some do not.
    EXPECT_GT(feederA3, 0);
    EXPECT_LT(feederA3, 5);
}

// Damage to the document as a whole loses all rows, while damage to single fields keeps the row
// and puts zero in place of what could not be read.
TEST_F(Registry, DamagedTablesGiveNoRows)
{
    kovrel_testing::TempDir dir("model-table");
    const struct {
        const char* what;
        const char* text;  // null: no file
        size_t rows;
    } cases[] = {
        {"missing file", nullptr, 0},
        {"not json", "[{\"platform\": 1,", 0},
        {"object on top", "{\"platform\": 1}", 0},
        {"empty array", "[]", 0},
        {"bad ids", R"([{"platform": 3, "vid": "zz", "mashines": [{"name": "A", "pid": "0xG1"}, {"name": "B"}]}])", 2},
        {"no platform", R"([{"vid": "7d5c", "mashines": [{"name": "A", "pid": "0X0101"}]}])", 1},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(std::string(c.what) + ".json");
        if (c.text)
            kovrel_testing::writeFile(path, c.text);
        const auto rows = QJsonScannerParser::parse(QString::fromStdString(path));
        EXPECT_EQ(rows.size(), c.rows) << c.what;
    }
    // Parses files written by the loop again. Their names come from the case labels, so renaming a
    // label has to be matched here.
    const auto bad = QJsonScannerParser::parse(QString::fromStdString(dir.file("bad ids.json")));
    ASSERT_EQ(bad.size(), 2u);
    // Neither "zz" nor "0xG1" is a hex number, so both halves fall to 0. Row B has no product id
    // at all and is still counted.
    EXPECT_EQ(bad[0].m_usbVPID, Ids(0, 0));
    EXPECT_EQ(bad[0].m_platform, 3);
    const auto plain = QJsonScannerParser::parse(QString::fromStdString(dir.file("no platform.json")));
    ASSERT_EQ(plain.size(), 1u);
    // Ids are read as hex with or without a prefix and in either case: "7d5c" and "0X0101" both
    // work.
    EXPECT_EQ(plain[0].m_usbVPID, Ids(0x0101, Vid));
    EXPECT_EQ(plain[0].m_platform, 0);
}

// The connection type picks the rule. USB devices are judged by their ids and the name is ignored;
// network devices are judged by name and the ids are ignored. A type of 0, as table rows have it,
// goes by name in the case below.
TEST_F(Registry, SupportChecks)
{
    const ScannerManager* registry = ScannerManager::getInstance();
    // A network name has to equal either the table name or its search form exactly. "RV470LQN"
    // passes, but "rv470lqn" and "RV470LQN " fail, so the name asked for is not normalised first.
    const struct {
        const char* what;
        SimpleScannerInfo info;
        bool supported;
    } cases[] = {
        {"usb by ids, unknown name", device("ANY NAME", 13, {0x0D01, Vid}, ConnectionType::Usb), true},
        {"usb, unknown ids, known name", device("RV470LQN series", 13, {0x0D99, Vid}, ConnectionType::Usb), false},
        {"usb, other vendor", device("X", 13, {0x0D01, 0x1234}, ConnectionType::Usb), false},
        {"network, ids only", device("ANY NAME", 13, {0x0D01, Vid}, ConnectionType::Network), false},
        {"network, exact name", device("RV470LQN series", 13, {0, 0}, ConnectionType::Network), true},
        {"network, search form", device("RV470LQN", 13, {0, 0}, ConnectionType::Network), true},
        {"network, search form of a platform-18 model", device("PX8030", 18, {0, 0}, ConnectionType::Network), true},
        {"network, lower case", device("rv470lqn series", 13, {0, 0}, ConnectionType::Network), false},
        {"network, upper case suffix", device("RV470LQN SERIES", 13, {0, 0}, ConnectionType::Network), false},
        {"network, lower case model", device("rv470lqn", 13, {0, 0}, ConnectionType::Network), false},
        {"network, trailing blank", device("RV470LQN ", 13, {0, 0}, ConnectionType::Network), false},
        {"network, empty name", device("", 13, {0, 0}, ConnectionType::Network), false},
        {"registry row form", device("DX1020 series", 1, {0, 0}, ConnectionType(0)), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(registry->isSupportScanner(c.info), c.supported) << c.what;

    const auto found = registry->isSupportScanner(Ids(0xA488, Vid));
    EXPECT_TRUE(found.first);
    EXPECT_EQ(found.second.m_name, "RV6194LQN series");
    EXPECT_EQ(found.second.m_platform, 14);
    // A miss returns false with a blank row, so the flag has to be checked before the row is used.
    const auto none = registry->isSupportScanner(Ids(0xA488, 0x0001));
    EXPECT_FALSE(none.first);
    EXPECT_TRUE(none.second.m_name.isEmpty());
    EXPECT_EQ(none.second.m_platform, 0);
    EXPECT_EQ(none.second.m_usbVPID, Ids(0, 0));

    EXPECT_EQ(registry->getPlatformByVPid(Ids(0x0B01, Vid)), 11);
    // An unknown id pair gives 254 here, not the 0 found in the blank row above. Creating a
    // scanner for 254 yields an empty pointer.
    EXPECT_EQ(registry->getPlatformByVPid(Ids(0x0B01, 0x0002)), 254);
    EXPECT_EQ(ScannerManager::deviceSearchName("  Rv470lqn Series "), "RV470LQN");
    // Every "SERIES" is removed, not only a trailing one, and the blanks left over are trimmed:
    // "SERIESX2 SERIES" becomes "X2 " and then "X2".
    EXPECT_EQ(ScannerManager::deviceSearchName("SERIESX2 series"), "X2");
}

TEST_F(Registry, FirstRowOfANameStays)
{
    const std::vector<SimpleScannerInfo> rows{
        device("DUP series", 3, {0x0001, Vid}, ConnectionType(0)),
        device("DUP series", 4, {0x0002, Vid}, ConnectionType(0)),
        device("OTHER series", 5, {0x0001, Vid}, ConnectionType(0)),
    };
    // A separate manager with its own rows, so the shared instance keeps the embedded table.
    ScannerManager registry(rows);
    ASSERT_EQ(registry.getSupportScanners().size(), 2u);
    EXPECT_EQ(registry.getSupportScanners().at("DUP series").m_platform, 3);
    // Same ids in two rows: the first in name order answers.
    EXPECT_EQ(registry.isSupportScanner(Ids(0x0001, Vid)).second.m_name, "DUP series");
    // The second "DUP series" row is dropped whole, so its ids are unknown as well.
    EXPECT_FALSE(registry.isSupportScanner(Ids(0x0002, Vid)).first);
}

TEST_F(Registry, CreateBuildsTheDriverAndItsProfile)
{
    const SimpleScannerInfo velmar = device("RV470LQN series", 13, {0x0D01, Vid}, ConnectionType::Usb, "usb:001:002");
    EXPECT_EQ(ScannerManager::create(velmar), nullptr);  // no adapter registered yet

    // Counts calls to the factory, which tells a device refused beforehand from one whose adapter
    // failed.
    int made = 0;
    ScannerManager::setDriverFactory([&made](const SimpleScannerInfo& info) -> std::shared_ptr<DriverAdapter> {
        ++made;
        // Platform 6 fails by exception and platform 5 by a null adapter, the two ways in which a
        // factory can give up.
        if (static_cast<int>(info.m_platform) == 6)
            throw std::out_of_range("cannot found mapping value");
        if (static_cast<int>(info.m_platform) == 5)
            return nullptr;
        return std::make_shared<FakeDriver>(info);
    });

    const auto scanner = ScannerManager::create(velmar);
    ASSERT_NE(scanner, nullptr);
    ASSERT_NE(scanner->driver, nullptr);
    ASSERT_NE(scanner->ability, nullptr);
    EXPECT_EQ(scanner->ability->getPlatform(), 13);
    EXPECT_FALSE(scanner->ability->m_isSecureDelete);
    EXPECT_EQ(scanner->info.m_addr, "usb:001:002");
    // The static cast is valid because the factory above makes no other driver type.
    EXPECT_EQ(static_cast<FakeDriver*>(scanner->driver.get())->m_info.m_name, "RV470LQN series");

    // A driver without a profile still makes a scanner, so code using the result must check
    // ability separately.
    const auto noProfile = ScannerManager::create(device("KT9010 series", 9, {0x0901, Vid}, ConnectionType::Usb));
    ASSERT_NE(noProfile, nullptr);
    EXPECT_NE(noProfile->driver, nullptr);
    EXPECT_EQ(noProfile->ability, nullptr);
    EXPECT_EQ(made, 2);

    // Platforms without a driver code, and adapters that fail, give an empty pointer.
    for (int platform : {15, 18, 251, 252, 253, 254, 255, -1}) {
        // Declared outside the macro, because EXPECT_NO_THROW runs its statement in a block of its
        // own.
        std::shared_ptr<Scanner> none;
        EXPECT_NO_THROW(none = ScannerManager::create(device("X", platform, {1, Vid}, ConnectionType::Usb)));
        EXPECT_EQ(none, nullptr) << platform;
    }
    EXPECT_EQ(made, 2);  // the adapter was not even tried
    EXPECT_EQ(ScannerManager::create(device("MV6010 series", 6, {0x0601, Vid}, ConnectionType::Usb)), nullptr);
    EXPECT_EQ(ScannerManager::create(device("MV5010 series", 5, {0x0501, Vid}, ConnectionType::Usb)), nullptr);
    // Two more than before the loop: both adapters were tried, and the exception from platform 6
    // did not escape create.
    EXPECT_EQ(made, 4);
}

TEST_F(Registry, ObserveKeepsSupportedDevicesUnderTheirTableNames)
{
    ScannerManager registry(QJsonScannerParser().parse());
    EXPECT_TRUE(registry.observe(ConnectionType::Usb).empty());  // no search registered

    // Starts at a value other than the one requested, so the check below proves that the type was
    // passed on.
    ConnectionType askedFor = ConnectionType(0);
    // The search reports each device through the callback and returns the same list again. The
    // counts of three below show that a device is still kept and signalled once.
    ScannerManager::setDeviceSearch([&askedFor](ConnectionType type, ScannerManager::FoundCallback onFound) {
        askedFor = type;
        // The first and fourth match by the search form of their name and the third by its USB
        // ids. The second has valid ids but is on the network with an unknown name, and the last
        // has another vendor id.
        const std::vector<SimpleScannerInfo> found{
            device("RV6194LQN", 14, {0x0E01, Vid}, ConnectionType::Network, "10.0.0.5"),
            device("UNKNOWN SCANNER", 13, {0x0D01, Vid}, ConnectionType::Network, "10.0.0.6"),
            device("SOME USB NAME", 11, {0x0B01, Vid}, ConnectionType::Usb, "usb:002:003"),
            device("PX8010", 18, {0, 0}, ConnectionType::Network, "10.0.0.7"),
            device("NOT OURS", 3, {0x0301, 0x1111}, ConnectionType::Usb, "usb:002:004"),
        };
        for (const SimpleScannerInfo& info : found)
            onFound(info);
        return found;
    });
    // Has to exist before observe runs, since a spy records only signals emitted after its
    // construction.
    QSignalSpy spy(&registry, &ScannerManager::onFindOneDevice);
    const auto kept = registry.observe(ConnectionType::Network);
    EXPECT_EQ(askedFor, ConnectionType::Network);
    ASSERT_EQ(kept.size(), 3u);
    // The name comes from the table, while address and connection type stay those of the found
    // device; the table row has neither.
    EXPECT_EQ(kept[0].m_name, "RV6194LQN series");
    EXPECT_EQ(kept[0].m_addr, "10.0.0.5");
    EXPECT_EQ(kept[0].m_connType, ConnectionType::Network);
    // A USB device is kept although network devices were asked for: narrowing by type is left to
    // the search function.
    EXPECT_EQ(kept[1].m_name, "ZAZ3300 series");
    EXPECT_EQ(kept[1].m_addr, "usb:002:003");
    EXPECT_EQ(kept[2].m_name, "PX8010 series");
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).value<SimpleScannerInfo>().m_name, "RV6194LQN series");
}
