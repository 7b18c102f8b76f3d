// Enumeration values, resolution ordering, whitening margins and the text-key tables.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QVariant>

#include <iterator>

#include "Common/ScanOptions.h"
#include "Common/ScanTypes.h"
#include "Common/TextKeys.h"

using namespace kovrel;

// Compares the lengths of the (x, y) vectors, so 300x600 and 600x300 are equivalent and neither is
// less. A std::set or std::map using this order would treat them as one key. 299x600 is less,
// since 89401 + 360000 = 449401 is below 450000. The 65535 case needs more than 32 bits: a wrapped
// signed sum would be negative and sort below DPI_1200.
TEST(Resolution, OrderedByVectorLength)
{
    struct Case {
        Resolution a, b;
        bool less;
    } cases[] = {
        {DPI_75, DPI_150, true},
        {DPI_150, DPI_75, false},
        {Resolution(300, 600), Resolution(600, 300), false},
        {Resolution(600, 300), Resolution(300, 600), false},
        {Resolution(299, 600), Resolution(600, 300), true},
        {DPI_300, DPI_300, false},
        {Resolution(0, 0), Resolution(0, 1), true},
        {Resolution(65535, 65535), DPI_1200, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a < c.b, c.less) << c.a.x << "x" << c.a.y << " < " << c.b.x << "x" << c.b.y;
}

TEST(Resolution, NamedConstantsHaveEqualAxes)
{
    const struct {
        Resolution r;
        unsigned short dpi;
    } cases[] = {{DPI_75, 75},   {DPI_150, 150}, {DPI_200, 200},  {DPI_300, 300},
                 {DPI_400, 400}, {DPI_600, 600}, {DPI_1200, 1200}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.r.x, c.dpi);
        EXPECT_EQ(c.r.y, c.dpi);
        EXPECT_TRUE(c.r == Resolution(c.dpi, c.dpi));
        // The constructor with one argument uses it for both axes.
        EXPECT_TRUE(c.r == Resolution(c.dpi));
    }
}

TEST(Resolution, JsonReadingKeepsLow16BitsAndDefaultsToZero)
{
    Resolution r(1, 2);
    // Assigning from JSON replaces both axes; the object is reused below to show that old values
    // do not survive.
    r = QJsonObject{{"XRes", 300}, {"YRes", 600}};
    EXPECT_EQ(r.x, 300);
    EXPECT_EQ(r.y, 600);

    // 65536 + 75 = 65611 keeps only its low 16 bits, which is 75. The missing YRes becomes 0 and
    // does not stay at 600.
    r = QJsonObject{{"XRes", 65536 + 75}};
    EXPECT_EQ(r.x, 75);
    EXPECT_EQ(r.y, 0);

    // QJsonValue::toInt() does not convert strings and returns its default for numbers that are
    // not whole, so both axes end as 0.
    r = QJsonObject{{"XRes", "300"}, {"YRes", 2.5}};
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);

    const QJsonObject json = Resolution(200, 400).toJson();
    EXPECT_EQ(json.value("XRes").toInt(), 200);
    EXPECT_EQ(json.value("YRes").toInt(), 400);
    EXPECT_EQ(json.size(), 2);
}

TEST(WhiteningData, ScalingComparingAndJson)
{
    WhiteningData w{2.5, 2.5, 2.5, 2.5};
    // 2.5 and 250 are exact in binary, so the exact comparison that follows is reliable.
    w *= 100;
    EXPECT_EQ(w, (WhiteningData{250, 250, 250, 250}));

    WhiteningData a{1, 2, 3, 4};
    WhiteningData b = a;
    EXPECT_TRUE(a == b);
    // Margins that differ by as little as 0.001 count as different.
    b.rightMargin += 0.001;
    EXPECT_FALSE(a == b);

    WhiteningData read{9, 9, 9, 9};
    read = a.toJson();
    EXPECT_EQ(read, a);
    // Four distinct values pin the member order, which brace initialisation depends on: top,
    // bottom, left, right.
    EXPECT_EQ(a.toJson().value("topMargin").toDouble(), 1);
    EXPECT_EQ(a.toJson().value("bottomMargin").toDouble(), 2);
    EXPECT_EQ(a.toJson().value("leftMargin").toDouble(), 3);
    EXPECT_EQ(a.toJson().value("rightMargin").toDouble(), 4);

    // Starts from the margins 1 to 4, so the zeros show that a value of the wrong type and missing
    // keys both overwrite what was there.
    read = QJsonObject{{"topMargin", "x"}};
    EXPECT_EQ(read, (WhiteningData{0, 0, 0, 0}));
}

TEST(ScanStatus, ErrorFlagMarksErrors)
{
    EXPECT_FALSE(isError(ScanStatus::Done));
    EXPECT_FALSE(isError(ScanStatus::Ok));
    EXPECT_FALSE(isError(ScanStatus::NoData));
    EXPECT_TRUE(isError(ScanStatus::NotConnected));
    EXPECT_TRUE(isError(ScanStatus::NoDevice));
    // Errors are a small code plus 128, which makes NoDiskSpace 141, the number that the text key
    // test below uses directly.
    EXPECT_EQ(static_cast<int>(ScanStatus::NoDiskSpace), 128 + 13);
    EXPECT_EQ(static_cast<int>(ScanStatus::ScanDisabled), 128 + 37);
}

// A lookup without a matching row returns -1, so callers have to test for it before using the
// result as a text key.
TEST(TextKeys, ValuesWithoutRowsHaveNoKey)
{
    EXPECT_EQ(textKeyOf(FormatTextKeys, static_cast<int>(Format::Jpeg)), -1);
    EXPECT_EQ(textKeyOf(FormatTextKeys, static_cast<int>(Format::Xps)), -1);
    EXPECT_EQ(textKeyOf(FormatTextKeys, static_cast<int>(Format::OcrPdf)), 323);
    // Different values may share a text, so a key cannot be turned back into a single value.
    EXPECT_EQ(textKeyOf(PaperTextKeys, 39), textKeyOf(PaperTextKeys, 40));
    EXPECT_EQ(textKeyOf(PaperTextKeys, 54), textKeyOf(PaperTextKeys, 55));
    EXPECT_EQ(textKeyOf(PaperTextKeys, 59), -1);
    EXPECT_EQ(textKeyOf(PaperTextKeys, 254), 256);
    EXPECT_EQ(std::size(PaperTextKeys), 62u);
    EXPECT_EQ(std::size(StatusMessageKeys), 38u);
    EXPECT_EQ(std::size(StatusTitleKeys), 20u);
    // Statuses with no text in either table; 163 is 128 + 35, so even an error can lack one.
    for (int status : {7, 8, 163, 5, 6}) {
        EXPECT_EQ(textKeyOf(StatusMessageKeys, status), -1) << status;
        EXPECT_EQ(textKeyOf(StatusTitleKeys, status), -1) << status;
    }
    EXPECT_EQ(textKeyOf(StatusMessageKeys, 141), textKeyOf(StatusMessageKeys, 142));
    EXPECT_EQ(textKeyOf(StatusTitleKeys, 141), textKeyOf(StatusTitleKeys, 142));
    // Status 145 has a message but no title. The loop below therefore checks one direction only.
    EXPECT_EQ(textKeyOf(StatusMessageKeys, 145), 231);
    EXPECT_EQ(textKeyOf(StatusTitleKeys, 145), -1);
    // Every status with a title has a message.
    for (const TextKey& row : StatusTitleKeys)
        EXPECT_NE(textKeyOf(StatusMessageKeys, row.value), -1) << row.value;
    EXPECT_EQ(textKeyOf(ColorCorrectTextKeys, 0), -1);
    EXPECT_EQ(textKeyOf(ColorCorrectTextKeys, 2), 383);
    // Keys do not follow the order of the values (3 gives 362, 4 gives 361), so they have to be
    // looked up and not computed from an offset.
    EXPECT_EQ(textKeyOf(MultiTypeTextKeys, 3), 362);
    EXPECT_EQ(textKeyOf(MultiTypeTextKeys, 4), 361);
    EXPECT_EQ(textKeyOf(UnitTextKeys, 3), -1);
}

TEST(TextKeys, ResolutionsFindTheRowOfEqualLength)
{
    EXPECT_EQ(dpiTextKeyOf(DPI_75), 16);
    // 105² + 15² = 11025 + 225 = 11250, the same as 75² + 75², so this finds the 75 dpi row.
    EXPECT_EQ(dpiTextKeyOf(Resolution(105, 15)), 16);
    // Only an equal length matches; the nearest row is not taken instead.
    EXPECT_EQ(dpiTextKeyOf(Resolution(100, 100)), -1);
    EXPECT_EQ(dpiTextKeyOf(DPI_1200), 24);
    EXPECT_EQ(dpiTextKeyOf(DPI_600), 23);
}

TEST(PushScanPaper, CodesMapToPaperSizes)
{
    // Two codes may lead to one paper size. The table is indexed directly by code, so its order
    // must follow the PushScanPaper values.
    EXPECT_EQ(PushScanPaperSizes[32], 59);
    EXPECT_EQ(PushScanPaperSizes[33], 59);
    EXPECT_EQ(PushScanPaperSizes[44], 40);
    EXPECT_EQ(PushScanPaperSizes[43], 39);
    EXPECT_EQ(PushScanPaperSizes[static_cast<int>(PushScanPaper::Manual)], 58);
    EXPECT_EQ(PushScanPaperSizes[static_cast<int>(PushScanPaper::AutoSize)], 56);
    EXPECT_EQ(PushScanPaperSizes[static_cast<int>(PushScanPaper::EnvLongSize)], 53);
}

TEST(MetaTypes, EnumerationsTravelInVariants)
{
    const QVariant v = QVariant::fromValue(ConnectionType::Network);
    // QVariant converts a registered enumeration to its underlying number.
    EXPECT_EQ(v.toInt(), 2);
    // Qt finds types by name in string-based connections, so the namespace has to be part of the
    // registered name.
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<ScanSrc>()), "kovrel::ScanSrc");
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<CompressLevel>()), "kovrel::CompressLevel");
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<Resolution>()), "kovrel::Resolution");
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<RangValue>()), "kovrel::RangValue");
}
