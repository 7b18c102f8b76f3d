// The driver's model table and the application's registry describe one set of models:
// every model the driver can report is a registry model of the same platform and USB ids.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Common/Device/QJsonScannerParser.h"
#include "Common/Device/ScannerManager.h"
#include "device_model_table.h"
#include "searchMFP.h"

using namespace kovrel;

namespace {

using Ids = std::pair<unsigned short, unsigned short>;

std::vector<const tagDeviceInfo*> driverRows()
{
    std::vector<const tagDeviceInfo*> rows;
    for (int i = 0; i < kMaxDeviceInfoRows && s_deviceInfo[i].name[0] != '\0'; ++i)
        rows.push_back(&s_deviceInfo[i]);
    return rows;
}

// A driver device record as the application's device search turns it into a
// SimpleScannerInfo: the name upper-cased, trimmed and without "series", the
// ids product id first.
SimpleScannerInfo asSearchResult(const tagDevice& dev)
{
    const ConnectionType type = dev.connection == LLD_CONNECTION_USB ? ConnectionType::Usb : ConnectionType::Network;
    return SimpleScannerInfo(ScannerManager::deviceSearchName(QString::fromUtf8(dev.name)), Platform(dev.platform),
                             QString::fromUtf8(dev.address), Ids(dev.pid, dev.vid), type);
}

// What a device of a network row calls itself in its replies: the model name,
// alone or as the registry lists it.
std::vector<std::string> reportedNames(const tagDeviceInfo& row)
{
    return {row.name, std::string(row.name) + " series"};
}

class ModelTables : public ::testing::Test {
protected:
    ModelTables() : registry(QJsonScannerParser().parse()) {}

    // The registry row that a record found by the driver matches; checks that it
    // is of the driver row's platform and names the same model.
    SimpleScannerInfo expectSupported(const tagDevice& dev, const tagDeviceInfo& row)
    {
        const auto found = registry.findSupported(asSearchResult(dev));
        EXPECT_TRUE(found.first) << "the registry does not support " << dev.name;
        EXPECT_EQ(static_cast<int>(found.second.m_platform), int(row.platform)) << dev.name;
        EXPECT_EQ(ScannerManager::deviceSearchName(found.second.m_name).toStdString(),
                  ScannerManager::deviceSearchName(QString::fromUtf8(row.name)).toStdString());
        return found.second;
    }

    ScannerManager registry;
    searchMFP search;
};

TEST_F(ModelTables, EveryDriverRowIsARegistryModel)
{
    const std::vector<const tagDeviceInfo*> rows = driverRows();
    ASSERT_FALSE(rows.empty());
    for (const tagDeviceInfo* rowPointer : rows) {
        const tagDeviceInfo& row = *rowPointer;
        SCOPED_TRACE(row.name);
        const bool usb = row.vid != 0 || row.pid != 0;
        EXPECT_TRUE(usb || row.netFlag) << "a row that no search can find";

        if (usb) {
            // The USB search: the first row with the device's ids names it.
            tagDevice dev;
            memset(&dev, 0, sizeof dev);
            ASSERT_EQ(search.isSupportScanner(row.vid, row.pid, 255, &dev), 1);
            EXPECT_STREQ(dev.name, row.name) << "another row has the same USB ids";
            EXPECT_EQ(int(dev.platform), int(row.platform));
            const SimpleScannerInfo model = expectSupported(dev, row);
            EXPECT_EQ(model.m_usbVPID, Ids(static_cast<unsigned short>(row.pid), static_cast<unsigned short>(row.vid)));
        }

        if (!row.netFlag)
            continue;
        for (std::string reported : reportedNames(row)) {
            SCOPED_TRACE(reported);
            if (row.platform == 18 || row.platform == 19) {
                EXPECT_EQ(isSupportScanner(&reported[0], row.platform), 1) << "the SNMP probe drops the reply";
            }
            tagDevice dev;
            memset(&dev, 0, sizeof dev);
            ASSERT_EQ(search.isSupportNetScanner(&reported[0], 255, &dev), 1);
            EXPECT_EQ(int(dev.platform), int(row.platform)) << "an earlier row takes the reply";
            const SimpleScannerInfo model = expectSupported(dev, row);
            // A model found only by name has no product id in the registry; the
            // others keep the ids of their USB row.
            if (usb)
                EXPECT_EQ(model.m_usbVPID,
                          Ids(static_cast<unsigned short>(row.pid), static_cast<unsigned short>(row.vid)));
            else
                EXPECT_EQ(model.m_usbVPID.first, 0);
        }
    }
}

TEST_F(ModelTables, EveryRegistryModelIsADriverRow)
{
    const auto& models = registry.getSupportScanners();
    ASSERT_FALSE(models.empty());
    const std::vector<const tagDeviceInfo*> rows = driverRows();
    std::set<const tagDeviceInfo*> used;
    for (const auto& entry : models) {
        const SimpleScannerInfo& model = entry.second;
        SCOPED_TRACE(entry.first.toStdString());
        std::string name = entry.first.toStdString();
        tagDevice dev;
        memset(&dev, 0, sizeof dev);
        if (model.m_usbVPID.first != 0) {
            ASSERT_EQ(search.isSupportScanner(model.m_usbVPID.second, model.m_usbVPID.first, 255, &dev), 1);
        } else {
            // Found only by name: a network row, without USB ids.
            ASSERT_EQ(search.isSupportNetScanner(&name[0], 255, &dev), 1);
        }
        EXPECT_EQ(static_cast<int>(dev.platform), static_cast<int>(model.m_platform));
        const tagDeviceInfo* row = nullptr;
        for (const tagDeviceInfo* r : rows) {
            if (ScannerManager::deviceSearchName(QString::fromUtf8(r->name)) ==
                ScannerManager::deviceSearchName(entry.first)) {
                row = r;
                break;
            }
        }
        ASSERT_NE(row, nullptr) << "no driver row of this name";
        EXPECT_EQ(int(row->platform), static_cast<int>(model.m_platform));
        if (model.m_usbVPID.first == 0) {
            EXPECT_EQ(row->vid, 0);
        }
        EXPECT_TRUE(used.insert(row).second) << "two registry models on one driver row";
    }
    EXPECT_EQ(used.size(), rows.size());
}

}  // namespace
