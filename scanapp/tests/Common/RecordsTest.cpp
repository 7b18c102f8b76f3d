// Page, parameter, template and device records: JSON, data-stream and settings-file forms.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QFile>
#include <QSettings>
#include <QVariant>

#include <algorithm>
#include <cstring>
#include <limits>

#include "Common/Device/SimpleScannerInfo.h"
#include "Common/ImageInfo.h"
#include "Common/MetaTypes.h"
#include "Common/PaperGeometry.h"
#include "Common/ScanParams.h"
#include "RecordTestUtil.h"
#include "testing/TempDir.h"

using namespace kovrel;
using namespace kovrel_test;
using Ids = std::pair<unsigned short, unsigned short>;

namespace {

// The records of the fixture files.
ImageInfo sampleImage()
{
    // These values have to match imageinfo.json, which the pinned stream test compares byte for
    // byte. Change both together.
    ImageInfo info;
    info.name = "20240102_030405_0001";
    info.filePath = "/tmp/1704164645000.bmp";
    info.oldFilePath = "/tmp/old.bmp";
    info.scanSource = ScanSrc::AdfDuplex;
    info.colorMode = ColorMode::Color;
    // Different x and y values make a swap of the two visible.
    info.resolution = Resolution(300, 600);
    info.paperType = PaperType::A4;
    info.dataFormat = 3;
    // Above the signed 32-bit maximum of 2147483647 but within the unsigned one, so a conversion
    // through a signed int would spoil it.
    info.width = 4000000000u;
    info.height = 3507;
    info.bytesPerLine = 7440;
    info.index = 1;
    info.isBlankImage = true;
    return info;
}

ScanParams sampleParams()
{
    // Matches scanparams.json and has to change with it. Most fields get values other than their
    // defaults, so a field that is dropped on the way shows up in a comparison.
    ScanParams p;
    p.idScan = true;
    // rawData and mixedSize are set here although reading does not restore them, so tests that
    // compare a copy read back must first bring these two into line.
    p.rawData = true;
    p.powerOff = true;
    p.mixedSize = true;
    p.source = ScanSrc::Adf;
    p.colorMode = ColorMode::Gray;
    p.resolution = DPI_300;
    p.paper = PaperType::A4LongEdge;
    p.oriDirec = OriDirection::Up;
    p.flipDirec = FlipDirection::Left;
    p.unit = PaperUnit::Pixel;
    p.x = 12.5;
    p.width = 3507;
    p.height = 2480;
    p.comprLevel = CompressLevel::Best;
    ImgProcParams& i = p.imgProc;
    i.recogTextDirect = true;
    i.autoDeskew = true;
    i.detectBlankPage = true;
    i.fillHoles = true;
    i.manualAdj = 1;
    i.mirror = true;
    i.sideBySide = true;
    i.rotateAngle = -90;
    i.gamma = 10;
    i.threshold = 127;
    i.brightness = -20;
    i.contrast = 15;
    i.noiseSize = 1;
    i.colorCorrection = 2;
    i.wipeColorType = 1;
    i.imageScale = 100;
    i.imgMerge = 2;
    i.imgMergeSize = 1;
    i.imgSplit = 3;
    i.imgSplitOrient = 1;
    i.multiOutput = 4;
    // Four different margins reveal a mix-up between the sides. They are also exact in binary, so
    // they survive the trip through text unchanged.
    i.whiteningData = WhiteningData{2.5, 3, 0.5, 1.25};
    return p;
}

SimpleScannerInfo sampleDevice()
{
    // The id pair holds the product id first and the vendor id second. The record matches
    // scannerinfo.json.
    return SimpleScannerInfo("RV470LQN series", Platform(13), "192.168.1.20", {0x0D01, 0x7D5C},
                             ConnectionType::Network);
}

class Records : public ::testing::Test {
protected:
    // Runs once, before the first test of this suite. The tests that put records into a QVariant,
    // a settings file or QMetaType::compare rely on this registration.
    static void SetUpTestSuite() { registerMetaTypes(); }
};

}  // namespace

TEST_F(Records, ImageInfoRoundTrips)
{
    const ImageInfo info = sampleImage();
    ImageInfo fromJson;
    // The cast is needed: a plain assignment from info would pick the ordinary copy and bypass the
    // JSON conversion that is being tested.
    fromJson = static_cast<QJsonObject>(info);
    expectSame(fromJson, info);

    ImageInfo fromStream;
    EXPECT_EQ(readFromBytes(streamBytes(info), fromStream), QDataStream::Ok);
    expectSame(fromStream, info);

    const QJsonObject json = info;
    // One key for each of the 13 fields that expectSame compares. A new field has to be added in
    // both places.
    EXPECT_EQ(json.size(), 13);
    EXPECT_EQ(json.value("width").toDouble(), 4000000000.0);  // 64-bit JSON integer
}

TEST_F(Records, ImageInfoStreamFormIsPinned)
{
    // A round trip still passes if writer and reader change in the same way, but data saved
    // earlier would then no longer load. Comparing with a stored file catches that. The stream
    // form is a 32-bit length followed by the JSON text, so even white space in the fixture
    // counts.
    EXPECT_EQ(streamBytes(sampleImage()), byteArrayForm(fixture("imageinfo.json")));
}

TEST_F(Records, ImageInfoReadingDefaults)
{
    // Starts from a filled record to show that a key absent from the JSON resets its field instead
    // of leaving the old value.
    ImageInfo info = sampleImage();
    info = QJsonObject{{"name", "p1"}};
    ImageInfo expected;
    expected.name = "p1";
    expectSame(info, expected);
    EXPECT_EQ(info.resolution, Resolution(0, 0));

    // Values of the wrong kind become the default and are not converted: 3.5 does not become 3,
    // the text "7" does not become 7, -1 does not wrap to 4294967295, and the number 1 is not
    // taken as true.
    info = QJsonObject{{"index", 3.5}, {"dataFormat", "7"}, {"width", -1}, {"height", 2.5}, {"isBlankImage", 1}};
    EXPECT_EQ(info.index, 0);
    EXPECT_EQ(info.dataFormat, 0);
    EXPECT_EQ(info.width, 0u);
    EXPECT_EQ(info.height, 0u);
    EXPECT_FALSE(info.isBlankImage);
}

TEST_F(Records, GarbageInAStreamClearsTheRecord)
{
    // The first two cases are well-formed byte arrays whose content is not a JSON object. The
    // third announces 0x100 = 256 bytes but delivers one; its explicit length of 5 is needed
    // because the literal starts with a zero byte.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"not json", byteArrayForm("\x01\x02garbage{")},
        {"json array", byteArrayForm("[1, 2]")},
        {"short read", QByteArray("\x00\x00\x01\x00{", 5)},
        {"empty", QByteArray()},
    };
    for (const auto& c : cases) {
        ImageInfo info = sampleImage();
        // The stream status is ignored, since in the first two cases the byte array itself reads
        // without error. What counts is that the record ends up cleared.
        readFromBytes(c.bytes, info);
        expectSame(info, ImageInfo());
        ScanParams params = sampleParams();
        readFromBytes(c.bytes, params);
        EXPECT_FALSE(params.idScan) << c.what;
        // A failed read sets the margins to 0, which is not the 2.5 that a newly built ScanParams
        // has.
        EXPECT_EQ(params.imgProc.whiteningData, (WhiteningData{0, 0, 0, 0})) << c.what;
        EXPECT_TRUE(params.rawData) << c.what;  // not read: keeps its value
        SimpleScannerInfo dev = sampleDevice();
        readFromBytes(c.bytes, dev);
        expectSame(dev, SimpleScannerInfo());
    }
}

TEST_F(Records, ScanParamsDefaults)
{
    const ScanParams p;
    EXPECT_FALSE(p.idScan || p.rawData || p.multiFeed || p.preview || p.powerOff || p.mixedSize || p.pushScan ||
                 p.pushMerge);
    EXPECT_EQ(p.source, ScanSrc::Auto);
    EXPECT_EQ(p.colorMode, ColorMode::Auto);
    EXPECT_EQ(p.paper, PaperType::A3);
    EXPECT_EQ(p.unit, PaperUnit::Millimetre);
    EXPECT_EQ(p.resolution, Resolution(0, 0));
    // The margins are the one part of the image processing values checked here that does not start
    // at zero.
    EXPECT_EQ(p.imgProc.whiteningData, (WhiteningData{2.5, 2.5, 2.5, 2.5}));
    EXPECT_EQ(p.imgProc.gamma, 0);
    const ScanTemplate t;
    EXPECT_TRUE(t.name.isEmpty());
    EXPECT_EQ(t.role, ScanTemplate::Role::Default);
}

TEST_F(Records, ScanParamsRoundTrips)
{
    ScanParams p = sampleParams();
    p.preview = true;  // in-memory flags are not stored
    p.pushScan = true;
    p.pushMerge = true;
    const QJsonObject json = p;
    EXPECT_FALSE(json.contains("preview"));
    EXPECT_FALSE(json.contains("pushScan"));
    EXPECT_FALSE(json.contains("pushMerge"));
    // imgProc counts as one of the 18 keys and has 28 of its own. A member added to the JSON form
    // changes these counts and the pinned fixture as well.
    EXPECT_EQ(json.size(), 18);
    EXPECT_EQ(json.value("imgProc").toObject().size(), 28);

    ScanParams fromJson = p;  // rawData, mixedSize and the in-memory flags keep their values
    fromJson = json;
    expectSame(fromJson, p);

    ScanParams fromStream;
    // Set by hand because reading leaves both members alone, while expectSame compares them.
    fromStream.rawData = true;
    fromStream.mixedSize = true;
    EXPECT_EQ(readFromBytes(streamBytes(p), fromStream), QDataStream::Ok);
    // The last argument leaves out preview, pushScan and pushMerge, which are true in p but absent
    // from the stream.
    expectSame(fromStream, p, false);
    EXPECT_FALSE(fromStream.preview);
}

TEST_F(Records, EveryImageProcessingFlagSurvivesJson)
{
    // A new flag is covered by this test once its member pointer is listed here.
    bool ImgProcParams::*flags[] = {
        &ImgProcParams::autoFillWhite, &ImgProcParams::recogTextDirect, &ImgProcParams::autoCut,
        &ImgProcParams::autoDeskew,    &ImgProcParams::descreen,        &ImgProcParams::detectBlankPage,
        &ImgProcParams::whitening,     &ImgProcParams::fillHoles,       &ImgProcParams::halftone,
        &ImgProcParams::mirror,        &ImgProcParams::reverseColor,    &ImgProcParams::sideBySide,
    };
    for (auto flag : flags) {
        ScanParams p;
        p.imgProc.*flag = true;
        ScanParams back;
        back = static_cast<QJsonObject>(p);
        EXPECT_TRUE(back.imgProc.*flag);
        // Counting the flags that came back set catches two members sharing one key: both would
        // then read as true and the count would be 2.
        int set = 0;
        for (auto other : flags)
            set += (back.imgProc.*other) ? 1 : 0;
        EXPECT_EQ(set, 1);
    }
}

TEST_F(Records, ScanParamsReadingRules)
{
    ScanParams p;
    p.rawData = true;
    p.mixedSize = true;
    // Mixes unsuitable values with absent keys to show how reading treats them when rawData and
    // mixedSize were set beforehand.
    p = QJsonObject{{"imgProc", QJsonObject{{"rotateAngle", 70000}, {"gamma", 2.5}, {"threshold", "9"}}},
                    {"source", 4},
                    {"paper", -3},
                    {"resolution", QJsonObject{{"XRes", 200}}}};
    EXPECT_TRUE(p.rawData);
    EXPECT_TRUE(p.mixedSize);
    // The low 16 bits are kept: 70000 - 65536 = 4464. There is no clamping and no fall back to
    // zero as for the fraction and the text below.
    EXPECT_EQ(p.imgProc.rotateAngle, 4464);
    EXPECT_EQ(p.imgProc.gamma, 0);
    EXPECT_EQ(p.imgProc.threshold, 0);
    // The key is absent, and the margins become 0 instead of keeping their 2.5 default.
    EXPECT_EQ(p.imgProc.whiteningData, (WhiteningData{0, 0, 0, 0}));
    // The JSON number is the enum's own value, not the index of a push command: there, source byte
    // 1 means Flatbed and byte 4 gave AdfDuplex.
    EXPECT_EQ(p.source, ScanSrc::Flatbed);
    EXPECT_EQ(p.paper, PaperType::A3);
    // The absent second resolution value is read as 0 and is not copied from the first.
    EXPECT_EQ(p.resolution, Resolution(200, 0));

    // Read into a fresh template, the two unread members come back false.
    ScanTemplate t;
    t = ScanTemplate{};
    ScanParams stored = sampleParams();
    readFromBytes(streamBytes(stored), t.params);
    EXPECT_FALSE(t.params.rawData);
    EXPECT_FALSE(t.params.mixedSize);
}

TEST_F(Records, ScanParamsStreamFormIsPinned)
{
    // Pins the key names and number formats of the parameters, which the template stream and the
    // settings file build on.
    EXPECT_EQ(streamBytes(sampleParams()), byteArrayForm(fixture("scanparams.json")));
}

TEST_F(Records, TemplateEquality)
{
    ScanTemplate a;
    a.name = "a";
    a.params = sampleParams();
    // From here b is made to differ in name, role, unit, mixedSize and the three in-memory flags,
    // and must still equal a. Because equality skips these, expectSame checks unit, mixedSize and
    // the flags separately.
    ScanTemplate b = a;
    b.name = "b";
    b.role = ScanTemplate::Role::User;
    b.params.unit = PaperUnit::Millimetre;
    b.params.mixedSize = !a.params.mixedSize;
    b.params.preview = true;
    b.params.pushScan = true;
    b.params.pushMerge = true;
    EXPECT_TRUE(a == b);

    // Works on a fresh copy of a for each call, so one change cannot hide or cause the result of
    // another.
    const auto differs = [&](auto change) {
        ScanTemplate c = a;
        change(c.params);
        return !(a == c);
    };
    EXPECT_TRUE(differs([](ScanParams& p) { p.imgProc.whiteningData.leftMargin += 0.001; }));
    // rawData takes part in the comparison although reading does not restore it. A template stored
    // with rawData set therefore differs from its own copy read back.
    EXPECT_TRUE(differs([](ScanParams& p) { p.rawData = !p.rawData; }));
    EXPECT_TRUE(differs([](ScanParams& p) { p.resolution.y = 600; }));
    // Coordinates are compared without a tolerance that would swallow a billionth.
    EXPECT_TRUE(differs([](ScanParams& p) { p.x += 1e-9; }));
    EXPECT_TRUE(differs([](ScanParams& p) { p.imgProc.multiOutput = 0; }));
    EXPECT_TRUE(differs([](ScanParams& p) { p.comprLevel = CompressLevel::None; }));
    EXPECT_TRUE(differs([](ScanParams& p) { p.flipDirec = FlipDirection::None; }));
}

TEST_F(Records, TemplateStreamFormIsPinned)
{
    ScanTemplate t;
    t.name = QString::fromUtf8("彩色文档");
    t.role = ScanTemplate::Role::User;
    t.params = sampleParams();
    // The layout is the name, the role as a 32-bit integer (User is 1), then the parameters as a
    // length-prefixed JSON text. The four characters of the name take 8 bytes in UTF-16, so its
    // length prefix is 8.
    const QByteArray one = stringForm(t.name) + int32Form(1) + byteArrayForm(fixture("scanparams.json"));
    EXPECT_EQ(streamBytes(t), one);

    QVector<ScanTemplate> list{t, t};
    // A list is a 32-bit count followed directly by the records, with no separator or size per
    // record. A reader can find the second record just by reading the first completely.
    EXPECT_EQ(streamBytes(list), int32Form(2) + one + one);
    EXPECT_EQ(streamBytes(QVector<ScanTemplate>()), int32Form(0));
}

TEST_F(Records, TemplateListRoundTripsAndAppends)
{
    ScanTemplate t1;
    t1.name = "one";
    t1.params = sampleParams();
    ScanTemplate t2;
    t2.name = "two";
    t2.role = ScanTemplate::Role::User;
    QVector<ScanTemplate> read;
    ScanTemplate existing;
    existing.name = "existing";
    read.append(existing);
    // Reading appends to the vector and does not clear it: one existing entry plus two read gives
    // three. A caller that wants just the stored list has to pass an empty vector.
    EXPECT_EQ(readFromBytes(streamBytes(QVector<ScanTemplate>{t1, t2}), read), QDataStream::Ok);
    ASSERT_EQ(read.size(), 3);
    EXPECT_EQ(read[0].name, "existing");
    EXPECT_EQ(read[1].name, "one");
    EXPECT_EQ(read[2].name, "two");
    EXPECT_EQ(read[2].role, ScanTemplate::Role::User);
    EXPECT_FALSE(read[1].params.rawData);  // not read back: a fresh template keeps false
    ScanTemplate expected = t1;
    // t1 was stored with rawData true, and equality looks at that member, so the expectation needs
    // this change.
    expected.params.rawData = false;
    EXPECT_TRUE(read[1] == expected);

    QVector<ScanTemplate> empty;
    EXPECT_EQ(readFromBytes(streamBytes(QVector<ScanTemplate>()), empty), QDataStream::Ok);
    EXPECT_TRUE(empty.isEmpty());
}

namespace {

// A sequential device (like a pipe) over fixed bytes: the reader cannot know how much data follows.
class SequentialBytes : public QIODevice {
public:
    // Opens itself, so a QDataStream can read from it as soon as it is built.
    explicit SequentialBytes(const QByteArray& bytes) : m_bytes(bytes) { open(QIODevice::ReadOnly); }
    // For a sequential device QIODevice::bytesAvailable reports just what is already buffered, so
    // a reader cannot check a count against the remaining size.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // Limited to what is left, so m_offset cannot run past the end and a read after the last
        // byte returns 0.
        const qint64 n = std::min<qint64>(maxSize, m_bytes.size() - m_offset);
        memcpy(data, m_bytes.constData() + m_offset, static_cast<size_t>(n));
        m_offset += n;
        return n;
    }
    // QIODevice declares this pure virtual, so it has to exist; -1 reports that writing failed.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_offset = 0;
};

}  // namespace

TEST_F(Records, DamagedCountsReadNothing)
{
    ScanTemplate t;
    t.name = "t";
    const QByteArray oneTemplate = streamBytes(t);
    SimpleScannerInfo d = sampleDevice();
    const QByteArray oneDevice = streamBytes(d);
    // Counts that cannot be true: below zero, far beyond the data, or just one too many. The last
    // case matters most, because two complete records could be read before the third is found to
    // be absent.
    const struct {
        const char* what;
        qint32 count;
        int records;  // how many records follow the count
    } cases[] = {
        {"negative", -1, 1},
        {"most negative", std::numeric_limits<qint32>::min(), 0},
        {"huge", std::numeric_limits<qint32>::max(), 1},
        {"one more than present", 3, 2},
    };
    for (const auto& c : cases) {
        QByteArray templates = int32Form(c.count);
        QByteArray devices = int32Form(c.count);
        for (int i = 0; i < c.records; ++i) {
            templates += oneTemplate;
            devices += oneDevice;
        }
        // Starts with one entry, so a size of 1 afterwards shows that nothing was appended and
        // nothing was removed. With count 3 and two records present, the two good ones must be
        // dropped as well.
        QVector<ScanTemplate> tlist{t};
        readFromBytes(templates, tlist);
        EXPECT_EQ(tlist.size(), 1) << c.what;  // nothing appended
        std::vector<SimpleScannerInfo> dlist;
        readFromBytes(devices, dlist);
        EXPECT_TRUE(dlist.empty()) << c.what;

        // The same through a device that cannot tell its size.
        SequentialBytes tbuf(templates);
        QDataStream ts(&tbuf);
        QVector<ScanTemplate> tseq;
        ts >> tseq;
        EXPECT_TRUE(tseq.isEmpty()) << c.what;
        SequentialBytes dbuf(devices);
        QDataStream ds(&dbuf);
        std::vector<SimpleScannerInfo> dseq;
        ds >> dseq;
        EXPECT_TRUE(dseq.empty()) << c.what;
    }
}

TEST_F(Records, DeviceRecordRoundTrips)
{
    const SimpleScannerInfo d = sampleDevice();
    SimpleScannerInfo back;
    EXPECT_EQ(readFromBytes(streamBytes(d), back), QDataStream::Ok);
    expectSame(back, d);
    const QJsonArray ids = static_cast<QJsonObject>(d).value("m_usbVPID").toArray();
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(ids.at(0).toInt(), 0x0D01);  // product id first
    EXPECT_EQ(ids.at(1).toInt(), 0x7D5C);

    const std::vector<SimpleScannerInfo> list{d, SimpleScannerInfo("DX1020 series", Platform(1), "usb:001:004",
                                                                   {0x0101, 0x7D5C}, ConnectionType::Usb)};
    // The vector already holds one device, so the two that are read land at positions 1 and 2.
    // That is why readList[2] is compared with list[1].
    std::vector<SimpleScannerInfo> readList{d};
    EXPECT_EQ(readFromBytes(streamBytes(list), readList), QDataStream::Ok);
    ASSERT_EQ(readList.size(), 3u);
    expectSame(readList[2], list[1]);
    EXPECT_EQ(streamBytes(list).left(4), int32Form(2));
}

TEST_F(Records, DeviceRecordReadingDefaults)
{
    SimpleScannerInfo d = sampleDevice();
    // Starting from a filled device, a single key resets the other fields to empty or zero. The
    // connection type becomes the enum value 0.
    d = QJsonObject{{"m_platform", 11}};
    EXPECT_TRUE(d.m_name.isEmpty());
    EXPECT_TRUE(d.m_addr.isEmpty());
    EXPECT_EQ(d.m_usbVPID, Ids(0, 0));
    EXPECT_EQ(d.m_platform, 11);
    EXPECT_EQ(d.m_connType, ConnectionType(0));

    // An empty array has no first or last element to take, and gives zero ids.
    d = QJsonObject{{"m_usbVPID", QJsonArray{}}};
    EXPECT_EQ(d.m_usbVPID, Ids(0, 0));
    d = QJsonObject{{"m_usbVPID", QJsonArray{7, 8, 9}}};  // first and last
    EXPECT_EQ(d.m_usbVPID, Ids(7, 9));
    // Ids keep their low 16 bits: 65541 becomes 5 and 70000 becomes 4464.
    d = QJsonObject{{"m_usbVPID", QJsonArray{65536 + 5, 70000}}};
    EXPECT_EQ(d.m_usbVPID, Ids(5, 4464));
}

TEST_F(Records, DeviceStreamFormIsPinned)
{
    // Also pins the order of the two ids in the array, product before vendor.
    EXPECT_EQ(streamBytes(sampleDevice()), byteArrayForm(fixture("scannerinfo.json")));
}

TEST_F(Records, SettingsFileKeepsEveryRecord)
{
    // QCoreApplication keeps references to argc and argv, so these locals are declared before it
    // and outlive it. The name is a writable array because argv is not const.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    kovrel_testing::TempDir dir("model-settings");
    const QString path = QString::fromStdString(dir.file("kovrel_scanapp.conf"));

    ScanTemplate user;
    user.name = QString::fromUtf8("我的模板");
    user.role = ScanTemplate::Role::User;
    user.params = sampleParams();
    user.params.rawData = false;  // not stored, comes back false
    user.params.mixedSize = false;
    const QVector<ScanTemplate> templates{user, ScanTemplate{}};
    const SimpleScannerInfo device = sampleDevice();
    const std::vector<SimpleScannerInfo> devices{device, device};
    const ImageInfo page = sampleImage();
    {
        // The inner block destroys this QSettings object before the file is copied.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("MainWindow/devinfo", QVariant::fromValue(device));
        // QSettings uses the slash as its group separator, so the device name becomes a group that
        // holds that device's templates and index.
        settings.setValue(device.m_name + "/templates", QVariant::fromValue(templates));
        settings.setValue(device.m_name + "/templateIndex", 1);
        settings.setValue("Test/devices", QVariant::fromValue(devices));
        settings.setValue("Test/page", QVariant::fromValue(page));
        // Stored with rawData and mixedSize still true, unlike the user template above, so the
        // expected value further down has to clear both.
        settings.setValue("Test/params", QVariant::fromValue(sampleParams()));
        // Forces the write now, so that the status below reports a failure to write and the copy
        // contains the data.
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }
    // QSettings caches the files it wrote; a copy is read back from disk.
    const QString copy = QString::fromStdString(dir.file("copy.conf"));
    ASSERT_TRUE(QFile::copy(path, copy));
    QSettings settings(copy, QSettings::IniFormat);
    expectSame(settings.value("MainWindow/devinfo").value<SimpleScannerInfo>(), device);
    const auto readTemplates = settings.value(device.m_name + "/templates").value<QVector<ScanTemplate>>();
    ASSERT_EQ(readTemplates.size(), 2);
    EXPECT_EQ(readTemplates[0].name, user.name);
    EXPECT_EQ(readTemplates[0].role, ScanTemplate::Role::User);
    // The in-memory flags are left out because they are not part of the stored form.
    expectSame(readTemplates[0].params, user.params, false);
    EXPECT_TRUE(readTemplates[1] == ScanTemplate{});
    EXPECT_EQ(settings.value(device.m_name + "/templateIndex").toInt(), 1);
    const auto readDevices = settings.value("Test/devices").value<std::vector<SimpleScannerInfo>>();
    ASSERT_EQ(readDevices.size(), 2u);
    expectSame(readDevices[1], device);
    expectSame(settings.value("Test/page").value<ImageInfo>(), page);
    ScanParams expectedParams = sampleParams();
    expectedParams.rawData = false;  // not stored
    expectedParams.mixedSize = false;
    expectSame(settings.value("Test/params").value<ScanParams>(), expectedParams);
}

TEST_F(Records, AreasCompareInsideVariants)
{
    const ScanArea manual300(10, 10, 100, 100, PaperUnit::Millimetre, PaperType::Manual, DPI_300);
    const ScanArea manual600(10, 10, 100, 100, PaperUnit::Millimetre, PaperType::Manual, DPI_600);
    const ScanArea a4(0, 0, 210, 297, PaperUnit::Millimetre, PaperType::A4, DPI_300);
    const ScanArea a3 = GetScanArea(PaperType::A3, PaperUnit::Pixel, DPI_300, false, ScanSrc::Flatbed);
    // Two manual areas in millimetres that differ just in their resolution count as equal.
    EXPECT_TRUE(QVariant::fromValue(manual300) == QVariant::fromValue(manual600));
    EXPECT_FALSE(QVariant::fromValue(a4) == QVariant::fromValue(a3));
    // The order the variants' comparison uses.
    int order = 0;
    // The return value says whether the type can be compared at all, and the result itself goes to
    // order. Without the check, an unregistered comparison would leave order at 0 and hide the
    // cause. Testing both directions confirms that swapping the arguments flips the sign.
    ASSERT_TRUE(QMetaType::compare(&a4, &a3, qMetaTypeId<ScanArea>(), &order));
    EXPECT_LT(order, 0);
    ASSERT_TRUE(QMetaType::compare(&a3, &a4, qMetaTypeId<ScanArea>(), &order));
    EXPECT_GT(order, 0);
}

// Damaged settings values: random changes to a stored template list and device list
// never crash the readers and never make them return more records than were stored.
TEST_F(Records, MutatedStreamsAreReadSafely)
{
    ScanTemplate t;
    t.name = "t";
    t.params = sampleParams();
    // The three templates and two devices stored here set the limits checked in the loop.
    const QByteArray templates = streamBytes(QVector<ScanTemplate>{t, t, t});
    const QByteArray devices = streamBytes(std::vector<SimpleScannerInfo>{sampleDevice(), sampleDevice()});
    const QByteArray page = streamBytes(sampleImage());
    // A fixed seed gives the same mutations on every run, so a failing round can be repeated.
    quint32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Drops the low eight bits, which repeat after short cycles in a generator of this kind,
        // with a modulus of 2 to the power of 32.
        return seed >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        // Takes the bytes by value, so each round damages a fresh copy and changes do not pile up.
        const auto mutate = [&](QByteArray bytes) {
            // Gives 1 to 4 changes. Two may hit the same position, and a new byte can equal the
            // old one.
            const int changes = 1 + int(next() % 4);
            for (int i = 0; i < changes; ++i)
                bytes[int(next() % quint32(bytes.size()))] = char(next());
            // About one round in five also cuts the data to between 0 and size - 1 bytes, so at
            // least one byte is lost.
            if (next() % 5 == 0)
                bytes.truncate(int(next() % quint32(bytes.size())));
            return bytes;
        };
        QVector<ScanTemplate> tlist;
        readFromBytes(mutate(templates), tlist);
        // A damaged count may claim more records than were stored; the reader must not follow it.
        EXPECT_LE(tlist.size(), 3);
        std::vector<SimpleScannerInfo> dlist;
        readFromBytes(mutate(devices), dlist);
        EXPECT_LE(dlist.size(), 2u);
        ImageInfo info;
        // A single record has no count to check, so this just has to return without crashing,
        // whatever the fields then hold.
        readFromBytes(mutate(page), info);
    }
}
