// The creation record cut into its fields, unique queue names, and the per-source rules that turn a chosen printer into a record.
#include <gtest/gtest.h>

#include <QString>
#include <QVector>

#include "DiscoveryTestSupport.h"
#include "QueueTestEnv.h"
#include "queuecreation.h"
#include "queuerecord.h"
#include "testing/CupsdFixture.h"

using discovery_testing::LogCapture;
using namespace queue_testing;

// Checks the way from a found printer to the record its queue is created from. The first test cuts
// record texts into fields and swaps the name in them; the others check how determinePrinterName
// picks a free name and how spliceAddData turns an ItemData into an AddData, by rules that depend
// on the item's source. Names are made unique against the queues that exist, so the QueueNames
// tests add real queues to the scheduler behind cupsd() and remove them afterwards.
TEST(QueueRecord, FieldsCutAtTheirMarkers)
{
    struct Case {
        const char* record;
        bool hasName;
        const char* name;
        bool whole;
        const char* desc;
        const char* uri;
        const char* ppd;
    };
    const Case cases[] = {
        {"lpadmin -p 'Q' -D 'Kovrel RX5120' -E -v 'socket://1.2.3.4:9100' -P '/p/a b.ppd' -o printer-is-shared=false",
         true, "Q", true, "Kovrel RX5120", "socket://1.2.3.4:9100", "/p/a b.ppd"},
        {"lpadmin -p 'it's' -D 'd' -E -v 'u' -P 'p' -o printer-is-shared=false", true, "it's", true, "d", "u", "p"},
        {"lpadmin -p '' -D '' -E -v '' -P '' -o printer-is-shared=false", true, "", true, "", "", ""},
        {"lpadmin -p 'Q' -D 'd' -E -v 'u'", true, "Q", false, "", "", ""},
        {"lpadmin -p 'Q' -E -v 'u' -D 'late'", true, "Q' -E -v 'u", false, "", "", ""},
        {"' -D 'x' lpadmin -p 'Q'", false, "", false, "", "", ""},
        {"", false, "", false, "", "", ""},
    };
    for (const Case& c : cases) {
        QString name;
        EXPECT_EQ(queueRecordName(c.record, &name), c.hasName) << c.record;
        if (c.hasName) {
            EXPECT_EQ(name, QString::fromUtf8(c.name)) << c.record;
        }
        QueueRecordFields f;
        EXPECT_EQ(parseQueueRecord(c.record, &f), c.whole) << c.record;
        if (c.whole) {
            EXPECT_EQ(f.name, QString::fromUtf8(c.name));
            EXPECT_EQ(f.description, QString::fromUtf8(c.desc));
            EXPECT_EQ(f.uri, QString::fromUtf8(c.uri));
            EXPECT_EQ(f.ppd, QString::fromUtf8(c.ppd));
        }
    }
    EXPECT_EQ(replaceQueueRecordName("lpadmin -p 'a' -D 'a' -E -v 'u' -P 'p' -o printer-is-shared=false", "bb"),
              "lpadmin -p 'bb' -D 'a' -E -v 'u' -P 'p' -o printer-is-shared=false");
    EXPECT_EQ(replaceQueueRecordName("no record", "bb"), "no record");
}

class QueueNames : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A queue left behind would shift the numbers the next test expects, for example turn a
        // free "Dup" into a taken one.
        for (const char* name : {"Dup", "Dup-1", "low", "Kovrel-RX6147QN", "Kovrel-RX6152QN-series"})
            removeQueue(name);
    }
    kovrel_testing::SocketPrinter m_printer;
};

TEST_F(QueueNames, FirstFreeNumberAndNoCase)
{
    // A free name comes back without a suffix.
    EXPECT_EQ(determinePrinterName("Dup"), "Dup");
    ASSERT_TRUE(cupsd().addQueue("Dup", builtPpd("Kovrel_RX5120_Series_PCL.ppd"), m_printer.uri()));
    ASSERT_TRUE(cupsd().addQueue("Dup-1", builtPpd("Kovrel_RX5120_Series_PCL.ppd"), m_printer.uri()));
    LogCapture log;
    // Dup and Dup-1 are taken, so counting from 1 stops at 2.
    EXPECT_EQ(determinePrinterName("Dup"), "Dup-2");
    EXPECT_TRUE(log.contains("suffix is 2"));
    EXPECT_TRUE(log.contains("printerName : Dup-2"));
    // lpadmin -p LOW would rewrite a queue named low: the names are one.
    ASSERT_TRUE(cupsd().addQueue("low", builtPpd("Kovrel_RX5120_Series_PCL.ppd"), m_printer.uri()));
    EXPECT_EQ(determinePrinterName("LOW"), "LOW-1");
}

TEST(QueueNameLookup, CompareWithoutCase)
{
    QVector<QString> names{"Alpha", "beta-1"};
    EXPECT_TRUE(find_cups_printername("alpha", names));
    EXPECT_TRUE(find_cups_printername("BETA-1", names));
    // Names are compared whole: "beta" is free although "beta-1" exists. A prefix match would
    // number names without need.
    EXPECT_FALSE(find_cups_printername("beta", names));
    QVector<QString> none;
    EXPECT_FALSE(find_cups_printername("", none));
}

TEST_F(QueueNames, UsbPrinterRecords)
{
    // The source stays at its default here, which selects the USB rules and gives connectType 0.
    ItemData usb;
    usb.displayName = "RX6147QN";
    usb.vendorName = "Kovrel";
    usb.serialNumber = "SN 01";
    usb.productId = "236";
    usb.deviceUri = "usb://Kovrel/RX6147QN?serial=SN%2001";
    usb.address = "USB";
    // The position 1 and the total 3 pass unchanged into index and count.
    AddData r = spliceAddData(usb, 1, 3);
    // Printers of product id 236 are the later model under the older name.
    EXPECT_EQ(r.description, "Kovrel RX6152QN");
    EXPECT_EQ(r.printerName, "Kovrel-RX6147QN");
    EXPECT_EQ(r.ppdPath, "/usr/share/cups/model/kovrel/Kovrel_RX6152QN_Series_PCL.ppd");
    // For USB the address field carries the serial number, not the "USB" of the item.
    EXPECT_EQ(r.address, "SN 01");
    EXPECT_EQ(r.deviceUri, usb.deviceUri);
    EXPECT_EQ(r.connectType, 0);
    EXPECT_EQ(r.index, 1);
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(r.productId, "236");
    EXPECT_TRUE(isAddable(r));

    // Any change here comes from the product id alone: with 235 the same display name keeps its
    // own model and PPD.
    usb.productId = "235";
    r = spliceAddData(usb, 0, 1);
    EXPECT_EQ(r.description, "Kovrel RX6147QN");
    EXPECT_EQ(r.ppdPath, "/usr/share/cups/model/kovrel/Kovrel_RX6147QN_Series_PCL.ppd");

    // A product string that already names the maker is the description itself.
    usb.displayName = "Kovrel RX6147QN";
    EXPECT_EQ(spliceAddData(usb, 0, 1).description, "Kovrel RX6147QN");

    // The name is made unique against the queues there are.
    ASSERT_TRUE(cupsd().addQueue("kovrel-rx6147qn", builtPpd("Kovrel_RX5120_Series_PCL.ppd"), m_printer.uri()));
    // The existing queue differs only in letter case, so the name counts as taken and gets the
    // first number.
    EXPECT_EQ(spliceAddData(usb, 0, 1).printerName, "Kovrel-RX6147QN-1");
    removeQueue("kovrel-rx6147qn");

    usb.displayName = "Unknown Model";
    // A record is still returned for a model without a known PPD; isAddable is what tells the
    // caller not to use it.
    EXPECT_FALSE(isAddable(spliceAddData(usb, 0, 1)));
}

TEST_F(QueueNames, NetworkPrinterRecords)
{
    struct Case {
        const char* display;
        const char* address;
        const char* type;
        QMap<QString, QString> identifier;
        const char* uuid;
        const char* uri;
        const char* description;
        const char* name;
    };
    // The expected names show the cleaning: blanks become hyphens, a part in brackets becomes
    // "series", and a colon stays, so "Office (2nd floor)" gives "Office-series". In a dnssd URI
    // the display name is percent-encoded instead, with the colon as %3A, and the uuid part is
    // left out when there is no uuid. With several identifiers an SNMP model wins; otherwise the
    // first key counts, and as QMap sorts its keys, "Bonjour" comes before "SRVLOC" whatever the
    // order written here.
    const Case cases[] = {
        // A model reported over SNMP: AppSocket on 9100, whatever mDNS said.
        {"Kovrel RX6152QN (192.168.0.9)", "192.168.0.9", "_ipp._tcp",
         {{"SNMP", "Kovrel RX6152QN"}, {"Bonjour", "Kovrel RX6152QN_WR"}}, "u-1", "socket://192.168.0.9:9100",
         "Kovrel RX6152QN", "Kovrel-RX6152QN-series"},
        {"My Printer: 1", "10.0.0.5", "_pdl-datastream._tcp", {{"Bonjour", "Kovrel RX5120"}}, "1234-abcd",
         "dnssd://My%20Printer%3A%201._pdl-datastream._tcp.local/?uuid=1234-abcd", "Kovrel RX5120", "My-Printer:-1"},
        {"Office (2nd floor)", "10.0.0.6", "_printer._tcp", {{"Bonjour", "Kovrel RX5120"}}, "",
         "dnssd://Office%20(2nd%20floor)._printer._tcp.local/", "Kovrel RX5120", "Office-series"},
        // Found only on _ipp._tcp: AppSocket, the first model of the map.
        {"Front desk", "10.0.0.7", "_ipp._tcp", {{"SRVLOC", "Kovrel RM5210"}, {"Bonjour", "Kovrel RX5120"}}, "",
         "socket://10.0.0.7:9100", "Kovrel RX5120", "Front-desk"},
        {"Empty", "10.0.0.8", "", {}, "", "socket://10.0.0.8:9100", "", "Empty"},
    };
    for (const Case& c : cases) {
        ItemData item;
        item.displayName = c.display;
        item.address = c.address;
        item.serviceType = c.type;
        item.identifier = c.identifier;
        item.uuid = c.uuid;
        // Source 1 selects the network rules, which build the URI themselves from the address and
        // service type.
        item.source = 1;
        const AddData r = spliceAddData(item, 0, 1);
        EXPECT_EQ(r.deviceUri, QString::fromUtf8(c.uri)) << c.display;
        EXPECT_EQ(r.description, QString::fromUtf8(c.description)) << c.display;
        EXPECT_EQ(r.printerName, QString::fromUtf8(c.name)) << c.display;
        EXPECT_EQ(r.address, QString::fromUtf8(c.address));
        EXPECT_EQ(r.connectType, 1);
        EXPECT_TRUE(r.productId.isEmpty());
    }
}

TEST_F(QueueNames, TypedAddressRecordsAndUris)
{
    // The protocol number selects the scheme, 0 to 3 for socket, lpd, ipp and ipps, and the port
    // is used as given, without a default.
    EXPECT_EQ(typedAddressUri(0, "10.0.0.9", "9100"), "socket://10.0.0.9:9100");
    // An IPv6 address comes with its brackets already on; they keep its colons apart from the one
    // before the port.
    EXPECT_EQ(typedAddressUri(1, "[2001:db8::5]", "515"), "lpd://[2001:db8::5]:515");
    EXPECT_EQ(typedAddressUri(2, "10.0.0.9", "631"), "ipp://10.0.0.9:631");
    EXPECT_EQ(typedAddressUri(3, "10.0.0.9", "443"), "ipps://10.0.0.9:443");
    // Numbers on either side of 0 to 3 give an empty URI.
    EXPECT_TRUE(typedAddressUri(4, "10.0.0.9", "1").isEmpty());
    EXPECT_TRUE(typedAddressUri(-1, "10.0.0.9", "1").isEmpty());

    // The item carries a finished URI, which must survive spliceAddData: the typed lpd port 515 is
    // not replaced by a socket on 9100.
    const ItemData item = typedAddressItem("[2001:db8::5]", "lpd://[2001:db8::5]:515", "Kovrel RM5210");
    const AddData r = spliceAddData(item, 0, 1);
    // The address serves as the queue name, brackets included.
    EXPECT_EQ(r.printerName, "[2001:db8::5]");
    EXPECT_EQ(r.description, "Kovrel RM5210");
    EXPECT_EQ(r.ppdPath, "/usr/share/cups/model/kovrel/Kovrel_RM5210_Series_PCL.ppd");
    EXPECT_EQ(r.deviceUri, "lpd://[2001:db8::5]:515");
    EXPECT_EQ(r.address, "[2001:db8::5]");
    EXPECT_EQ(r.connectType, 1);

    ItemData other;
    // No rule belongs to source 7, so the result must not pass as a printer that can be added.
    other.source = 7;
    other.displayName = "x";
    EXPECT_FALSE(isAddable(spliceAddData(other, 0, 1)));
}
