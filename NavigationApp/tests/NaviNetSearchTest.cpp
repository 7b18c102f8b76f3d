// The launcher's network search through the real driver: devices answer its SLP and DNS-SD probes
// from peer namespaces linked to the program's own network namespace, and the list shows them.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Gui/DevItemWidget.h"
#include "Gui/Navigation.h"
#include "netns/NetNamespace.h"
#include "slpresponder/SlpResponder.h"
#include "testing/QtWaits.h"
#include "testing/TestEnv.h"
#include "ui_Navigation.h"

extern bool g_naviPrivateNetwork;
extern std::string g_naviNoNetwork;

namespace {

using Bytes = kovrel_testing::SlpResponder::Bytes;

Bytes bytes(std::initializer_list<unsigned char> head, const std::string& text)
{
    Bytes out(head);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// An SLP attribute reply whose device id names the model.
Bytes slpReply(const std::string& model)
{
    return bytes({0x02, 0x07, 0, 0, 40, 0, 0, 0, 0, 0, 0x31, 0xCC, 0, 2},
                 "en(1284DeviceID=MFG:Kovrel;MDL:" + model + ";CMD:SCAN;)");
}

// A DNS-SD answer whose text record names the model.
Bytes dnsSdReply(const std::string& model)
{
    const std::string record = "1284STRID 1 \"" + model + "\"";
    Bytes out = bytes({0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0}, std::string(1, static_cast<char>(record.size())));
    out.insert(out.end(), record.begin(), record.end());
    return out;
}

// The responders one peer runs: SLP and DNS-SD answers, each from its own address.
struct PeerResponders {
    std::string interface6;  // SLP also answers ff02::116 there ("": IPv4 only)
    std::string slpFrom;
    Bytes slp;
    std::string dnsFrom;  // "": no DNS-SD responder
    Bytes dns;
};

int runResponders(kovrel_testing::PeerNamespace& peer, const PeerResponders& r)
{
    kovrel_testing::SlpResponder slp;
    kovrel_testing::SlpResponder::Options slpOptions;
    slpOptions.answerFrom4 = r.slpFrom;
    slpOptions.interface6 = r.interface6;
    slpOptions.replies = {r.slp};
    kovrel_testing::SlpResponder dns;
    kovrel_testing::SlpResponder::Options dnsOptions;
    dnsOptions.port = 5353;
    dnsOptions.answerFrom4 = r.dnsFrom;
    dnsOptions.replies = {r.dns};
    std::string why;
    bool answering = slp.start(slpOptions, &why);
    if (answering && !r.dnsFrom.empty())
        answering = dns.start(dnsOptions, &why);
    peer.ready();
    while (!kovrel_testing::PeerNamespace::stopRequested())
        usleep(20000);
    slp.stop();
    dns.stop();
    return answering ? 0 : 3;
}

// Starts a peer on its own veth pair, serving the responders.
void startPeer(kovrel_testing::PeerNamespace& peer, const kovrel_testing::PeerNamespace::Link& link,
               const PeerResponders& responders)
{
    std::string why;
    ASSERT_TRUE(peer.start(
        link, [responders](kovrel_testing::PeerNamespace& p) { return runResponders(p, responders); }, &why))
        << why;
}

// One shown row: the radio button's name and the address label.
struct Row {
    std::string name;
    std::string address;
    unsigned platform;
    bool operator<(const Row& o) const { return address < o.address; }
};

std::vector<Row> shownRows(Navigation& window)
{
    std::vector<Row> rows;
    QListWidget* list = window.form()->devListWidget;
    for (int i = 0; i < list->count(); ++i) {
        auto* widget = qobject_cast<DevItemWidget*>(list->itemWidget(list->item(i)));
        if (widget == nullptr)
            continue;
        const ScannerInfo info = list->item(i)->data(Qt::UserRole).value<ScannerInfo>();
        rows.push_back({widget->m_radioBtn->text().toStdString(), widget->m_addrLabel->text().toStdString(),
                        info.m_platform});
        EXPECT_EQ(info.m_connType, 2U) << rows.back().address;
        EXPECT_EQ(info.m_name.toStdString(), rows.back().name);
        EXPECT_EQ(info.m_addr.toStdString(), rows.back().address);
    }
    return rows;
}

TEST(NetworkSearch, ListsTheSupportedDevicesThatAnswer)
{
    if (!g_naviPrivateNetwork)
        GTEST_SKIP() << "no private network namespace: " << g_naviNoNetwork;

    // First link: a platform-13 device over SLP (IPv4 and IPv6) and one reporting a short name
    // over DNS-SD; second link: a device the driver knows but the launcher does not offer.
    kovrel_testing::PeerNamespace first;
    startPeer(first, {"vethn0", "vethn1", {"10.77.0.1/24"}, {"10.77.0.2/24", "10.77.0.3/24", "10.77.0.4/24"}},
              {"vethn1", "10.77.0.3", slpReply("RV470LQN series"), "10.77.0.4", dnsSdReply("DX2100")});
    kovrel_testing::PeerNamespace second;
    startPeer(second, {"vethm0", "vethm1", {"10.78.0.1/24"}, {"10.78.0.2/24"}},
              {"", "10.78.0.2", slpReply("MV5010 series"), "", {}});
    if (HasFatalFailure())
        return;

    Navigation window;  // the driver's own search
    window.show();
    window.form()->searchTypeBox->setCurrentIndex(1);
    window.form()->refreshBtn->click();
    EXPECT_FALSE(window.form()->autoFrame->isEnabled());
    EXPECT_EQ(window.form()->loadingLabel->text(), "搜索中，请稍候...");
    ASSERT_TRUE(kovrel_testing::waitForQtState("the search ended", [&] { return !window.isSearching(); }, 60000));
    EXPECT_TRUE(window.form()->autoFrame->isEnabled());
    EXPECT_TRUE(window.form()->loadingLabel->isHidden());
    EXPECT_EQ(first.stop(), 0) << "the first peer's responders came up";
    EXPECT_EQ(second.stop(), 0) << "the second peer's responders came up";

    std::vector<Row> rows = shownRows(window);
    std::sort(rows.begin(), rows.end());
    ASSERT_EQ(rows.size(), 3U);
    // The short name is listed under its supported "series" name.
    EXPECT_EQ(rows[0].address, "10.77.0.3");
    EXPECT_EQ(rows[0].name, "RV470LQN series");
    EXPECT_EQ(rows[0].platform, 13U);
    EXPECT_EQ(rows[1].address, "10.77.0.4");
    EXPECT_EQ(rows[1].name, "DX2100 series");
    EXPECT_EQ(rows[1].platform, 2U);
    EXPECT_EQ(rows[2].address.rfind("fe80::", 0), 0U) << rows[2].address;
    EXPECT_NE(rows[2].address.find("%vethn0"), std::string::npos) << rows[2].address;
    EXPECT_EQ(rows[2].name, "RV470LQN series");
    EXPECT_EQ(window.form()->devListWidget->currentRow(), 0);
    EXPECT_TRUE(window.form()->clearBtn->isEnabled());

    const std::string shots = kovrel_testing::binaryDir() + "/screenshots";
    mkdir(shots.c_str(), 0755);
    mkdir((shots + "/navi").c_str(), 0755);
    EXPECT_TRUE(window.grab().save(QString::fromStdString(shots + "/navi/network_search.png")));
}

}  // namespace
