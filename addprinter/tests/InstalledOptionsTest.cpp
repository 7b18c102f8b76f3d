// Decoding of the installed units a printer reports, the read-out address rule, and the add thread's hand-over and reports.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <iterator>
#include <mutex>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "adddevice.h"
#include "installedoptions.h"
#include "testing/QtWaits.h"

using discovery_testing::LogCapture;

namespace {

using Options = std::vector<std::string>;

// Keeps the order of the options, so the comparisons in the tests check their sequence as well as
// their presence.
Options plain(const InstalledOptions& options)
{
    Options out;
    for (const QString& o : options)
        out.push_back(o.toStdString());
    return out;
}

// Makes a 16-byte reply with code and result stored high byte first. For example, header(0xFF95,
// 1, 0x00, 0x32) gives 00 AC FF 95 00 01 00 32 and eight zero bytes.
std::vector<unsigned char> header(unsigned code, unsigned result, unsigned char b6, unsigned char b7)
{
    std::vector<unsigned char> h(16, 0);
    h[1] = 0xAC;
    h[2] = static_cast<unsigned char>(code >> 8);
    h[3] = static_cast<unsigned char>(code);
    h[4] = static_cast<unsigned char>(result >> 8);
    h[5] = static_cast<unsigned char>(result);
    h[6] = b6;
    h[7] = b7;
    return h;
}

// A block of `size` zero bytes with the given bytes set.
std::vector<unsigned char> block(size_t size, std::initializer_list<std::pair<size_t, unsigned char>> bytes)
{
    std::vector<unsigned char> b(size, 0);
    // Indexing a vector is not range checked, so each given index must be below size.
    for (const auto& byte : bytes)
        b[byte.first] = byte.second;
    return b;
}

}  // namespace

TEST(InstalledOptions, CommandChannelReplyHeader)
{
    struct Case {
        std::vector<unsigned char> header;
        Options options;
    };
    // Options come only from a reply with code 0xFF95 and result 1; the rows with result 0 or 2,
    // another code or the code's bytes swapped give none. Byte 7 holds the flags: 0x32 sets bits
    // 1, 4 and 5 for three options, 0x10 sets bit 4 alone for OptTray3. The row with 0xFF in both
    // bytes yields the same three, so the other bits must be ignored.
    const Case cases[] = {
        {header(0xFF95, 1, 0x00, 0x32), {"MultipurposeFeeder=Installed", "OptTray3=Installed", "OptTray2=Installed"}},
        {header(0xFF95, 0, 0x00, 0x32), {}},
        {header(0xFF95, 2, 0x00, 0x32), {}},
        {header(0xFF96, 1, 0x00, 0x32), {}},
        {header(0x95FF, 1, 0x00, 0x32), {}},
        // Low byte first: 0x32 in byte 6 are bits 1, 4 and 5, which carry nothing.
        {header(0xFF95, 1, 0x32, 0x00), {}},
        {header(0xFF95, 1, 0xFF, 0xFF), {"MultipurposeFeeder=Installed", "OptTray3=Installed", "OptTray2=Installed"}},
        {header(0xFF95, 1, 0x00, 0x10), {"OptTray3=Installed"}},
        {header(0xFF95, 1, 0x00, 0x00), {}},
    };
    // The decoder gets a bare pointer without a length, so the buffer must hold every byte it
    // reads; header() gives it 16.
    for (const Case& c : cases)
        EXPECT_EQ(plain(decodeAclOptionsHeader(c.header.data())), c.options);
}

TEST(InstalledOptions, InformationBlocks)
{
    struct Case {
        const char* method;
        std::vector<unsigned char> block;
        Options options;
    };
    // The method decides which bytes count. method_2 takes the finisher from byte 173 (1, 2 and 4
    // mean installed, 3 does not) and the rest from bits 2 to 5 of byte 174, so 0xC3 adds nothing.
    // method_3 and method_4 read byte 168 as a value: 3 is one tray, 4 is two, 2 and 5 are none.
    // method_6 accepts 0x20 or 0x40 in byte 279 but not both together. Blocks of 168 and 279 bytes
    // end just before the byte wanted and give no options. method_1 and method_5 give none even
    // where those bytes are set.
    const Case cases[] = {
        {"method_2", block(188, {{173, 2}, {174, 0x3C}}),
         {"OutputFinisher=Installed", "OptTray3=Installed", "OptTray4=Installed", "Externallctin=Installed",
          "Externallctout=Installed"}},
        {"method_2", block(188, {{173, 1}}), {"OutputFinisher=Installed"}},
        {"method_2", block(188, {{173, 4}, {174, 0xC3}}), {"OutputFinisher=Installed"}},
        {"method_2", block(188, {{173, 3}, {174, 0x04}}), {"OptTray3=Installed"}},
        // A block of 100 bytes: both fields read as 0.
        {"method_2", block(100, {{99, 0xFF}}), {}},
        {"method_2", block(1024, {{174, 0x10}}), {"Externallctin=Installed"}},
        {"method_3", block(196, {{168, 4}}), {"OptTray1=Installed", "OptTray2=Installed"}},
        {"method_3", block(196, {{168, 3}}), {"OptTray1=Installed"}},
        {"method_3", block(196, {{168, 2}}), {}},
        {"method_3", block(196, {{168, 5}}), {}},
        {"method_4", block(172, {{168, 4}}), {"OptTray1=Installed", "OptTray2=Installed"}},
        {"method_4", block(169, {{168, 3}}), {"OptTray1=Installed"}},
        {"method_4", block(168, {}), {}},
        {"method_6", block(396, {{279, 0x40}}), {"OptTray1=Installed"}},
        {"method_6", block(396, {{279, 0x20}}), {"OptTray1=Installed"}},
        {"method_6", block(396, {{279, 0x60}}), {}},
        {"method_6", block(279, {}), {}},
        {"method_5", block(396, {{168, 4}, {279, 0x40}}), {}},
        {"method_1", block(396, {{168, 4}}), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plain(decodeInformationBlock(c.method, c.block)), c.options) << c.method;
}

TEST(InstalledOptions, ReadOutAddress)
{
    struct Case {
        const char* address;
        const char* used;
    };
    // Only the plus sign of a bracketed fe80 address turns into a percent sign. The 2001:db8
    // address and the serial number keep theirs, and empty text stays empty.
    const Case cases[] = {
        {"[fe80::1+eth0]", "[fe80::1%eth0]"},
        {"[fe80::1]", "[fe80::1]"},
        {"[2001:db8::1]", "[2001:db8::1]"},
        {"[2001:db8::1+eth0]", "[2001:db8::1+eth0]"},
        {"192.0.2.10", "192.0.2.10"},
        {"SERIAL+1", "SERIAL+1"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(componentAddress(c.address).toStdString(), c.used) << c.address;
}

namespace {

// Runs the add thread for records and collects its reports.
struct Reports {
    // Entry i here and entry i of options come from the same sendDisComplete; order notes both
    // signals in the sequence they were emitted.
    std::vector<QVector<AddData>> records;
    std::vector<InstalledOptions> options;
    std::vector<std::string> order;
};

// Use a worker for one batch only: the connections outlast this call, while the lambdas refer to
// its local reports.
Reports runBatch(AddDevice& worker, const std::vector<AddData>& records)
{
    Reports reports;
    // A direct connection runs the lambda in the emitting thread, so the test needs no event loop.
    // No lock is needed either, as the reports are read after the wait for the thread's end.
    QObject::connect(&worker, &AddDevice::sendDisComplete, &worker,
                     [&reports](QVector<AddData> a, QVector<QString> c) {
                         reports.records.push_back(a);
                         reports.options.push_back(c);
                         reports.order.push_back("complete");
                     },
                     Qt::DirectConnection);
    QObject::connect(&worker, &AddDevice::closeSearch, &worker, [&reports]() { reports.order.push_back("close"); },
                     Qt::DirectConnection);
    for (const AddData& r : records)
        worker.submit(r);
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value, which a
    // function returning Reports cannot do.
    EXPECT_TRUE(kovrel_testing::waitForThreadEnd("the worker thread ended", worker, 30000));
    return reports;
}

// Every record is named Q; a test that must tell its records apart sets printerName afterwards.
AddData record(const char* description, int connectType, const char* address, int index = 0)
{
    AddData r;
    r.printerName = "Q";
    r.description = description;
    r.connectType = connectType;
    r.address = address;
    r.index = index;
    r.count = 1;
    return r;
}

}  // namespace

TEST(AddThread, NothingToReadStillReportsInOrder)
{
    struct Case {
        AddData record;
        const char* method;  // logged
    };
    const Case cases[] = {
        {record("Kovrel RX6147QN", 1, "192.0.2.10"), ""},          // no method
        {record("Kovrel RX5120", 0, "SN1"), ""},                   // options chosen on the completion page
        {record("Kovrel RX6120DN", 2, "192.0.2.10"), "method_1"},  // neither USB nor network
        {record("Kovrel RM6210DN", 7, "192.0.2.10"), "method_2"},
    };
    for (const Case& c : cases) {
        // Declared before the worker, so that it is destroyed after it.
        LogCapture log;
        AddDevice worker;
        const Reports reports = runBatch(worker, {c.record});
        // An ASSERT, since the lines below index the first report, which must exist.
        ASSERT_EQ(reports.order, (std::vector<std::string>{"complete", "close"}));
        EXPECT_TRUE(reports.options[0].isEmpty());
        ASSERT_EQ(reports.records[0].size(), 1);
        EXPECT_EQ(reports.records[0][0].description, c.record.description);
        // A method is looked for with a space before it, as in "method-----> method_1"; without
        // one only the arrow is looked for.
        const std::string method = *c.method ? std::string(" ") + c.method : std::string();
        EXPECT_TRUE(log.contains("method----->" + method)) << c.method;
        EXPECT_TRUE(log.contains("emit sendDisComplete, emit closeSearch"));
        EXPECT_FALSE(worker.getIsAdding());
    }
}

TEST(AddThread, TheEmittedRecordCarriesTheReadOutAddress)
{
    AddDevice worker;
    // The same conversion as in ReadOutAddress, checked here on the record that sendDisComplete
    // hands out, not on the one submitted.
    const Reports reports = runBatch(worker, {record("Kovrel RX6147QN", 1, "[fe80::1+eth0]")});
    ASSERT_EQ(reports.records.size(), 1u);
    EXPECT_EQ(reports.records[0][0].address, "[fe80::1%eth0]");
}

TEST(AddThread, ARecordHandedOverWhileThePassEndsIsServed)
{
    // The next record arrives right after a report, during the pause, as
    // the thread ends, or after it ended: every record gets its report.
    AddDevice worker;
    // Guards seen, which the worker's thread fills through the direct connection while this thread
    // polls it.
    std::mutex mutex;
    std::vector<std::string> seen;
    QObject::connect(&worker, &AddDevice::sendDisComplete, &worker,
                     [&](QVector<AddData> a, QVector<QString>) {
                         std::lock_guard<std::mutex> lock(mutex);
                         seen.push_back(a[0].printerName.toStdString());
                     },
                     Qt::DirectConnection);
    // Milliseconds slept after the report for record i, so entry i sets how late record i + 1
    // comes: record 1 at once, record 2 after 250, records 3 to 5 after 480, 500 and 520.
    const unsigned long delays[] = {0, 250, 480, 500, 520, 700};
    for (size_t i = 0; i < std::size(delays); ++i) {
        AddData r = record("Kovrel RX6147QN", 1, "192.0.2.10", static_cast<int>(i));
        r.printerName = QString::number(i);
        worker.submit(r);
        // Record i needs i + 1 reports in total, so record 2 waits for the third. The next record
        // is submitted only once this one is served.
        ASSERT_TRUE(kovrel_testing::waitForState("a report for record " + std::to_string(i), [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return seen.size() > i;
        }, 10000, 1));
        QThread::msleep(delays[i]);
    }
    // The lambda uses mutex and seen, which are destroyed before the worker, so the thread has to
    // end first.
    EXPECT_TRUE(kovrel_testing::waitForThreadEnd("the worker thread ended", worker, 30000));
    // Comparing the whole list also catches a record reported twice or out of turn.
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
}
