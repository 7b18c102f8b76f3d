// The driver adapter's code tables, the parameter block byte by byte, the device record,
// the family profiles made through the registry, and ScanException.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "Ability/BaseAbility.h"
#include "Common/Device/ScannerManager.h"
#include "ScanDriver/DriverRegistration.h"
#include "ScanDriver/LLDConvert.h"
#include "ScanDriver/LLDDriver.h"
#include "ScanDriver/ScanException.h"
#include "Util/Translate.h"

using kovrel::ScanStatus;
using namespace kovrel::LLD;

namespace {

// The converters are overloaded on the argument type: an application enum gives the driver's byte,
// an unsigned char gives the enum. Checking each row both ways catches a swapped pair as well as
// two values that share one code.
TEST(Converters, ApplicationValuesAndDriverCodesMapBothWays)
{
    struct Src {
        kovrel::ScanSrc value;
        unsigned char code;
    } sources[] = {{kovrel::ScanSrc::Auto, 4},      {kovrel::ScanSrc::Adf, 1},
                   {kovrel::ScanSrc::AdfDuplex, 2}, {kovrel::ScanSrc::AdfManualDuplex, 3},
                   {kovrel::ScanSrc::Flatbed, 0},   {kovrel::ScanSrc::Separate, 5},
                   {kovrel::ScanSrc::SeparateDuplex, 6}};
    for (const Src& s : sources) {
        EXPECT_EQ(getScanSrc(s.value), s.code);
        EXPECT_EQ(getScanSrc(s.code), s.value);
    }
    struct Colour {
        kovrel::ColorMode value;
        unsigned char code;
    } colours[] = {{kovrel::ColorMode::Auto, 8},
                   {kovrel::ColorMode::Color, 4},
                   {kovrel::ColorMode::Gray, 2},
                   {kovrel::ColorMode::BlackWhite, 0}};
    for (const Colour& c : colours) {
        EXPECT_EQ(getColorMode(c.value), c.code);
        EXPECT_EQ(getColorMode(c.code), c.value);
    }
    for (int p = 0; p <= 14; ++p) {
        EXPECT_EQ(getPlatform(kovrel::Platform(p)), p);
        EXPECT_EQ(getPlatform(static_cast<unsigned char>(p)), kovrel::Platform(p));
    }
    // Code 15 converts in this direction only; the enum value Platform(15) has no driver code and
    // throws, as KeysWithoutACodeThrow checks.
    EXPECT_EQ(getPlatform(static_cast<unsigned char>(15)), kovrel::Platform(15));
    EXPECT_EQ(getConnType(kovrel::ConnectionType::Usb), 1);
    EXPECT_EQ(getConnType(kovrel::ConnectionType::Network), 2);
    EXPECT_EQ(getConnType(static_cast<unsigned char>(1)), kovrel::ConnectionType::Usb);
    EXPECT_EQ(getConnType(static_cast<unsigned char>(2)), kovrel::ConnectionType::Network);
}

TEST(Converters, StatusCodes)
{
    EXPECT_EQ(getStatus(0), ScanStatus::Ok);
    // Codes 1 to 37 keep their order and are shifted by 128, so 13 becomes status 141
    // (NoDiskSpace) and 16 becomes 144 (Cancelled).
    for (int code = 1; code <= 37; ++code)
        EXPECT_EQ(static_cast<int>(getStatus(static_cast<unsigned char>(code))), 128 + code) << code;
    EXPECT_EQ(getStatus(13), ScanStatus::NoDiskSpace);
    EXPECT_EQ(getStatus(16), ScanStatus::Cancelled);
    EXPECT_EQ(getStatus(37), ScanStatus::ScanDisabled);
    EXPECT_EQ(getStatus(241), ScanStatus::PageEnd);
    EXPECT_EQ(getStatus(242), ScanStatus::Done);
    EXPECT_EQ(getStatus(243), ScanStatus::PageHeader);
    EXPECT_EQ(getStatus(255), ScanStatus::NoData);
    int known = 0;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int code = 0; code <= 255; ++code) {
        try {
            getStatus(static_cast<unsigned char>(code));
            ++known;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "cannot found mapping value");
        }
    }
    // 0, the run of 37 and the four codes 241, 242, 243 and 255 make 1 + 37 + 4 = 42. A code added
    // to the table must raise this count.
    EXPECT_EQ(known, 42);
}

TEST(Converters, KeysWithoutACodeThrow)
{
    // 38 and 240 are the two edges of the gap between the run of error codes and the first code
    // above it.
    EXPECT_THROW(getStatus(38), std::out_of_range);
    EXPECT_THROW(getStatus(240), std::out_of_range);
    EXPECT_THROW(getPlatform(kovrel::Platform(15)), std::out_of_range);
    EXPECT_THROW(getPlatform(static_cast<unsigned char>(16)), std::out_of_range);
    EXPECT_THROW(getScanSrc(static_cast<unsigned char>(7)), std::out_of_range);
    EXPECT_THROW(getColorMode(static_cast<unsigned char>(1)), std::out_of_range);
    // The number 4 is a valid driver code for colour but not a valid ColorMode, so the argument's
    // type decides between a result and an exception.
    EXPECT_THROW(getColorMode(kovrel::ColorMode(4)), std::out_of_range);
    EXPECT_THROW(getConnType(kovrel::ConnectionType(0)), std::out_of_range);
    EXPECT_THROW(getConnType(static_cast<unsigned char>(3)), std::out_of_range);
}

// Bytes of the block read at their offsets, independently of the driver's field names.
template <typename T>
T at(const ScanParameter& block, size_t offset)
{
    // Copying the bytes keeps the read valid at any alignment and clear of aliasing rules. Nothing
    // checks the range: offset plus the size of T must stay within the block.
    T v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&block) + offset, sizeof v);
    return v;
}

// Fills the parameters with mostly distinct values, converts them once, then checks the listed
// fields by offset and demands zero in the bytes no field claims. A field that moves therefore
// fails both where it was expected and, usually, where it landed.
TEST(ParameterBlock, EveryFieldLandsAtItsByteAndEveryOtherByteIsZero)
{
    kovrel::ScanParams p;
    p.source = kovrel::ScanSrc::AdfDuplex;
    p.colorMode = kovrel::ColorMode::Gray;
    p.rawData = true;
    // Unequal resolutions show which axis each length uses: x is 10 / 25.4 * 300 = 118.1, stored
    // as 118, and y is 20 / 25.4 * 600 = 472.4, stored as 472.
    p.resolution = kovrel::Resolution(300, 600);
    p.unit = kovrel::PaperUnit::Millimetre;
    p.x = 10;
    p.y = 20;
    p.width = 210;
    p.height = 297;
    p.multiFeed = true;
    p.mixedSize = true;
    p.pushMerge = true;
    p.pushScan = true;
    p.flipDirec = kovrel::FlipDirection::Left;
    p.oriDirec = kovrel::OriDirection::Right;
    kovrel::ImgProcParams& i = p.imgProc;
    i.contrast = -20;
    i.brightness = 300;  // low 8 bits: 44
    i.threshold = 128;
    i.gamma = 22;
    i.fillHoles = true;
    i.autoCut = true;
    i.autoDeskew = true;
    i.colorCorrection = 2;
    i.noiseSize = 3;
    i.detectBlankPage = true;
    // Margins are stored in hundredths of a millimetre and in another order: left, top, right,
    // bottom at offsets 52, 54, 56 and 58, giving 325, 150, 400 and 200.
    i.whiteningData = {1.5, 2.0, 3.25, 4.0};  // top, bottom, left, right
    i.sideBySide = true;
    i.reverseColor = true;
    i.wipeColorType = 2;
    i.imageScale = 150;
    // Not passed to the driver.
    i.halftone = true;
    // These options are switched on so that one leaking into the block would show up as an
    // unexpected byte.
    i.descreen = true;
    i.mirror = true;
    i.rotateAngle = 90;
    i.imgMerge = 1;
    i.imgSplit = 1;
    i.multiOutput = 1;
    p.preview = true;
    p.powerOff = true;
    p.paper = kovrel::PaperType::A4;

    const ScanParameter block = ScanParamsToLLD(p);
    // The offsets below only mean something for this exact layout, so a different size stops the
    // test before any of them is read.
    ASSERT_EQ(sizeof block, 1108u);
    // The sign of width selects the signed or unsigned read, and its absolute value is the byte
    // count. Contrast -20 needs width -1, since the same byte read unsigned would be 236.
    struct Field {
        size_t offset;
        int width;  // 1, 2 or 4 bytes; negative: signed
        long long value;
    } fields[] = {
        {0, 1, 2},      {1, 1, 2},     {3, 1, 1},      {4, 2, 300},     {6, 2, 600},  {12, 4, 118},
        {16, 4, 472},   {20, 4, 2480}, {24, 4, 7015},  {28, -1, -20},   {32, 1, 44},  {36, 1, 128},
        {37, 1, 22},    {38, 1, 1},    {39, 1, 1},     {40, 1, 1},      {41, 1, 1},   {42, 1, 2},
        {49, 1, 3},     {51, 1, 1},    {52, -2, 325},  {54, -2, 150},   {56, -2, 400}, {58, -2, 200},
        {60, 1, 1},     {61, 1, 200},  {63, 1, 1},     {64, 1, 1},      {65, 1, 1},   {66, 1, 1},
        {68, 1, 2},     {73, 1, 3},    {74, 2, 150},   {76, 1, 4},
    };
    std::vector<bool> covered(sizeof block, false);
    for (const Field& f : fields) {
        SCOPED_TRACE(f.offset);
        const int width = f.width < 0 ? -f.width : f.width;
        // A type wide enough for each of the reads lets signed and unsigned fields share one
        // comparison.
        long long got = 0;
        if (f.width == 1)
            got = at<uint8_t>(block, f.offset);
        else if (f.width == -1)
            got = at<int8_t>(block, f.offset);
        else if (f.width == 2)
            got = at<uint16_t>(block, f.offset);
        else if (f.width == -2)
            got = at<int16_t>(block, f.offset);
        else
            got = at<int32_t>(block, f.offset);
        EXPECT_EQ(got, f.value);
        // Marks the whole span of the field, so {20, 4, 2480} claims bytes 20 to 23.
        for (int b = 0; b < width; ++b)
            covered[f.offset + b] = true;
    }
    const auto* raw = reinterpret_cast<const unsigned char*>(&block);
    // Padding counts too: bytes 29 to 31, between two fields, must be zero. The conversion has to
    // clear the whole block, not just assign its fields.
    for (size_t b = 0; b < sizeof block; ++b) {
        if (!covered[b]) {
            EXPECT_EQ(raw[b], 0) << "byte " << b << " (paper size, halftone and the rest stay 0)";
        }
    }
}

TEST(ParameterBlock, ScanAreaUnitsWhiteningAndIdCard)
{
    // Lengths become pixels by cutting the fraction, not rounding: 297 mm at 300 dpi is 3507.9 and
    // gives 3507. The cut goes towards zero, so -3.7 gives -3, not -4. For 8.5 inches at 200 dpi
    // the expected 1699 pins a floating-point result just under 1700.
    struct Case {
        const char* what;
        kovrel::PaperUnit unit;
        double w, h;
        unsigned short dpi;
        int32_t pw, ph;
    } cases[] = {
        {"A4 in millimetres at 300 dpi", kovrel::PaperUnit::Millimetre, 210, 297, 300, 2480, 3507},
        {"pixels are copied", kovrel::PaperUnit::Pixel, 2480, 3507, 300, 2480, 3507},
        {"letter in inches at 200 dpi truncates", kovrel::PaperUnit::Inch, 8.5, 11, 200, 1699, 2200},
        {"fractions of a pixel are cut", kovrel::PaperUnit::Pixel, 10.9, -3.7, 75, 10, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kovrel::ScanParams p;
        p.unit = c.unit;
        p.width = c.w;
        p.height = c.h;
        p.resolution = kovrel::Resolution(c.dpi);
        const ScanParameter block = ScanParamsToLLD(p);
        EXPECT_EQ(at<int32_t>(block, 20), c.pw);
        EXPECT_EQ(at<int32_t>(block, 24), c.ph);
    }
    kovrel::ScanParams defaults;
    ScanParameter block = ScanParamsToLLD(defaults);
    for (size_t offset : {52, 54, 56, 58})
        EXPECT_EQ(at<int16_t>(block, offset), 250) << "2.5 mm margins";
    EXPECT_EQ(at<uint8_t>(block, 0), 4) << "automatic source";
    EXPECT_EQ(at<uint8_t>(block, 1), 8) << "automatic colour";
    // The same parameters are converted again with only this flag changed, so the value at byte 40
    // comes from it alone.
    defaults.idScan = true;
    block = ScanParamsToLLD(defaults);
    EXPECT_EQ(at<uint8_t>(block, 40), 2) << "an ID card scan sets automatic size 2 without autoCut";
}

// The need is width * height * 3 bytes in whole units of 1048576, plus 200. For 2480 x 3507 that
// is 26092080 bytes, 24 whole units, hence 224; an empty area still needs 200.
TEST(ParameterBlock, SpaceNeedIsTheAreaInPixelsAtThreeBytesPlus200)
{
    struct Case {
        int32_t w, h;
        uint64_t need;
    } cases[] = {{2480, 3507, 224}, {0, 0, 200}, {-5, 100, 200}, {10000, 10000, 486}, {20000, 30000, 1916}};
    for (const Case& c : cases) {
        ScanParameter block;
        std::memset(&block, 0, sizeof block);
        // The field is unsigned, so -5 is stored as 4294967291. The expected 200 shows that the
        // calculation must not take it as a huge width.
        block.Width = static_cast<UINT32>(c.w);
        block.Height = static_cast<UINT32>(c.h);
        EXPECT_EQ(scanSpaceNeedMB(block), c.need) << c.w << " x " << c.h;
    }
}

TEST(DeviceRecord, TheAdapterFillsItFromTheDeviceIdentity)
{
    // The name of 80 characters and the address of 300 are both longer than their fields, which
    // keep 63 and 255 characters before the terminating zero. The number pair is given with pid
    // first, then vid.
    const QString longName(80, QChar('N'));
    kovrel::SimpleScannerInfo info(longName, kovrel::Platform(13), QString(300, QChar('a')), {0x0D01, 0x7D5C},
                                   kovrel::ConnectionType::Usb);
    LLDDriver driver(info);
    const tagDevice& d = driver.deviceRecord();
    EXPECT_EQ(std::string(d.name), std::string(63, 'N')) << "cut to its first 63 bytes";
    EXPECT_EQ(strlen(d.address), 255u);
    EXPECT_EQ(d.pid, 0x0D01);
    EXPECT_EQ(d.vid, 0x7D5C);
    EXPECT_EQ(d.connection, 1);
    EXPECT_EQ(d.platform, 13);
    const auto* raw = reinterpret_cast<const unsigned char*>(&d);
    // The bytes from 327 to the end of the record must be zero. ASSERT stops at the first wrong
    // byte rather than reporting each one.
    for (size_t b = 327; b < sizeof d; ++b)
        ASSERT_EQ(raw[b], 0) << "byte " << b;

    // The codes are looked up during construction, so an identity without a platform or connection
    // code never yields a driver object.
    EXPECT_THROW(LLDDriver(kovrel::SimpleScannerInfo("X", kovrel::Platform(15), "", {}, kovrel::ConnectionType::Usb)),
                 std::out_of_range);
    EXPECT_THROW(LLDDriver(kovrel::SimpleScannerInfo("X", kovrel::Platform(13), "", {}, kovrel::ConnectionType(0))),
                 std::out_of_range);
}

TEST(Profiles, CreateGivesTheFamilyProfileForPlatforms7_11_13_14Only)
{
    // The registry has to know the driver before create can build a scanner from it.
    registerDriver();
    for (int platform = 0; platform <= 14; ++platform) {
        SCOPED_TRACE(platform);
        kovrel::SimpleScannerInfo info("RV470LQN series", kovrel::Platform(platform), "127.0.0.1", {0, 0},
                                       kovrel::ConnectionType::Network);
        std::shared_ptr<kovrel::Scanner> scanner = kovrel::ScannerManager::create(info);
        ASSERT_TRUE(scanner);
        ASSERT_TRUE(scanner->driver);
        EXPECT_NE(dynamic_cast<LLDDriver*>(scanner->driver.get()), nullptr);
        const bool family = platform == 7 || platform == 11 || platform == 13 || platform == 14;
        // Each platform from 0 to 14 gets a scanner with this driver, but only four also get an
        // ability; for the others the pointer stays empty, so callers must test it before use.
        EXPECT_EQ(static_cast<bool>(scanner->ability), family);
        if (scanner->ability) {
            EXPECT_FALSE(scanner->ability->m_isSecureDelete);
        }
    }
    // The driver's constructor throws for identities like these, whereas create reports them by
    // returning an empty pointer.
    EXPECT_FALSE(kovrel::ScannerManager::create(
        kovrel::SimpleScannerInfo("X", kovrel::Platform(15), "", {}, kovrel::ConnectionType::Network)));
    EXPECT_FALSE(kovrel::ScannerManager::create(
        kovrel::SimpleScannerInfo("X", kovrel::Platform(13), "", {}, kovrel::ConnectionType(0))))
        << "a connection type without a code makes no scanner";
}

TEST(ScanExceptionText, CarriesTheStatusAndItsMessage)
{
    ScanException full(ScanStatus::NoDiskSpace);
    EXPECT_EQ(full.status, ScanStatus::NoDiskSpace);
    const QString message = Translate::getTrans()->m_statusMsgMap.value(ScanStatus::NoDiskSpace);
    // Without this check, a missing text would let the next comparison pass on two empty strings.
    ASSERT_FALSE(message.isEmpty());
    EXPECT_EQ(std::string(full.what()), message.toUtf8().toStdString());
    // A status without a text gives an empty string from what(), not a null pointer; EXPECT_STREQ
    // tells the two apart.
    ScanException none(ScanStatus::PageHeader);
    EXPECT_STREQ(none.what(), "");
    try {
        throw ScanException(ScanStatus::NoMemory);
    } catch (const std::runtime_error& e) {
        // Catching by reference to the base class keeps the whole object, so the status can still
        // be reached. If the type were different, this cast would throw std::bad_cast.
        EXPECT_EQ(dynamic_cast<const ScanException&>(e).status, ScanStatus::NoMemory);
    }
}

}  // namespace
