// Capability profiles: base defaults, template list operations and the four family profiles.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "Ability/Ability_A3.h"
#include "Ability/Ability_Fendal.h"
#include "Ability/Ability_Quorvane.h"
#include "Ability/Ability_Tovik.h"
#include "Ability/Ability_Velmar.h"
#include "Common/PaperGeometry.h"

using namespace kovrel;

namespace {

// The base profile with a push parser that refuses everything.
class PlainAbility : public BaseAbility {
public:
    // The index goes straight to the base constructor, and FreshProfile reads it back from
    // m_templateIndex even though the template list is still empty, so construction does not check
    // it against the list.
    explicit PlainAbility(int index) : BaseAbility(index) {}
    bool parsePushCmd(QByteArray, ScanParams&, Format&) override { return false; }
};

// Only the name is set and the parameters keep their defaults, because the list tests tell
// templates apart by name alone.
ScanTemplate named(const char* name)
{
    ScanTemplate t;
    t.name = QString::fromUtf8(name);
    return t;
}

using P = PaperType;
// The order matters as much as the content: QVector compares element by element, so a profile
// offering the same papers in another order fails.
const QVector<PaperType> Thirteen{P::A3,    P::A4,        P::A5,     P::A6,    P::K8,    P::Big16K, P::JisB4,
                                  P::JisB5, P::JisB6,     P::Statement, P::Ledger, P::Legal, P::Letter};
const QVector<PaperType> Eight{P::A4, P::A5, P::A6, P::Big16K, P::JisB5, P::JisB6, P::Statement, P::Letter};

// The list is taken by value, so the shared constants stay as they are. Extras go to the end in
// the order given and duplicates are kept, which means callers must list them as the profile
// appends them.
QVector<PaperType> plus(QVector<PaperType> list, std::initializer_list<PaperType> extra)
{
    for (PaperType p : extra)
        list.append(p);
    return list;
}

// The capability flags in their order, for table comparisons.
std::vector<bool> flagsOf(const BaseAbility& a)
{
    // Positions carry the meaning here. A flag added or moved in this list needs the same change
    // at the same position in flags(), or every comparison after that point checks the wrong
    // capability.
    return {a.m_isSupportFilter,       a.m_isSupportMassConvert,   a.m_isSupportWhitening,
            a.m_isSupportIdScan,       a.m_isSupportAutoCorrect,   a.m_isSupportAutoCrop,
            a.m_isSupportReverseImage, a.m_isSupportSideBySide,    a.m_isSupportTextDirection,
            a.m_isSupportSkipBlankPage, a.m_isSupportDeviceSetting, a.m_isSupportA3,
            a.m_isSupportAdf,          a.m_isSupportAdfDuplex,     a.m_isSupportRawData,
            a.m_isSupportInitiative,   a.m_isSecureDelete,         a.m_isSupportOriDirection,
            a.m_isSupportFlipDirection, a.m_isSupportImageScale};
}

// Flags by name: W whitening/ID/deskew/crop, S side by side, R reverse, O ori/flip/scale/raw,
// 3 A3 flatbed, F feeder, D duplex; skip blank page is always set.
std::vector<bool> flags(const std::string& set)
{
    // Letters may come in any order and may repeat. An unknown letter is ignored without a
    // message, so a typing error in a case shows up only as a flag mismatch.
    auto has = [&](char c) { return set.find(c) != std::string::npos; };
    const bool w = has('W');
    const bool o = has('O');
    // These are twenty values in the order of flagsOf(). "WS3F", for example, sets indexes 2 to 5,
    // 7, 11 and 12, plus the constant one at 9. Filter, mass conversion, text direction, device
    // setting, initiative and secure delete are fixed to false, so a profile that turns one of
    // them on needs a new letter here.
    return {false, false, w, w, w, w, has('R'), has('S'), false, true, false, has('3'), has('F'), has('D'), o,
            false, false, o, o, o};
}

}  // namespace

TEST(BaseAbility, FreshProfile)
{
    PlainAbility a(3);
    EXPECT_EQ(a.getPlatform(), 254);
    EXPECT_EQ(a.m_templateIndex, 3);
    EXPECT_TRUE(a.getTemplates().isEmpty());
    EXPECT_TRUE(a.getSource().isEmpty());
    EXPECT_TRUE(a.getResolution().isEmpty());
    EXPECT_TRUE(a.getScanPaper().isEmpty());
    EXPECT_TRUE(a.getMassConvert().isEmpty());
    // The three numbers are the lower bound, the upper bound and the default. The base threshold
    // of 90 differs from the family profiles, which are expected to give 127 or 180, so a family
    // that fails to set its own is noticed.
    EXPECT_EQ(a.getThreshold(), (RangValue{0, 255, 90}));
    EXPECT_EQ(a.getBrightness(), (RangValue{-100, 100, 0}));
    EXPECT_EQ(a.getContrast(), (RangValue{-100, 100, 0}));
    EXPECT_EQ(a.getGamma(), (RangValue{1, 99, 10}));
    // An empty set does not mean all false: skip blank page is still expected to be on in a bare
    // base profile.
    EXPECT_EQ(flagsOf(a), flags(""));
    EXPECT_EQ(a.getColorMode(), (QVector<ColorMode>{ColorMode::BlackWhite, ColorMode::Gray, ColorMode::Color}));
    EXPECT_EQ(a.getMulti(), (QVector<MultiType>{MultiType::Single, MultiType::ColorBlackWhite, MultiType::ColorGray,
                                                MultiType::ColorGrayBlackWhite}));
    EXPECT_EQ(a.getMergeSize(), (QVector<PaperType>{P::A3, P::A4, P::Keep}));
    EXPECT_EQ(a.getSplit(), (QVector<ImgSplit>{ImgSplit::None, ImgSplit::TwoPages, ImgSplit::ThreePages}));
    EXPECT_EQ(a.getColorCorrect(),
              (QVector<ColorCorrect>{ColorCorrect::Image, ColorCorrect::ImageText, ColorCorrect::Text}));
    EXPECT_EQ(a.getFilterType().size(), 6);
    EXPECT_EQ(a.getCompQuality().size(), 6);
    EXPECT_EQ(a.getCompQuality().last(), CompressLevel::Advanced);
    EXPECT_EQ(a.getOriginalDocSeq().first(), OriDocSeq::RightToLeft);
    // Other names of the flags follow the flags.
    a.m_hasIdScan = true;
    // The write above went through m_hasIdScan and is read here through the other name, so both
    // must share one value. A copy taken during construction would still read false.
    EXPECT_TRUE(a.m_isSupportIdScan);
    EXPECT_TRUE(a.m_hasSkipBlankPage);
}

TEST(BaseAbility, VirtualDefaults)
{
    PlainAbility a(0);
    const ScanArea area;
    // The colour mode decides which multi-output combinations make sense: a gray scan has no
    // colour image to derive others from, so the list shrinks from four entries to two.
    EXPECT_TRUE(a.updateColorMode(ColorMode::Gray, ScanSrc::Flatbed, area));
    EXPECT_EQ(a.getMulti(), (QVector<MultiType>{MultiType::Single, MultiType::GrayBlackWhite}));
    EXPECT_TRUE(a.updateColorMode(ColorMode::BlackWhite, ScanSrc::Flatbed, area));
    EXPECT_EQ(a.getMulti(), (QVector<MultiType>{MultiType::Single, MultiType::GrayBlackWhite}));
    // Colour comes last on purpose: the list was cut by the two calls before, so getting four
    // entries shows that the call rebuilds it and does not merely filter what is left.
    EXPECT_TRUE(a.updateColorMode(ColorMode::Color, ScanSrc::Flatbed, area));
    EXPECT_EQ(a.getMulti().size(), 4);
    // The base class answers false to these four updates, even for feeder sources. Families that
    // adapt their lists to the source override them and answer true.
    EXPECT_FALSE(a.updateSource(ScanSrc::Adf, ColorMode::Color, P::A4));
    EXPECT_FALSE(a.updatePaper(area, ScanSrc::Adf, ColorMode::Color));
    EXPECT_FALSE(a.updateDpi(ScanSrc::Adf, area));
    EXPECT_FALSE(a.updateSplit(ScanSrc::AdfDuplex));
    // Without an override the preview area is an empty one: flatbed paper, zero width and zero
    // dpi. Callers have to expect a resolution of 0 before dividing by it.
    const ScanArea preview = a.getMaxPreviewArea(ScanSrc::Adf);
    EXPECT_EQ(preview.paper, P::Flatbed);
    EXPECT_EQ(preview.width, 0);
    EXPECT_EQ(preview.unit, PaperUnit::Millimetre);
    EXPECT_EQ(preview.resolution, Resolution(0, 0));
}

TEST(BaseAbility, TemplateListOperations)
{
    PlainAbility a(0);
    for (const char* n : {"a", "b", "c", "d"})
        a.appendTemplate(named(n));
    EXPECT_EQ(a.getTemplatesName(), (QStringList{"a", "b", "c", "d"}));

    PlainAbility b(0);
    // The second profile starts from the same four names, so the two ways of replacing an entry
    // can be compared. Note the argument order: replaceTemplate takes the index first, setTemplate
    // takes it last.
    b.setTemplates(a.getTemplates());
    a.replaceTemplate(2, named("x"));
    b.setTemplate(named("x"), 2);
    EXPECT_EQ(a.getTemplatesName(), b.getTemplatesName());

    a.m_templateIndex = 3;
    a.removeTemplate(1);
    // Removing an entry does not move the current index. With a, x, d left, index 3 now lies one
    // past the end, so whoever removes a template has to choose a new current one.
    EXPECT_EQ(a.m_templateIndex, 3);
    EXPECT_EQ(a.getTemplatesName(), (QStringList{"a", "x", "d"}));
    a.m_templateIndex = 1;
    EXPECT_EQ(a.getCurTemplate().name, "x");

    // Indexes from stored settings may be out of range: refused, never read past the list.
    for (int bad : {-1, 3, 1000}) {
        // With three entries left, -1 lies before the list, 3 is the first index past it and 1000
        // is far outside. The first two catch an off-by-one in either bound check.
        a.m_templateIndex = bad;
        // A bad index yields a template with an empty name instead of a failure, so callers can
        // recognise it only by its content.
        EXPECT_TRUE(a.getCurTemplate().name.isEmpty()) << bad;
        EXPECT_TRUE(a.getTemplate(bad).name.isEmpty()) << bad;
        a.replaceTemplate(bad, named("y"));
        a.setTemplate(named("y"), bad);
        a.removeTemplate(bad);
        // The three writes above must each be a no-op: the replacement name must not be appended,
        // and no neighbouring entry may vanish.
        EXPECT_EQ(a.getTemplatesName(), (QStringList{"a", "x", "d"})) << bad;
    }
    QVector<ScanTemplate> moved{named("m")};
    // Setting the list replaces it as a whole, so the three old names are gone. The current index
    // is still 1000 from the loop, which is why only the names are checked.
    a.setTemplates(std::move(moved));
    EXPECT_EQ(a.getTemplatesName(), QStringList{"m"});
}

namespace {

// One row holds a profile's constructor call and everything expected right after it. The factory
// returns a new object owned by the caller, so rows cannot influence each other through the lists
// that a profile changes later.
struct FamilyCase {
    const char* what;
    std::function<BaseAbility*()> make;
    int platform;
    QVector<ColorMode> colorModes;
    QVector<ScanSrc> sources;
    QVector<Resolution> resolutions;
    QVector<PaperType> papers;  // after construction
    std::string flagSet;
    int thresholdDefault;
    // The length of this list is also the expected number of templates: five for the families with
    // the standard set, four for Fendal.
    QVector<ScanSrc> templateSources;
    PaperType templatePaper;
};

const QVector<ColorMode> AllModes{ColorMode::Auto, ColorMode::BlackWhite, ColorMode::Gray, ColorMode::Color};
// This equals the base default without the automatic mode; among the rows below only Fendal
// expects it.
const QVector<ColorMode> BaseModes{ColorMode::BlackWhite, ColorMode::Gray, ColorMode::Color};
using S = ScanSrc;

// Model names are matched strictly. For A3, "XZAZ3300 series" has a feeder but "zaz3300 series"
// does not, so the position of ZAZ is free while its case counts. For Tovik, "RV6194LQN series" is
// duplex, and a capital S or a trailing blank is enough to lose both the duplex source and the D
// flag.
std::vector<FamilyCase> familyCases()
{
    // The expected papers follow the source of the selected template. With a feeder, A3 template 0
    // has source Auto and leaves the thirteen papers alone, while template 1 has source Adf and
    // adds Auto. Without a feeder template 0 is a flatbed one and adds Flatbed and Manual.
    // Velmar's index 9 selects nothing, so it gives the plain thirteen. The D flag is separate
    // from the duplex source: A3 with a feeder lists AdfDuplex without it.
    return {
        {"A3 without feeder", [] { return new Ability_A3("TA3100 series", 0); }, 11, AllModes, {S::Auto, S::Flatbed},
         {DPI_200, DPI_300, DPI_600}, plus(Thirteen, {P::Flatbed, P::Manual}), "WS3", 127,
         {S::Flatbed, S::Flatbed, S::Flatbed, S::Flatbed, S::Flatbed}, P::A4LongEdge},
        {"A3 lower-case zaz", [] { return new Ability_A3("zaz3300 series", 0); }, 11, AllModes, {S::Auto, S::Flatbed},
         {DPI_200, DPI_300, DPI_600}, plus(Thirteen, {P::Flatbed, P::Manual}), "WS3", 127,
         {S::Flatbed, S::Flatbed, S::Flatbed, S::Flatbed, S::Flatbed}, P::A4LongEdge},
        {"A3 with feeder", [] { return new Ability_A3("XZAZ3300 series", 0); }, 11, AllModes,
         {S::Auto, S::Flatbed, S::Adf, S::AdfDuplex}, {DPI_200, DPI_300, DPI_600}, Thirteen, "WS3F", 127,
         {S::Auto, S::Adf, S::Adf, S::Auto, S::Auto}, P::A4LongEdge},
        {"A3 with feeder, template 1", [] { return new Ability_A3("ZAZ3300 series", 1); }, 11, AllModes,
         {S::Auto, S::Flatbed, S::Adf, S::AdfDuplex}, {DPI_200, DPI_300, DPI_600}, plus(Thirteen, {P::Auto}), "WS3F",
         127, {S::Auto, S::Adf, S::Adf, S::Auto, S::Auto}, P::A4LongEdge},
        {"Velmar", [] { return new Ability_Velmar("RV470LQN", 0); }, 13, AllModes,
         {S::Auto, S::Flatbed, S::Adf, S::AdfDuplex}, {DPI_150, DPI_200, DPI_300, DPI_600}, Thirteen, "WSRO3F", 127,
         {S::Auto, S::Adf, S::Adf, S::Auto, S::Auto}, P::A4LongEdge},
        {"Velmar, template 2", [] { return new Ability_Velmar("anything", 2); }, 13, AllModes,
         {S::Auto, S::Flatbed, S::Adf, S::AdfDuplex}, {DPI_150, DPI_200, DPI_300, DPI_600},
         plus(Thirteen, {P::Auto, P::Custom1, P::Custom2}), "WSRO3F", 127, {S::Auto, S::Adf, S::Adf, S::Auto, S::Auto},
         P::A4LongEdge},
        {"Velmar, stored index past the list", [] { return new Ability_Velmar("RV470LQN", 9); }, 13, AllModes,
         {S::Auto, S::Flatbed, S::Adf, S::AdfDuplex}, {DPI_150, DPI_200, DPI_300, DPI_600}, Thirteen, "WSRO3F", 127,
         {S::Auto, S::Adf, S::Adf, S::Auto, S::Auto}, P::A4LongEdge},
        {"Tovik duplex model", [] { return new Ability_Tovik("RV6194LQN series", 0); }, 14, AllModes,
         {S::Auto, S::Flatbed, S::Adf, S::AdfDuplex}, {DPI_75, DPI_150, DPI_300, DPI_600, DPI_1200}, {}, "WFD", 127,
         {S::Auto, S::Adf, S::Adf, S::Auto, S::Auto}, P::A4},
        {"Tovik capital S", [] { return new Ability_Tovik("RV6194LQN Series", 0); }, 14, AllModes,
         {S::Auto, S::Flatbed, S::Adf}, {DPI_75, DPI_150, DPI_300, DPI_600, DPI_1200}, {}, "WF", 127,
         {S::Auto, S::Adf, S::Adf, S::Auto, S::Auto}, P::A4},
        {"Tovik trailing blank", [] { return new Ability_Tovik("RV6194LQN series ", 0); }, 14, AllModes,
         {S::Auto, S::Flatbed, S::Adf}, {DPI_75, DPI_150, DPI_300, DPI_600, DPI_1200}, {}, "WF", 127,
         {S::Auto, S::Adf, S::Adf, S::Auto, S::Auto}, P::A4},
        {"Fendal", [] { return new Ability_Fendal(0); }, 7, BaseModes, {S::Auto, S::Flatbed, S::Adf, S::AdfDuplex}, {},
         {}, "", 180, {S::Auto, S::Adf, S::Adf, S::Auto}, P::A3},
        {"Quorvane", [] { return new Ability_Quorvane("ZAZ", 0); }, 11, AllModes, {S::Adf, S::AdfDuplex},
         {DPI_75, DPI_150, DPI_300, DPI_600, DPI_1200}, {}, "W3F", 127, {S::Auto, S::Adf, S::Adf, S::Auto, S::Auto},
         P::A4},
    };
}

}  // namespace

TEST(FamilyAbility, ListsFlagsAndRanges)
{
    for (const FamilyCase& c : familyCases()) {
        SCOPED_TRACE(c.what);
        // The object is deleted through a base pointer, which requires BaseAbility to have a
        // virtual destructor.
        std::unique_ptr<BaseAbility> a(c.make());
        EXPECT_EQ(a->getPlatform(), c.platform);
        EXPECT_EQ(a->getColorMode(), c.colorModes);
        EXPECT_EQ(a->getSource(), c.sources);
        EXPECT_EQ(a->getResolution(), c.resolutions);
        EXPECT_EQ(a->getScanPaper(), c.papers);
        EXPECT_EQ(flagsOf(*a), flags(c.flagSet));
        // Only the default varies between families; the bounds 0 and 255 are common to all rows.
        EXPECT_EQ(a->getThreshold(), (RangValue{0, 255, c.thresholdDefault}));
        EXPECT_EQ(a->getGamma(), (RangValue{1, 99, 10}));
        EXPECT_EQ(a->getSplit(), (QVector<ImgSplit>{ImgSplit::None, ImgSplit::TwoPages, ImgSplit::ThreePages}));
        // This has to be fatal: getTemplate() answers a missing index with an empty template, so
        // the loop would report wrong sources and papers instead of the wrong count. It also ends
        // the test for the families after this one.
        ASSERT_EQ(a->getTemplates().size(), c.templateSources.size());
        for (int i = 0; i < c.templateSources.size(); ++i) {
            EXPECT_EQ(a->getTemplate(i).params.source, c.templateSources[i]) << i;
            EXPECT_EQ(a->getTemplate(i).params.paper, c.templatePaper) << i;
        }
    }
}

TEST(FamilyAbility, StandardTemplates)
{
    // Sizes are A4 at 300 dpi, cut to whole pixels: 210 / 25.4 * 300 = 2480.3 gives 2480 and 297 /
    // 25.4 * 300 = 3507.9 gives 3507. A3 and Velmar feed A4 by its long edge, so their width and
    // height are swapped.
    struct Case {
        const char* what;
        std::function<BaseAbility*()> make;
        double width, height;
        int ori, flip;
    } cases[] = {
        {"A3", [] { return new Ability_A3("ZAZ1", 0); }, 3507, 2480, 0, 0},
        {"Velmar", [] { return new Ability_Velmar("RV470LQN", 0); }, 3507, 2480, 1, 1},
        {"Tovik", [] { return new Ability_Tovik("RV6150LQN series", 0); }, 2480, 3507, 0, 0},
        {"Quorvane", [] { return new Ability_Quorvane("", 0); }, 2480, 3507, 0, 0},
    };
    // Names and modes are parallel arrays indexed by template position. The literals are decoded
    // as UTF-8, so this source has to stay in that encoding.
    const char* names[] = {"照片、图像等", "包含文本的文档", "彩色文档", "一般用途", "用于OCR的扫描"};
    const ColorMode modes[] = {ColorMode::Color, ColorMode::Gray, ColorMode::Color, ColorMode::Gray, ColorMode::Gray};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<BaseAbility> a(c.make());
        ASSERT_EQ(a->getTemplates().size(), 5);
        for (int i = 0; i < 5; ++i) {
            // The parameters below are a reference into this template, so it needs a name of its
            // own that lives until the end of the loop body.
            const ScanTemplate& t = a->getTemplate(i);
            const ScanParams& p = t.params;
            EXPECT_EQ(t.name, QString::fromUtf8(names[i]));
            EXPECT_EQ(t.role, ScanTemplate::Role::Default);
            EXPECT_EQ(p.colorMode, modes[i]);
            EXPECT_EQ(p.resolution, DPI_300);
            EXPECT_EQ(p.unit, PaperUnit::Pixel);
            EXPECT_EQ(p.x, 0);
            EXPECT_EQ(p.y, 0);
            EXPECT_EQ(p.width, c.width);
            EXPECT_EQ(p.height, c.height);
            EXPECT_EQ(static_cast<int>(p.oriDirec), c.ori);
            EXPECT_EQ(static_cast<int>(p.flipDirec), c.flip);
            // One combined check, so a failure says that some switch is on but not which. Fendal
            // is the exception with multiFeed on, and is tested separately.
            EXPECT_FALSE(p.idScan || p.rawData || p.multiFeed || p.powerOff || p.mixedSize);
            EXPECT_EQ(p.imgProc.gamma, 10);
            EXPECT_EQ(p.imgProc.threshold, 127);
            EXPECT_EQ(p.imgProc.colorCorrection, 2);
            EXPECT_EQ(p.imgProc.imageScale, 100);
            EXPECT_EQ(p.imgProc.imgMergeSize, 1);
            EXPECT_EQ(p.imgProc.whiteningData, (WhiteningData{2.5, 2.5, 2.5, 2.5}));
            // Blank page detection is on only in the last template, the one for OCR, although
            // every profile reports the capability.
            EXPECT_EQ(p.imgProc.detectBlankPage, i == 4);
            EXPECT_EQ(p.imgProc.brightness, 0);
            EXPECT_EQ(p.comprLevel, CompressLevel::None);
        }
    }
}

// Fendal has its own test because its set differs in more than values: there are four templates,
// and the colour document comes before the text document, so the standard tables cannot be reused
// by index.
TEST(FamilyAbility, FendalTemplates)
{
    Ability_Fendal a(0);
    const char* names[] = {"照片、图像等", "彩色文档", "包含文本的文档", "一般用途"};
    const ColorMode modes[] = {ColorMode::Color, ColorMode::Color, ColorMode::Gray, ColorMode::Gray};
    ASSERT_EQ(a.getTemplates().size(), 4);
    for (int i = 0; i < 4; ++i) {
        const ScanParams& p = a.getTemplate(i).params;
        EXPECT_EQ(a.getTemplate(i).name, QString::fromUtf8(names[i]));
        EXPECT_EQ(p.colorMode, modes[i]);
        EXPECT_EQ(p.paper, P::A3);
        EXPECT_EQ(p.unit, PaperUnit::Millimetre);
        // No rectangle is stored, only the A3 paper type, unlike the standard templates with their
        // pixel sizes. Code that reads the width directly gets 0 here.
        EXPECT_EQ(p.width, 0);
        EXPECT_TRUE(p.multiFeed);
        // The template threshold equals the profile's own default of 180, just as the standard
        // templates repeat their 127.
        EXPECT_EQ(p.imgProc.threshold, 180);
        EXPECT_EQ(p.imgProc.colorCorrection, 0);
        EXPECT_EQ(p.imgProc.imgMergeSize, 0);
        EXPECT_EQ(p.imgProc.imageScale, 100);
        EXPECT_EQ(p.imgProc.whiteningData, (WhiteningData{15, 15, 15, 15}));
    }
}

// The profiles are stateful: each update rewrites lists that the next check reads, so the order of
// the calls is part of the test.
TEST(FamilyAbility, UpdateRules)
{
    Ability_A3 a3("ZAZ3500 series", 0);
    const ScanArea area;
    a3.updateSource(S::Flatbed, ColorMode::Color, P::A4);
    const QVector<PaperType> flatbed = plus(Thirteen, {P::Flatbed, P::Manual});
    EXPECT_EQ(a3.getScanPaper(), flatbed);
    EXPECT_TRUE(a3.updateSource(S::AdfManualDuplex, ColorMode::Color, P::A4));
    EXPECT_EQ(a3.getScanPaper(), flatbed);
    // The list is rebuilt, not extended: Flatbed and Manual from the calls before are gone and
    // only Auto follows the thirteen papers.
    EXPECT_TRUE(a3.updateSource(S::AdfDuplex, ColorMode::Color, P::A4));
    EXPECT_EQ(a3.getScanPaper(), plus(Thirteen, {P::Auto}));
    // A source without extras brings the plain list back, so the Auto added for duplex must not
    // linger.
    EXPECT_TRUE(a3.updateSource(S::Separate, ColorMode::Color, P::A4));
    EXPECT_EQ(a3.getScanPaper(), Thirteen);
    // Booklet splitting needs both sides of a sheet. It is appended for duplex and has to
    // disappear again for the single-sided feeder, which returns the list to three entries.
    EXPECT_TRUE(a3.updateSplit(S::AdfDuplex));
    EXPECT_EQ(a3.getSplit().last(), ImgSplit::Booklet);
    EXPECT_TRUE(a3.updateSplit(S::Adf));
    EXPECT_EQ(a3.getSplit().size(), 3);
    // The list is emptied first because the constructor already filled it with the same three
    // values; otherwise an updateDpi() that does nothing would pass.
    a3.setResolution({});
    EXPECT_TRUE(a3.updateDpi(S::Adf, area));
    EXPECT_EQ(a3.getResolution(), (QVector<Resolution>{DPI_200, DPI_300, DPI_600}));

    Ability_Velmar velmar("RV470LQN", 0);
    EXPECT_TRUE(velmar.updateSource(S::Adf, ColorMode::Color, P::A4));
    EXPECT_EQ(velmar.getScanPaper(), plus(Thirteen, {P::Auto, P::Custom1, P::Custom2}));
    EXPECT_TRUE(velmar.getResolution().contains(DPI_150));
    EXPECT_FALSE(a3.getResolution().contains(DPI_150));

    Ability_Tovik tovik("RV6150LQN series", 0);
    // True does not promise a filled list: Tovik accepts the source and still offers no papers.
    // Its dpi and split updates answer false.
    EXPECT_TRUE(tovik.updateSource(S::Flatbed, ColorMode::Color, P::A4));
    EXPECT_TRUE(tovik.getScanPaper().isEmpty());
    EXPECT_FALSE(tovik.updateDpi(S::Flatbed, area));
    EXPECT_FALSE(tovik.updateSplit(S::AdfDuplex));
    EXPECT_FALSE(tovik.getResolution().contains(DPI_200));

    Ability_Fendal fendal(0);
    // Fendal starts with empty paper and resolution lists, and this one call fills both, so a
    // source has to be chosen before either list is of use.
    EXPECT_TRUE(fendal.updateSource(S::Flatbed, ColorMode::Color, P::A4));
    EXPECT_EQ(fendal.getScanPaper(),
              (QVector<PaperType>{P::Flatbed, P::A4, P::A5, P::A6, P::JisB5, P::Letter, P::Manual}));
    EXPECT_EQ(fendal.getResolution(), (QVector<Resolution>{DPI_75, DPI_200, DPI_300, DPI_600, DPI_1200}));
    // Moving to the duplex feeder drops Flatbed and Manual and also the lowest and highest
    // resolutions, 75 and 1200 dpi.
    EXPECT_TRUE(fendal.updateSource(S::AdfDuplex, ColorMode::Color, P::A4));
    EXPECT_EQ(fendal.getScanPaper(), (QVector<PaperType>{P::A4, P::A5, P::A6, P::JisB5, P::Letter}));
    EXPECT_EQ(fendal.getResolution(), (QVector<Resolution>{DPI_200, DPI_300, DPI_600}));
    // The single-sided feeder additionally takes Legal, which the duplex list lacks, so the two
    // feeder sources cannot share one list.
    EXPECT_TRUE(fendal.updateSource(S::Adf, ColorMode::Color, P::A4));
    EXPECT_EQ(fendal.getScanPaper(), (QVector<PaperType>{P::A4, P::A5, P::A6, P::JisB5, P::Letter, P::Legal}));

    Ability_Quorvane quorvane("", 0);
    // Quorvane refuses the source update as well, unlike Tovik, though both end up with an empty
    // paper list.
    EXPECT_FALSE(quorvane.updateSource(S::Flatbed, ColorMode::Color, P::A4));
    EXPECT_FALSE(quorvane.updateDpi(S::Flatbed, area));
    EXPECT_FALSE(quorvane.updateSplit(S::AdfDuplex));
    EXPECT_TRUE(quorvane.getScanPaper().isEmpty());
}
