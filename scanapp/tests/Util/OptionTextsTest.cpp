// Tests of the option value texts and scan status texts held beside the key table.
#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <vector>

#include "Util/Translate.h"

namespace {

using namespace kovrel;

// Fetches the expected text from the same key table the lookups use. The comparisons therefore
// check which key a value leads to, not the wording; a few literal texts in the tests cover that.
QString key(int k)
{
    return GetStr(StrEnum(k));
}

// One row: enumeration value -> text key; -1 means "no row" (a null text).
struct Row {
    // The value is kept as an int so that one row type serves every enumeration; checkRows casts
    // it to the one under test.
    int value;
    int key;
};

// Checks a lookup function against rows, and that values outside give a null text.
template <typename Enum, typename Fn>
void checkRows(const char* name, Fn fn, const std::vector<Row>& rows, const std::vector<int>& without)
{
    for (const Row& r : rows)
        EXPECT_EQ(fn(static_cast<Enum>(r.value)), key(r.key)) << name << " " << r.value;
    // isNull is stricter than isEmpty: a QString holding "" is empty but not null, so a lookup
    // that returned "" for an unknown value would fail here.
    for (int v : without)
        EXPECT_TRUE(fn(static_cast<Enum>(v)).isNull()) << name << " " << v;
}

TEST(OptionTexts, SmallEnumerations)
{
    // Reads as: value 0 gives the text of key 257, value 1 that of key 301, and 2 and -1 have no
    // row. Several enumerations share a key, 257 and 202 above all, so changing such a text shows
    // in many options.
    checkRows<UnderColorRemoval>("ucr", GetUcrStr, {{0, 257}, {1, 301}}, {2, -1});
    checkRows<ImgSplit>("split", GetSplitStr, {{0, 257}, {1, 276}, {2, 277}, {3, 372}}, {4});
    // Keys need not rise with the values: 3 leads to 362 and 4 to 361. Deriving a key from the
    // value by an offset would swap these two texts.
    checkRows<MultiType>("multi", GetMultiStr, {{0, 358}, {1, 359}, {2, 360}, {3, 362}, {4, 361}}, {5});
    checkRows<ImgMerge>("merge", GetMergeStr, {{0, 257}, {1, 367}, {2, 368}, {3, 369}}, {4});
    checkRows<OriDirection>("ori", GetOriDirecStr, {{0, 257}, {1, 80}, {2, 83}, {3, 81}, {4, 82}}, {5});
    checkRows<FlipDirection>("flip", GetFlipDirecStr, {{0, 257}, {1, 86}, {2, 87}, {3, 84}, {4, 85}}, {5});
    checkRows<ColorMode>("color", GetColorModeStr, {{0, 202}, {1, 13}, {2, 14}, {3, 15}}, {4});
    checkRows<ScanSrc>("source", GetSourceStr, {{0, 202}, {1, 11}, {2, 12}, {3, 98}, {4, 8}, {5, 9}, {6, 10}}, {7});
    // Values 1 and 6 are gaps inside the range, so a check against the highest value would not be
    // enough to tell whether a format has a text.
    checkRows<Format>("format", GetFormatStr, {{0, 170}, {2, 171}, {3, 173}, {4, 174}, {5, 201}, {7, 322}, {8, 323}},
                      {1, 6, 9});
    checkRows<CompressLevel>("comp", GetCompModeStr, {{0, 257}, {1, 317}, {2, 318}, {3, 316}, {4, 315}, {5, 319}},
                             {6});
    // Here the rows start at 1; value 0 gives a null text, unlike in the other enumerations of
    // this test.
    checkRows<ColorCorrect>("cc", GetColorCorrectStr, {{1, 260}, {2, 383}, {3, 262}}, {0, 4});
    checkRows<OriDocSeq>("seq", GetOriDocSeqStr, {{0, 377}, {1, 376}, {2, 379}, {3, 378}}, {4});
    checkRows<NoiseOPT>("noise", GetNoiseStr, {{0, 259}, {1, 258}}, {2});
    checkRows<AdjustMode>("adjust", GetAdjustModeStr, {{0, 202}, {1, 365}}, {2});
    checkRows<FilterType>("filter", GetFilterStr, {{0, 257}, {1, 263}, {2, 264}, {3, 265}, {4, 275}, {5, 266}}, {6});
    checkRows<MassConvert>("mass", GetMassConvertStr, {{0, 315}, {1, 354}, {2, 317}}, {3});

    EXPECT_EQ(GetColorCorrectStr(ColorCorrect::ImageText).toUtf8(), QByteArray("图文模式"));
    EXPECT_EQ(GetMultiStr(MultiType::ColorGrayBlackWhite).toUtf8(), QByteArray("彩色+灰阶+黑白"));
    EXPECT_FALSE(key(172).isEmpty());  // "JPEG" exists as a key but has no format row
}

TEST(OptionTexts, PaperTexts)
{
    // Different values may share a text: 39 and 40 both lead to key 60, 54 and 55 both to 416. A
    // text therefore cannot be turned back into a single paper value.
    const std::vector<Row> rows = {
        {0, 188},  {1, 25},   {2, 26},   {3, 27},   {4, 28},   {5, 46},   {6, 47},   {7, 33},   {8, 34},
        {9, 411},  {10, 29},  {11, 30},  {12, 31},  {13, 32},  {14, 48},  {15, 49},  {16, 50},  {17, 53},
        {18, 54},  {19, 51},  {20, 52},  {21, 55},  {22, 56},  {23, 44},  {24, 418}, {25, 419}, {26, 45},
        {27, 421}, {28, 43},  {29, 41},  {30, 42},  {31, 423}, {32, 422}, {33, 414}, {34, 415}, {35, 420},
        {36, 57},  {37, 58},  {38, 59},  {39, 60},  {40, 60},  {41, 62},  {42, 63},  {43, 64},  {44, 65},
        {45, 66},  {46, 67},  {47, 68},  {48, 69},  {49, 70},  {50, 71},  {51, 72},  {52, 73},  {53, 74},
        {54, 416}, {55, 416}, {56, 37},  {57, 40},  {58, 255}, {61, 38},  {63, 39},  {254, 256},
    };
    // Values 0 to 58 make 59 rows, and 61, 63 and 254 bring them to 62. The same number is
    // expected of the map below, so a row added there without one here fails the test.
    ASSERT_EQ(rows.size(), 62u);
    checkRows<PaperType>("paper", GetPaperStr, rows, {59, 60, 62, 64, 65, 253, 255});
    EXPECT_EQ(Translate::getTrans()->m_paperStrMap.size(), 62);
    EXPECT_EQ(GetPaperStr(PaperType(40)).toUtf8(), QByteArray("4x6 Inch 长边"));
    // The literal has to match the table letter for letter; changing the spelling there means
    // changing it here.
    EXPECT_EQ(GetPaperStr(PaperType(55)), QString("Invioce"));
}

TEST(OptionTexts, ResolutionsMatchByVectorLength)
{
    struct Case {
        unsigned short x, y;
        const char* text;  // null: no row
    };
    // The lookup compares the length of (x, y), not the two numbers: 105² + 15² = 11250 = 75² +
    // 75², so 105 x 15 gets the 75 dpi text. 300 x 600 gives 450000, which matches no row.
    const Case cases[] = {
        {75, 75, "75  dpi"},   {150, 150, "150 dpi"}, {200, 200, "200 dpi"},   {300, 300, "300 dpi"},
        {400, 400, "400 dpi"}, {600, 600, "600 dpi"}, {1200, 1200, "1200 dpi"}, {105, 15, "75  dpi"},
        {100, 100, nullptr},   {500, 500, nullptr},   {300, 600, nullptr},
    };
    for (const Case& c : cases) {
        const QString text = GetDpiStr(Resolution(c.x, c.y));
        if (c.text == nullptr)
            EXPECT_TRUE(text.isNull()) << c.x << "x" << c.y;
        else
            EXPECT_EQ(text, QString(c.text)) << c.x << "x" << c.y;
    }
    EXPECT_EQ(Translate::getTrans()->m_dpiStrMap.size(), 7);
}

TEST(OptionTexts, Units)
{
    EXPECT_EQ(GetUnitStr(PaperUnit::Millimetre), key(271));
    EXPECT_EQ(GetUnitStr(PaperUnit::Inch).toUtf8(), QByteArray("英寸"));
    EXPECT_EQ(GetUnitStr(PaperUnit::Pixel), key(270));
    // This lookup differs from those checked by checkRows: an unknown unit gives an empty text
    // that is not null, so callers cannot detect it with isNull.
    const QString other = GetUnitStr(PaperUnit(3));
    EXPECT_TRUE(other.isEmpty());
    EXPECT_FALSE(other.isNull());
}

TEST(OptionTexts, StatusMessagesAndTitles)
{
    struct Case {
        int status;
        int message;  // -1: none
        int title;    // -1: none
    };
    // A status may have a message without a title, as 145 does, or neither, as 163. Texts can be
    // shared: 141 and 142 have the same pair, 143 and 144 only the title.
    const Case cases[] = {
        {4, 97, 97},     {129, 139, 140}, {130, 141, 142}, {131, 162, 163}, {132, 197, 198}, {133, 143, 145},
        {134, 146, 147}, {135, 152, 153}, {136, 154, 155}, {137, 148, 149}, {138, 193, 194}, {139, 156, 157},
        {140, 210, 211}, {141, 158, 159}, {142, 158, 159}, {143, 229, 249}, {144, 228, 249}, {145, 231, -1},
        {146, 232, -1},  {147, 233, -1},  {148, 234, -1},  {149, 235, -1},  {150, 236, -1},  {151, 237, -1},
        {152, 238, -1},  {153, 239, -1},  {154, 240, -1},  {155, 241, -1},  {156, 242, -1},  {157, 243, -1},
        {158, 160, 161}, {159, 244, -1},  {160, 245, -1},  {161, 246, -1},  {162, 214, 215}, {164, 248, -1},
        {165, 144, -1},  {166, 216, 217}, {5, -1, -1},     {6, -1, -1},     {7, -1, -1},     {8, -1, -1},
        {163, -1, -1},
    };
    const Translate* t = Translate::getTrans();
    for (const Case& c : cases) {
        const ScanStatus s = static_cast<ScanStatus>(c.status);
        // value() returns a default-constructed, null QString for a missing key and, unlike
        // operator[], inserts nothing, so these queries do not disturb the sizes checked at the
        // end.
        if (c.message < 0)
            EXPECT_TRUE(t->m_statusMsgMap.value(s).isNull()) << c.status;
        else
            EXPECT_EQ(t->m_statusMsgMap.value(s), key(c.message)) << c.status;
        if (c.title < 0)
            EXPECT_TRUE(t->m_statusTitleMap.value(s).isNull()) << c.status;
        else
            EXPECT_EQ(t->m_statusTitleMap.value(s), key(c.title)) << c.status;
    }
    // Status 4 and 129 to 166 without 163 make 38 messages; 4, 129 to 144, 158, 162 and 166 make
    // 20 titles. The sizes rule out further rows for statuses not listed above.
    EXPECT_EQ(t->m_statusMsgMap.size(), 38);
    EXPECT_EQ(t->m_statusTitleMap.size(), 20);
    EXPECT_EQ(t->m_statusMsgMap.value(ScanStatus::MutualAuthFailed).toUtf8(), QByteArray("双向认证失败"));
}

}  // namespace
