// Launcher parts offscreen: the stored device record, supported names, routing, the search and the chooser.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "Gui/CustomWidget/Combobox.h"
#include "Gui/DbusServer.h"
#include "Gui/Navigation.h"
#include "LogCapture.h"
#include "Util/AppPaths.h"
#include "Util/AppStarter.h"
#include "Util/DeviceSearch.h"
#include "Util/ScannerInfo.h"
#include "Util/SupportedModels.h"
#include "lld_api.h"
#include "fakeusb/FakeUsb.h"
#include "testing/ModalAnswerer.h"
#include "testing/QtWaits.h"
#include "testing/StubPrograms.h"
#include "ui_Navigation.h"

namespace {

// Builds a record field by field; vid and pid default to 0, the values a choice made by hand is
// sent with as well.
ScannerInfo device(const QString& name, const QString& addr, uint platform, uint connType, uint vid = 0, uint pid = 0)
{
    ScannerInfo info;
    info.m_name = name;
    info.m_addr = addr;
    info.m_platform = platform;
    info.m_connType = connType;
    info.m_VID = vid;
    info.m_PID = pid;
    return info;
}

// Returns the raw bytes that operator<< writes, for comparison with a byte array laid out by hand.
QByteArray streamed(const ScannerInfo& info)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << info;
    return bytes;
}

// Feeds arbitrary JSON to operator>>: the text is first streamed as a QByteArray, the same framing
// that streamed() produces, so malformed records can be read without going through a ScannerInfo.
ScannerInfo fromJson(const QByteArray& json)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << json;
    QDataStream in(bytes);
    ScannerInfo info;
    // A value that no test expects: if reading left the field alone, the 99 would show up instead
    // of passing for a default.
    info.m_connType = 99;
    in >> info;
    return info;
}

// Builds a driver record as a scripted find would report it. The struct is zeroed first, so fields
// not set below hold 0 and not leftover stack contents.
tagDevice record(const char* name, const char* addr, UINT8 platform, UINT8 connection, UINT16 vid = 0, UINT16 pid = 0)
{
    tagDevice d;
    std::memset(&d, 0, sizeof d);
    std::strncpy(d.name, name, sizeof d.name);
    std::strncpy(d.address, addr, sizeof d.address);
    d.platform = platform;
    d.connection = connection;
    d.vid = vid;
    d.pid = pid;
    return d;
}

// A scripted driver search: fixed records; find can be held until the test releases it.
struct ScriptedSearch {
    // Guards the fields below while a search is inside the driver. Tests fill in the devices, the
    // result and hold before they start a search, and after that go through release() and
    // findCount().
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<tagDevice> devices;
    // When true, find returns findResult whatever devices holds, which lets a test report 0 or a
    // negative result while records are still there.
    bool scriptedResult = false;  // false: find reports the number of devices
    int findResult = 0;
    // While true, find blocks inside the driver until release() is called, or until the wait runs
    // out.
    bool hold = false;
    int finds = 0;
    // Calls that are in find at this moment; mostInside keeps the highest value reached, so 2
    // there would prove that two searches overlapped.
    int inside = 0;
    int mostInside = 0;
    // The type argument of the find calls in order: 1 for a USB search, 2 for a network search.
    std::vector<int> flags;

    // Wraps this object as the two calls a search makes: find, which returns a count, and a second
    // one that copies the records out. Both capture this, so the object has to outlive any window
    // or search that holds the driver.
    DeviceSearchDriver driver()
    {
        return DeviceSearchDriver{
            [this](std::uint8_t, std::uint8_t type) {
                std::unique_lock<std::mutex> lock(mutex);
                // Counted before the wait, so a test can tell from findCount() that a held search
                // has reached the driver.
                ++finds;
                ++inside;
                mostInside = std::max(mostInside, inside);
                flags.push_back(type);
                // The wait is given the lock so that the mutex is free while find is held;
                // release() and findCount() need it during that time.
                kovrel_testing::waitOn("the search let go", cv, lock, [this] { return !hold; }, 20000);
                --inside;
                return scriptedResult ? findResult : static_cast<int>(devices.size());
            },
            [this](tagDevice* out, std::uint8_t count) {
                // Copies records until either the caller's room or the list runs out, and returns
                // how many were written: four devices with a count of 2 give 2.
                std::lock_guard<std::mutex> lock(mutex);
                int n = 0;
                for (; n < count && n < static_cast<int>(devices.size()); ++n)
                    out[n] = devices[static_cast<std::size_t>(n)];
                return n;
            }};
    }
    // Clears hold under the mutex, so a find that has just tested the condition cannot miss the
    // wake-up. hold stays false, and later searches run straight through.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        cv.notify_all();
    }
    // Takes the lock because a search may be changing the counter while the test polls it.
    int findCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return finds;
    }
};

// The order matters to the tests: "LQN" is part of both the second and the third name, and the
// earlier one has to win.
const QStringList kNames{"DX1020 series", "RV470LQN series", "RV480LQN series"};

}  // namespace

// Pins the stored format byte for byte, since settings already written must stay readable. The
// keys stand in alphabetical order and the numbers are decimal: 0x1234 appears as 4660 and 0x7D5C
// as 32092.
TEST(ScannerInfoStream, WritesIndentedJsonInOneByteArray)
{
    const QByteArray json =
        "{\n"
        "    \"m_PID\": 4660,\n"
        "    \"m_VID\": 32092,\n"
        "    \"m_addr\": \"usb:001:004\",\n"
        "    \"m_connType\": 1,\n"
        "    \"m_name\": \"RV470LQN series\",\n"
        "    \"m_platform\": 13\n"
        "}\n";
    QByteArray expected;
    // QDataStream puts a 32-bit length before a byte array, high byte first. The text here is 147
    // bytes long, so the prefix is 00 00 00 93 in hex.
    const quint32 size = static_cast<quint32>(json.size());
    expected.append(static_cast<char>(size >> 24)).append(static_cast<char>(size >> 16));
    expected.append(static_cast<char>(size >> 8)).append(static_cast<char>(size));
    expected.append(json);
    EXPECT_EQ(streamed(device("RV470LQN series", "usb:001:004", 13, 1, 0x7D5C, 0x1234)), expected);
}

// Reading does not fail on bad input: a missing key, a value of the wrong JSON type and text that
// is no JSON at all end up as 0 or an empty string.
TEST(ScannerInfoStream, ReadsMissingOrWrongKeysAsDefaults)
{
    const ScannerInfo noConn = fromJson(R"({"m_name":"A","m_addr":"192.0.2.10","m_platform":13,"m_PID":1,"m_VID":2})");
    EXPECT_EQ(noConn.m_name, "A");
    EXPECT_EQ(noConn.m_addr, "192.0.2.10");
    EXPECT_EQ(noConn.m_platform, 13U);
    EXPECT_EQ(noConn.m_PID, 1U);
    EXPECT_EQ(noConn.m_VID, 2U);
    EXPECT_EQ(noConn.m_connType, 0U);  // not the record's default 1

    // The types are swapped on purpose: a number where a string belongs gives "", and the string
    // "13" is not converted to the number 13 but gives 0. The valid m_connType beside them is
    // still read.
    const ScannerInfo wrong = fromJson(R"({"m_name":7,"m_platform":"13","m_connType":2})");
    EXPECT_EQ(wrong.m_name, "");
    EXPECT_EQ(wrong.m_platform, 0U);
    EXPECT_EQ(wrong.m_connType, 2U);

    // With nothing to parse, m_connType must still be overwritten, which the 99 preset in fromJson
    // makes visible.
    const ScannerInfo garbage = fromJson("not json");
    EXPECT_EQ(garbage.m_name, "");
    EXPECT_EQ(garbage.m_connType, 0U);
}

// Writes a list through one QSettings object and reads it back through another. The type name is
// part of the stored value, so renaming the type would leave saved lists unreadable.
TEST(ScannerInfoStream, ListSurvivesTheSettingsFileUnderItsTypeName)
{
    // Has to come before the first setValue: QSettings can save and load a custom type only once
    // its stream operators are registered.
    registerScannerInfo();
    const QVector<ScannerInfo> list{device("RV470LQN", "usb:001:004", 13, 1, 0x7D5C, 0x10),
                                    device("DX1020 series", "fe80::1", 1, 2)};
    const QString path = QString::fromStdString(std::string(std::getenv("HOME")) + "/list.conf");
    {
        // The inner scope destroys this object, which writes the file out before it is opened
        // below.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("Navigation/DeviceList", QVariant::fromValue(list));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("QVector<ScannerInfo>"));
    QSettings settings(path, QSettings::IniFormat);
    const QVector<ScannerInfo> back = settings.value("Navigation/DeviceList").value<QVector<ScannerInfo>>();
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0].m_name, "RV470LQN");
    EXPECT_EQ(back[0].m_VID, 0x7D5CU);
    EXPECT_EQ(back[1].m_addr, "fe80::1");
    EXPECT_EQ(back[1].m_connType, 2U);
}

// The supported name has to contain the given one, not the other way round: "RV470LQN" matches
// "RV470LQN series", while "RV470LQN series X" is longer than any entry and fails. On failure the
// name is left as it was.
TEST(SupportedModels, NameTestTable)
{
    struct Case {
        const char* name;
        bool supported;
        const char* shownAs;
    } cases[] = {
        {"RV470LQN series", true, "RV470LQN series"},
        {"RV470LQN", true, "RV470LQN series"},   // short name takes the full one
        {"LQN", true, "RV470LQN series"},        // the first containing name wins
        {"", false, ""},                         // no name is no model
        {"rv470lqn", false, "rv470lqn"},         // case counts
        {"RV999", false, "RV999"},
        {"RV470LQN series X", false, "RV470LQN series X"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, because applySupportedName rewrites its argument on a match.
        QString name = c.name;
        EXPECT_EQ(applySupportedName(kNames, name), c.supported) << c.name;
        EXPECT_EQ(name, QString(c.shownAs)) << c.name;
    }
}

// Flattens the families into one list in file order, giving each model the platform of its family.
// Of the five families, one is switched off, one has no "support" key, which counts as off, and
// one is empty, which leaves B1, B2 and C1. The key is spelled "mashines" in the data and must be
// matched as such.
TEST(SupportedModels, ReadsOnlySupportedFamiliesInOrder)
{
    const QByteArray json = R"([
        {"support": false, "platform": 1, "mashines": [{"name": "OFF1"}]},
        {"support": true, "platform": 13, "mashines": [{"name": "B1"}, {"name": "B2"}]},
        {"support": true, "platform": 14, "mashines": []},
        {"platform": 15, "mashines": [{"name": "NOFLAG"}]},
        {"support": true, "platform": 11, "mashines": [{"name": "C1"}]}
    ])";
    QVector<SupportedModel> models;
    QString error;
    ASSERT_TRUE(readSupportedModels(json, &models, &error));
    ASSERT_EQ(models.size(), 3);
    EXPECT_EQ(models[0].name, "B1");
    EXPECT_EQ(models[0].platform, 13);
    EXPECT_EQ(models[1].name, "B2");
    EXPECT_EQ(models[2].name, "C1");
    EXPECT_EQ(models[2].platform, 11);

    // Text cut off in the middle of a value makes the call return false and fill in the error.
    EXPECT_FALSE(readSupportedModels("[{\"support\": tru", &models, &error));
    EXPECT_FALSE(error.isEmpty());
}

// The lookup of another instance logs each line of pgrep and of ps, in the words of each program:
// the launcher's "line: %s" and "text: %s", the scanner application's bare lines under "src/main".
TEST(InstanceLookup, EachProgramLogsTheLinesInItsOwnWords)
{
    struct Case {
        const char* program;
        const InstanceLookupLog* log;
        const char* source;
        // The message expected for the line pgrep prints; psRecord is its counterpart for ps,
        // where %1 stands for the user id and the two leading spaces of the output are kept.
        const char* pgrepRecord;
        const char* psRecord;
    };
    const Case cases[] = {
        {KOVREL_NAVI_PROCESS_NAME, &kNaviLookupLog, "main", "line: 4242", "text:   %1"},
        {"kovrel_scan", &kScanLookupLog, "src/main", "4242", "  %1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // The stubs answer in place of the real tools: pgrep reports process 4242, and ps prints
        // $FAKE_UID after two spaces, which the last check expects to be the user id of this test.
        // They are set up anew for each program, so calls() holds one lookup.
        kovrel_testing::StubPrograms tools;
        tools.add(kovrel::Program::Pgrep, "echo 4242\n");
        tools.add(kovrel::Program::Ps, "echo \"  $FAKE_UID\"\n");
        // Started before the lookup and renewed for each case, so that a line logged for the first
        // program cannot satisfy the second.
        LogCapture capture;
        EXPECT_EQ(GetPerPID(c.program, *c.log), 4242);
        EXPECT_NE(tools.calls().find(std::string("pgrep -x ") + c.program), std::string::npos) << tools.calls();
        const QString text = QString::fromStdString(capture.text());
        // Builds the pattern for one whole log record. The source line number is left open, so
        // moving code does not break the test. Source and message are escaped to be taken
        // literally, and the separator before and newline after the message pin it at both ends: a
        // bare "4242" does not match "line: 4242".
        const auto record = [&c](const char* function, const QString& message) {
            return QRegularExpression(QStringLiteral("\\| %1 \\| func:%2 \\| line:\\[\\d+\\] \\| %3\n")
                                          .arg(QRegularExpression::escape(c.source), function,
                                               QRegularExpression::escape(message)));
        };
        EXPECT_TRUE(text.contains(record("GetPerPID", c.pgrepRecord))) << text.toStdString();
        EXPECT_TRUE(text.contains(record("GetUidByPid", QString(c.psRecord).arg(getuid())))) << text.toStdString();
    }
}

// Covers the values on both sides of each change of route. 256 is there to catch a cut to eight
// bits: it would turn into 0, which goes to the older application, instead of matching nothing.
TEST(DbusServerRouting, PlatformTable)
{
    for (uint p : {11U, 13U, 14U})
        EXPECT_EQ(scanAppRoute(p), ScanAppRoute::NewApp) << p;
    for (uint p : {0U, 1U, 5U, 10U, 12U, 15U, 18U, 252U, 253U})
        EXPECT_EQ(scanAppRoute(p), ScanAppRoute::OldApp) << p;
    for (uint p : {16U, 17U, 19U, 20U, 100U, 251U, 254U, 255U, 256U, 0xFFFFFFFFU})
        EXPECT_EQ(scanAppRoute(p), ScanAppRoute::None) << p;
}

// The newer application is sent the full USB address, while the older one gets plain "USB" in its
// place; a network address goes through unchanged. A platform without a route sends neither
// signal.
TEST(DbusServerRouting, SignalsCarryTheDevice)
{
    DbusServer server;
    QSignalSpy newApp(&server, &DbusServer::showNewScanApp);
    QSignalSpy oldApp(&server, &DbusServer::showOldScanApp);
    QSignalSpy show(&server, &DbusServer::showNavigationSign);

    struct Case {
        uint platform;
        const char* addr;
        int newCount;
        int oldCount;
        const char* sentAddr;
    } cases[] = {
        {13, "usb:001:004", 1, 0, "usb:001:004"},
        {12, "usb:001:004", 0, 1, "USB"},
        {12, "USB", 0, 1, "USB"},
        {12, "192.0.2.20", 0, 1, "192.0.2.20"},
        {16, "usb:001:004", 0, 0, ""},
        {255, "192.0.2.20", 0, 0, ""},
    };
    for (const Case& c : cases) {
        // The spies are shared by all rows, so they are emptied to make the counts belong to this
        // call alone.
        newApp.clear();
        oldApp.clear();
        // The arguments come out of the signal in the same order: connection type, platform, name,
        // address, vendor id, product id. 7 and 8 differ so that swapped ids would be noticed.
        server.execScanApp(1, c.platform, "M", c.addr, 7, 8);
        ASSERT_EQ(newApp.count(), c.newCount) << c.platform << c.addr;
        ASSERT_EQ(oldApp.count(), c.oldCount) << c.platform << c.addr;
        // For a row that sends nothing this picks oldApp, which is empty, so the argument checks
        // are skipped.
        QSignalSpy& sent = c.newCount ? newApp : oldApp;
        if (sent.count() == 1) {
            EXPECT_EQ(sent[0][0].toUInt(), 1U);
            EXPECT_EQ(sent[0][1].toUInt(), c.platform);
            EXPECT_EQ(sent[0][2].toString(), "M");
            EXPECT_EQ(sent[0][3].toString(), c.sentAddr);
            EXPECT_EQ(sent[0][4].toUInt(), 7U);
            EXPECT_EQ(sent[0][5].toUInt(), 8U);
        }
    }
    // Called without an argument, the slot has to signal true.
    server.showNavigationSlot();
    server.showNavigationSlot(false);
    ASSERT_EQ(show.count(), 2);
    EXPECT_TRUE(show[0][0].toBool());
    EXPECT_FALSE(show[1][0].toBool());
    // A format directive in the text is logged as text.
    server.printMsg("%s%s%s%n");
}

// searchDevices filters by supported name but does not rewrite it: the first record stays
// "RV470LQN" although it matches "RV470LQN series". The unknown name and the empty one are
// dropped, leaving two of four.
TEST(DeviceSearchDriverCalls, KeepsSupportedDevicesWithTheirReportedNames)
{
    ScriptedSearch search;
    search.devices = {record("RV470LQN", "usb:001:004", 13, 1, 0x7D5C, 0x10), record("UNKNOWN 1", "usb:001:005", 13, 1),
                      record("", "usb:001:006", 13, 1), record("DX1020 series", "192.0.2.10", 1, 2)};
    const QVector<ScannerInfo> found = searchDevices(1, kNames, search.driver());
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].m_name, "RV470LQN");
    EXPECT_EQ(found[0].m_addr, "usb:001:004");
    EXPECT_EQ(found[0].m_VID, 0x7D5CU);
    EXPECT_EQ(found[0].m_PID, 0x10U);
    EXPECT_EQ(found[0].m_connType, 1U);
    EXPECT_EQ(found[1].m_addr, "192.0.2.10");
    EXPECT_EQ(found[1].m_platform, 1U);
    EXPECT_EQ(search.flags.at(0), 1);

    // A find result of 0 or below ends the search with an empty list, even though the four records
    // are still there to be fetched.
    for (int result : {0, -3}) {
        search.scriptedResult = true;
        search.findResult = result;
        EXPECT_TRUE(searchDevices(2, kNames, search.driver()).isEmpty()) << result;
    }
}

// The chooser window against a scripted search, with the settings emptied first.
class NavigationWindow : public ::testing::Test {
protected:
    // The settings outlive a single window, so they are emptied before each test; sync() brings
    // the file into line with the cleared state.
    void SetUp() override
    {
        g_Settings->clear();
        g_Settings->sync();
    }
    // Makes a shown window that searches through the scripted driver. Calling it again after the
    // first window is gone imitates a restart, as the settings are kept.
    std::unique_ptr<Navigation> makeWindow()
    {
        auto window = std::make_unique<Navigation>(nullptr, search.driver());
        window->show();
        return window;
    }
    // Finds a model by selecting the entries one after another. It stops with -1 when the box does
    // not take the index, which means the end is passed. On success the entry stays selected, and
    // the callers rely on that.
    static int modelIndex(Navigation& window, const QString& name)
    {
        for (int i = 0;; ++i) {
            window.form()->devNameBox->setCurrentIndex(i);
            if (window.form()->devNameBox->currentIndex() != i)
                return -1;
            if (window.form()->devNameBox->currentText() == name)
                return i;
        }
    }
    // A fixture member outlives the windows made inside a test body, as the driver's captured
    // pointer requires.
    ScriptedSearch search;
};

// With nothing stored, the window opens in automatic mode for USB, with an empty list, the manual
// part disabled, IPv4 chosen and the first supported model selected.
TEST_F(NavigationWindow, FirstStartDefaults)
{
    auto window = makeWindow();
    Ui_Navigation* ui = window->form();
    EXPECT_TRUE(ui->autoSearchBtn->isChecked());
    EXPECT_TRUE(ui->autoWidget->isEnabled());
    EXPECT_FALSE(ui->manualWidget->isEnabled());
    EXPECT_EQ(ui->searchTypeBox->currentIndex(), 0);
    EXPECT_EQ(ui->searchTypeBox->currentText(), "USB搜索");
    EXPECT_EQ(ui->devListWidget->count(), 0);
    EXPECT_FALSE(ui->clearBtn->isEnabled());
    EXPECT_TRUE(ui->ipv4Rbtn->isChecked());
    EXPECT_TRUE(ui->loadingLabel->isHidden());
    EXPECT_TRUE(window->supportNames().contains("RV470LQN series"));
    EXPECT_EQ(ui->devNameBox->currentText(), window->supportNames().first());
}

TEST_F(NavigationWindow, LoopbackAddressIsRefusedAndNothingSent)
{
    auto window = makeWindow();
    QSignalSpy newApp(window->dbusServer(), &DbusServer::showNewScanApp);
    QSignalSpy oldApp(window->dbusServer(), &DbusServer::showOldScanApp);
    window->form()->manualSearchBtn->click();
    window->form()->ipEdit->setText("127.0.0.1");
    // The launcher's window is application-modal itself: it stays, the message box is answered.
    kovrel_testing::ModalAnswerer answerer;
    answerer.standing(window.get()).thenDone(0, "MessageBox");
    window->onConfirmClicked();
    // Nothing pending means that the message box did appear and used up its planned answer.
    EXPECT_EQ(answerer.pending(), 0);
    ASSERT_EQ(answerer.answeredTexts().size(), 1);
    EXPECT_TRUE(answerer.answeredTexts().at(0).contains("IPV4地址第一组不可以为127"));
    EXPECT_EQ(newApp.count() + oldApp.count(), 0);
    // A refused address must not become the stored choice either, or the next start would bring it
    // back.
    EXPECT_FALSE(g_Settings->contains(KOVREL_NAVI_CURRDEV_KEY));
    EXPECT_TRUE(window->isVisible());
}

// A model chosen by hand goes out as connection type 2 with both ids 0, since no search supplied
// them. The first window is destroyed before the second is made, so what the second shows can only
// come from the settings.
TEST_F(NavigationWindow, ManualIpv6ChoiceIsSentAndComesBack)
{
    // Declared outside the scope so that the second window can be compared with the position
    // chosen in the first.
    int index = -1;
    {
        auto window = makeWindow();
        QSignalSpy newApp(window->dbusServer(), &DbusServer::showNewScanApp);
        window->form()->manualSearchBtn->click();
        index = modelIndex(*window, "RV480LQN series");
        ASSERT_GE(index, 0);
        window->form()->ipv6Rbtn->setChecked(true);
        window->form()->ipEdit->setText("fe80::1");
        window->onConfirmClicked();
        ASSERT_EQ(newApp.count(), 1);
        EXPECT_EQ(newApp[0][0].toUInt(), 2U);
        EXPECT_EQ(newApp[0][1].toUInt(), 13U);
        EXPECT_EQ(newApp[0][2].toString(), "RV480LQN series");
        EXPECT_EQ(newApp[0][3].toString(), "fe80::1");
        EXPECT_EQ(newApp[0][4].toUInt(), 0U);
        EXPECT_EQ(newApp[0][5].toUInt(), 0U);
        EXPECT_FALSE(window->isVisible());
    }
    auto again = makeWindow();
    Ui_Navigation* ui = again->form();
    EXPECT_TRUE(ui->manualSearchBtn->isChecked());
    EXPECT_TRUE(ui->manualWidget->isEnabled());
    EXPECT_TRUE(ui->ipv6Rbtn->isChecked());
    EXPECT_EQ(ui->ipEdit->text(), "fe80::1");
    EXPECT_EQ(ui->devNameBox->currentIndex(), index);
    // The IPv6 validator is in place: an IPv4 text is not acceptable input.
    QString text = "192.0.2.10";
    int pos = 0;
    ASSERT_NE(ui->ipEdit->validator(), nullptr);
    EXPECT_NE(ui->ipEdit->validator()->validate(text, pos), QValidator::Acceptable);
}

// Three records are reported and one is listed. The same device carries two names: the signal
// sends the full "RV470LQN series", while the stored list keeps the short one.
TEST_F(NavigationWindow, AutomaticConfirmSendsTheSupportedName)
{
    search.devices = {record("RV470LQN", "usb:001:004", 13, 1, 0x7D5C, 0x10), record("NOPE", "usb:001:005", 13, 1),
                      record("", "usb:001:006", 13, 1)};
    auto window = makeWindow();
    QSignalSpy newApp(window->dbusServer(), &DbusServer::showNewScanApp);
    window->onRefreshBtnClicked();
    // The search ends while events are being processed, so the list may be examined only after
    // isSearching() turns false.
    ASSERT_TRUE(kovrel_testing::waitForQtState("the search ended", [&] { return !window->isSearching(); }, 10000));
    ASSERT_EQ(window->form()->devListWidget->count(), 1);
    EXPECT_TRUE(window->form()->clearBtn->isEnabled());
    window->onConfirmClicked();
    ASSERT_EQ(newApp.count(), 1);
    EXPECT_EQ(newApp[0][0].toUInt(), 1U);
    EXPECT_EQ(newApp[0][2].toString(), "RV470LQN series");
    EXPECT_EQ(newApp[0][3].toString(), "usb:001:004");
    EXPECT_EQ(newApp[0][4].toUInt(), 0x7D5CU);
    EXPECT_EQ(newApp[0][5].toUInt(), 0x10U);
    // The stored list keeps the names as the driver reported them.
    const QVector<ScannerInfo> stored = g_Settings->value(KOVREL_NAVI_DEVLIST_KEY).value<QVector<ScannerInfo>>();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].m_name, "RV470LQN");

    // After a restart the row is back and selected.
    window.reset();
    auto again = makeWindow();
    EXPECT_EQ(again->form()->devListWidget->count(), 1);
    EXPECT_EQ(again->form()->devListWidget->currentRow(), 0);
    EXPECT_TRUE(again->form()->autoSearchBtn->isChecked());
}

TEST_F(NavigationWindow, NothingChosenInAutomaticModeShowsAMessage)
{
    auto window = makeWindow();
    QSignalSpy newApp(window->dbusServer(), &DbusServer::showNewScanApp);
    // The launcher's window is application-modal itself: it stays, the message box is answered.
    kovrel_testing::ModalAnswerer answerer;
    answerer.standing(window.get()).thenDone(0, "MessageBox");
    window->onConfirmClicked();
    ASSERT_EQ(answerer.answeredTexts().size(), 1);
    EXPECT_TRUE(answerer.answeredTexts().at(0).contains("请先选择扫描仪"));
    EXPECT_EQ(newApp.count(), 0);
}

// A model of the older scanner application, which is not installed: the message names the model,
// nothing is sent or stored, the window stays. A model of kovrel_scan (installed) goes through.
TEST_F(NavigationWindow, ModelWhoseApplicationIsNotInstalledIsRefusedWithAMessage)
{
    // Puts something into the emptied settings file, so that the comparison after the refusal has
    // content to work on.
    g_Settings->setValue(KOVREL_NAVI_DEVLIST_KEY, QVariant::fromValue(QVector<ScannerInfo>{}));
    g_Settings->sync();
    const QByteArray settingsBefore = [] {
        QFile file(g_Settings->fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    struct Case {
        const char* model;  // chosen by hand at 192.0.2.20
        bool refused;
    };
    // The refused case has to run first: the accepted one stores the current device, and the
    // settings are emptied once for the whole test, so the file comparison and the check for the
    // missing key would fail after it.
    const Case cases[] = {
        {nullptr, true},  // the first (default) entry of the list, of the older application
        {"RV470LQN series", false},
    };
    for (const Case& c : cases) {
        auto window = makeWindow();
        QSignalSpy newApp(window->dbusServer(), &DbusServer::showNewScanApp);
        QSignalSpy oldApp(window->dbusServer(), &DbusServer::showOldScanApp);
        window->form()->manualSearchBtn->click();
        if (c.model != nullptr)
            ASSERT_GE(modelIndex(*window, c.model), 0);
        else
            window->form()->devNameBox->setCurrentIndex(0);
        // Read back from the box, because the default entry has no name in the table and the
        // message is expected to contain the one shown.
        const QString model = window->form()->devNameBox->currentText();
        SCOPED_TRACE(model.toStdString());
        if (c.model == nullptr) {
            // The box keeps the platform as the data of its entry. This makes sure that the
            // default entry really belongs to the older application, without which the refusal
            // would prove nothing.
            ASSERT_EQ(scanAppRoute(window->form()->devNameBox->currentData().toUInt()), ScanAppRoute::OldApp);
        }
        window->form()->ipEdit->setText("192.0.2.20");
        kovrel_testing::ModalAnswerer answerer;
        answerer.standing(window.get());
        if (c.refused)
            answerer.thenDone(0, "MessageBox");
        window->onConfirmClicked();
        if (c.refused) {
            ASSERT_EQ(answerer.answeredTexts().size(), 1);
            EXPECT_TRUE(answerer.answeredTexts().at(0).contains(model + " 的扫描程序未安装，无法使用该扫描仪"))
                << answerer.answeredTexts().at(0).toStdString();
            EXPECT_EQ(newApp.count() + oldApp.count(), 0);
            EXPECT_TRUE(window->isVisible());
            // Flushes pending changes to disk first, so a value stored by mistake would show in
            // the file.
            g_Settings->sync();
            QFile file(g_Settings->fileName());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), settingsBefore);
            EXPECT_FALSE(g_Settings->contains(KOVREL_NAVI_CURRDEV_KEY));
        } else {
            EXPECT_EQ(answerer.answeredTexts().size(), 0);
            EXPECT_EQ(newApp.count(), 1);
            EXPECT_FALSE(window->isVisible());
            EXPECT_TRUE(g_Settings->contains(KOVREL_NAVI_CURRDEV_KEY));
        }
    }
}

// Holds the first search inside the driver, asks for two more, then lets go and runs another. The
// driver must see two finds in total and never two at once.
TEST_F(NavigationWindow, OneSearchInTheDriverAtATime)
{
    search.devices = {record("RV470LQN series", "usb:001:004", 13, 1)};
    search.hold = true;
    auto window = makeWindow();
    window->form()->refreshBtn->click();
    // The click may return before the driver is reached, so the count is polled, not read at once.
    ASSERT_TRUE(kovrel_testing::waitForQtState("the search begun", [&] { return search.findCount() >= 1; }, 10000));
    EXPECT_EQ(search.findCount(), 1);
    // A USB search leaves the form usable; a second refresh is refused while the first runs.
    EXPECT_TRUE(window->form()->autoFrame->isEnabled());
    EXPECT_TRUE(window->form()->loadingLabel->isHidden());
    window->form()->refreshBtn->click();
    window->onRefreshBtnClicked();
    // Gives a wrongly queued second search the chance to start before the count is checked.
    kovrel_testing::deliverPendingEvents();
    EXPECT_EQ(search.findCount(), 1);
    search.release();
    ASSERT_TRUE(kovrel_testing::waitForQtState("the search ended", [&] { return !window->isSearching(); }, 10000));
    EXPECT_EQ(window->form()->devListWidget->count(), 1);
    window->onRefreshBtnClicked();
    ASSERT_TRUE(kovrel_testing::waitForQtState("the search ended", [&] { return !window->isSearching(); }, 10000));
    EXPECT_EQ(search.findCount(), 2);
    EXPECT_EQ(search.mostInside, 1);
}

// Index 1 of the search type box reaches the driver as type 2. The form must be disabled as soon
// as the refresh call returns, so those checks come before any events are processed.
TEST_F(NavigationWindow, NetworkSearchDisablesTheFormUntilItsListArrives)
{
    search.devices = {record("DX1020 series", "192.0.2.10", 1, 2)};
    search.hold = true;
    auto window = makeWindow();
    window->form()->searchTypeBox->setCurrentIndex(1);
    window->onRefreshBtnClicked();
    EXPECT_FALSE(window->form()->autoFrame->isEnabled());
    EXPECT_FALSE(window->form()->loadingLabel->isHidden());
    EXPECT_EQ(window->form()->loadingLabel->text(), "搜索中，请稍候...");
    ASSERT_TRUE(kovrel_testing::waitForQtState("the search begun", [&] { return search.findCount() >= 1; }, 10000));
    EXPECT_EQ(search.findCount(), 1);
    EXPECT_EQ(search.flags.at(0), 2);
    search.release();
    // The form comes back and the list arrives through two queued signals: wait for the second.
    ASSERT_TRUE(kovrel_testing::waitForQtState("the search ended", [&] { return !window->isSearching(); }, 10000));
    EXPECT_TRUE(window->form()->autoFrame->isEnabled());
    EXPECT_TRUE(window->form()->loadingLabel->isHidden());
    EXPECT_EQ(window->form()->devListWidget->count(), 1);
}

// Nothing is stored, so cancelling goes back to the first-start state: automatic mode and an empty
// address. The window hides without saving what was typed.
TEST_F(NavigationWindow, CancelRestoresTheStoredChoice)
{
    auto window = makeWindow();
    window->form()->manualSearchBtn->click();
    window->form()->ipEdit->setText("192.0.2.10");
    window->onCancelClicked();
    EXPECT_TRUE(window->form()->autoSearchBtn->isChecked());
    EXPECT_EQ(window->form()->ipEdit->text(), "");
    EXPECT_FALSE(window->isVisible());
}

TEST_F(NavigationWindow, DraggingTheTitleBarMovesTheWindow)
{
    auto window = makeWindow();
    QWidget* titleBar = window->findChild<QLabel*>("titleLabel")->parentWidget();
    ASSERT_NE(titleBar, nullptr);
    // Sends the event straight to the widget, without a real pointer. The local position is fixed
    // at (5, 5), so a drag can be followed through the global position alone. A release reports no
    // button as held, other events the left one.
    const auto mouse = [](QWidget* to, QEvent::Type type, QPoint global) {
        QMouseEvent event(type, QPointF(5, 5), QPointF(global), QPointF(global), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(to, &event);
    };
    window->move(200, 200);
    const QPoint start = window->pos();
    mouse(titleBar, QEvent::MouseButtonPress, {300, 300});
    mouse(titleBar, QEvent::MouseMove, {330, 350});
    mouse(titleBar, QEvent::MouseMove, {340, 360});
    mouse(titleBar, QEvent::MouseButtonRelease, {340, 360});
    // The shift is the last position minus the pressed one: (340, 360) - (300, 300) = (40, 60).
    // Adding up both moves from the press would give (70, 110) instead.
    EXPECT_EQ(window->pos(), start + QPoint(40, 60));

    // A press elsewhere, then a move over the title bar without its button, moves nothing.
    const QPoint after = window->pos();
    mouse(window->form()->autoFrame, QEvent::MouseButtonPress, {100, 100});
    // The event reports the left button as held, so the button state alone must not start a drag;
    // the press has to have landed on the title bar.
    mouse(titleBar, QEvent::MouseMove, {150, 150});
    EXPECT_EQ(window->pos(), after);
}

// Runs the whole path from the USB bus to the list row. Bus 1 and device 4 become "usb:001:004",
// and the name, platform and connection type are filled in by the search.
TEST_F(NavigationWindow, UsbSearchThroughTheDriverListsSupportedDevices)
{
    // Declared before the window, so the simulated bus is still there when the window is
    // destroyed.
    kovrel_testing::FakeUsb fake;
    fake.addDevice(0x7D5C, 0x0D01, 1, 4).interfaces.push_back(kovrel_testing::scannerInterface());  // RV470LQN
    fake.addDevice(0x1234, 0x5678, 1, 6);  // not a scanner of ours
    auto window = std::make_unique<Navigation>(nullptr);  // the driver's own search
    window->show();
    window->onRefreshBtnClicked();
    ASSERT_TRUE(kovrel_testing::waitForQtState("the search ended", [&] { return !window->isSearching(); }, 20000));
    ASSERT_EQ(window->form()->devListWidget->count(), 1);
    const ScannerInfo row =
        window->form()->devListWidget->item(0)->data(Qt::UserRole).value<ScannerInfo>();
    EXPECT_EQ(row.m_name, "RV470LQN series");
    EXPECT_EQ(row.m_addr, "usb:001:004");
    EXPECT_EQ(row.m_platform, 13U);
    EXPECT_EQ(row.m_VID, 0x7D5CU);
    EXPECT_EQ(row.m_PID, 0x0D01U);
    EXPECT_EQ(row.m_connType, 1U);
}
