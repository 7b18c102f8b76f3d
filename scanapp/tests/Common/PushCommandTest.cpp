// Push-scan command parsing of the family profiles: the parameters a command gives, and refused commands.
#include <gtest/gtest.h>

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

// A 10-byte command with bytes 1 to 6 given.
QByteArray command(int res, int color, int paper, int format, int source, int merge, int length = 10)
{
    QByteArray cmd(length, '\0');
    const int bytes[] = {0, res, color, paper, format, source, merge};
    // The loop stops at the shorter of length and 7, so a length of 6 leaves out the merge byte at
    // index 6. The cast keeps the low eight bits: -1 and 0xFF store the same byte, and 0x80 reads
    // back as -128 where char is signed.
    for (int i = 0; i < length && i < 7; ++i)
        cmd[i] = static_cast<char>(bytes[i]);
    return cmd;
}

// The enumerator values 0 to 3 index the names array in nameOf, so the order here must match that
// array. A new family also needs a case in make.
enum Family { A3, Velmar, Tovik, Quorvane };

std::unique_ptr<BaseAbility> make(Family f)
{
    switch (f) {
    case A3:
        return std::make_unique<Ability_A3>("ZAZ3300 series", 0);
    case Velmar:
        return std::make_unique<Ability_Velmar>("RV470LQN series", 0);
    case Tovik:
        return std::make_unique<Ability_Tovik>("RV6194LQN series", 0);
    case Quorvane:
        return std::make_unique<Ability_Quorvane>("", 0);
    }
    // Reached just for a value outside the enumerators. The tests use the pointer without checking
    // it for null.
    return nullptr;
}

const char* nameOf(Family f)
{
    static const char* names[] = {"A3", "Velmar", "Tovik", "Quorvane"};
    return names[f];
}

// Parameters that a refused command must leave alone.
ScanParams marker()
{
    // Both values differ from what an accepted command leaves behind, which is idScan false and
    // gamma 10, so a write to the parameters shows up in either field.
    ScanParams p;
    p.idScan = true;
    p.imgProc.gamma = 77;
    return p;
}

}  // namespace

TEST(PushCommand, TheDocumentedExample)
{
    for (Family f : {A3, Velmar, Tovik, Quorvane}) {
        SCOPED_TRACE(nameOf(f));
        auto a = make(f);
        ScanParams p = marker();
        // Starts at a value the command does not ask for, so finding Tiff afterwards proves that
        // the parser wrote it.
        Format format = Format::OcrPdf;
        // Bytes 1 to 6 are table indexes or flags: resolution 3 is 300 dpi, colour 2 is Color,
        // paper 0 is A4, format 0 is Tiff, source 1 is Flatbed and merge 1 is true. A failed
        // ASSERT leaves the whole test, so the families after it are not tried.
        ASSERT_TRUE(a->parsePushCmd(command(3, 2, 0, 0, 1, 1), p, format));
        EXPECT_EQ(p.resolution, DPI_300);
        EXPECT_EQ(p.colorMode, ColorMode::Color);
        EXPECT_EQ(p.paper, PaperType::A4);
        EXPECT_EQ(format, Format::Tiff);
        EXPECT_EQ(p.source, ScanSrc::Flatbed);
        EXPECT_TRUE(p.pushMerge);
        EXPECT_TRUE(p.pushScan);
        EXPECT_FALSE(p.mixedSize);
        EXPECT_FALSE(p.idScan);  // replaced entirely
        EXPECT_EQ(p.unit, PaperUnit::Pixel);
        EXPECT_EQ(p.x, 0);
        EXPECT_EQ(p.y, 0);
        // The size is in pixels and cut down, not rounded: 210 mm / 25.4 * 300 is 2480.3 and gives
        // 2480, while 297 mm gives 3507.9 and becomes 3507.
        EXPECT_EQ(p.width, 2480);
        EXPECT_EQ(p.height, 3507);
        EXPECT_EQ(p.imgProc.gamma, 10);
        EXPECT_EQ(p.imgProc.threshold, 127);
        EXPECT_EQ(p.imgProc.whiteningData, (WhiteningData{2.5, 2.5, 2.5, 2.5}));
        EXPECT_EQ(p.imgProc.colorCorrection, 0);
        EXPECT_EQ(p.imgProc.imageScale, 0);
        EXPECT_EQ(p.oriDirec, OriDirection::None);
    }
}

TEST(PushCommand, IndexTables)
{
    // One row per command, with the fields a parse must produce. The rows also fix less obvious
    // rules: a merge byte of 2 counts as false, Auto paper turns mixedSize on with a zero size,
    // and Velmar takes paper code 200 as A3 where the other families refuse codes beyond their
    // table.
    struct Case {
        Family family;
        QByteArray cmd;
        Resolution res;
        ColorMode color;
        PaperType paper;
        Format format;
        ScanSrc source;
        bool merge;
        double width, height;
        bool mixed;
    } cases[] = {
        {A3, command(0, 0, 18, 4, 0, 0), DPI_75, ColorMode::BlackWhite, PaperType::Manual, Format::Bmp, ScanSrc::Auto,
         false, 0, 0, false},
        {A3, command(4, 1, 29, 5, 2, 2), DPI_600, ColorMode::Gray, PaperType::Auto, Format::Png, ScanSrc::Adf, false,
         0, 0, true},
        {Velmar, command(5, 2, 4, 7, 3, 1), DPI_1200, ColorMode::Color, PaperType::Flatbed, Format::Xps,
         ScanSrc::AdfManualDuplex, true, 14031, 20409, false},
        {Velmar, command(1, 2, 10, 4, 7, 0), DPI_150, ColorMode::Color, PaperType::A3, Format::Bmp, ScanSrc::AdfDuplex,
         false, 1753, 2480, false},
        {Velmar, command(2, 0, 200, 6, 4, 0), DPI_200, ColorMode::BlackWhite, PaperType::A3, Format::Tiff,
         ScanSrc::AdfDuplex, false, 2338, 3307, false},
        {Tovik, command(5, 1, 44, 4, 5, 0), DPI_1200, ColorMode::Gray, PaperType::Photo4x6LongEdgeAlt, Format::Ofd,
         ScanSrc::AdfDuplex, false, -47, -47, false},
        {Tovik, command(2, 2, 58, 3, 6, 0), DPI_200, ColorMode::Color, PaperType::A3, Format::Ofd, ScanSrc::AdfDuplex,
         false, 2338, 3307, false},
        {Tovik, command(3, 2, 32, 1, 1, 0), DPI_300, ColorMode::Color, PaperType(59), Format::Jpeg, ScanSrc::Flatbed,
         false, -11, -11, false},
        {Quorvane, command(1, 1, 25, 2, 4, 0), DPI_150, ColorMode::Gray, PaperType::A4LongEdge, Format::Pdf,
         ScanSrc::AdfDuplex, false, 1753, 1240, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(nameOf(c.family));
        auto a = make(c.family);
        ScanParams p;
        // No row expects OcrText, so a format left unwritten fails the comparison below.
        Format format = Format::OcrText;
        // The message prints the paper byte. Where char is signed, code 200 appears as -56.
        ASSERT_TRUE(a->parsePushCmd(c.cmd, p, format)) << int(c.cmd[3]);
        EXPECT_EQ(p.resolution, c.res);
        EXPECT_EQ(p.colorMode, c.color);
        EXPECT_EQ(p.paper, c.paper);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(p.source, c.source);
        EXPECT_EQ(p.pushMerge, c.merge);
        // Sizes are whole pixels held in doubles, so exact comparison works. A3 paper at 200 dpi
        // is 297 / 25.4 * 200 = 2338.6, cut to 2338. The negative rows equal -1 mm cut toward
        // zero: -47.2 gives -47 at 1200 dpi and -11.8 gives -11 at 300 dpi.
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.mixedSize, c.mixed);
    }
}

TEST(PushCommand, FormatByteFourAndSevenDifferPerFamily)
{
    // The same byte can mean different formats: 4 is Bmp for A3 and Velmar but Ofd for Tovik.
    // Velmar's byte 6 gives Tiff, just as byte 0 does.
    const struct {
        Family family;
        int formatByte;
        Format format;
    } cases[] = {
        {A3, 4, Format::Bmp},   {Velmar, 4, Format::Bmp}, {Tovik, 4, Format::Ofd},
        {Velmar, 7, Format::Xps}, {Velmar, 6, Format::Tiff},
    };
    for (const auto& c : cases) {
        auto a = make(c.family);
        ScanParams p;
        Format format = Format::OcrText;
        ASSERT_TRUE(a->parsePushCmd(command(0, 0, 0, c.formatByte, 0, 0), p, format)) << nameOf(c.family);
        EXPECT_EQ(format, c.format) << nameOf(c.family);
    }
}

TEST(PushCommand, OutOfRangeBytesAreRefused)
{
    // Each row spoils one byte and leaves the others at 0, which is a valid index, so the refusal
    // can be traced to that byte. The limits depend on the family: resolution index 5 is refused
    // by A3 but accepted by Velmar and Tovik. The last two rows spoil the length instead.
    const struct {
        Family family;
        QByteArray cmd;
        const char* why;
    } cases[] = {
        {A3, command(0, 0, -1, 0, 0, 0), "negative paper code"},
        {A3, command(0, 0, 59, 0, 0, 0), "paper code above the table"},
        {Tovik, command(0, 0, 0x80, 0, 0, 0), "paper byte read as signed"},
        {Quorvane, command(0, 0, 100, 0, 0, 0), "paper code above the table"},
        {A3, command(5, 0, 0, 0, 0, 0), "resolution index 5 of 5"},
        {Tovik, command(6, 0, 0, 0, 0, 0), "resolution index 6 of 6"},
        {A3, command(-1, 0, 0, 0, 0, 0), "negative resolution index"},
        {Velmar, command(0xFF, 0, 0, 0, 0, 0), "resolution byte read as unsigned"},
        {Velmar, command(0, 3, 0, 0, 0, 0), "colour index"},
        {A3, command(0, -2, 0, 0, 0, 0), "negative colour index"},
        {A3, command(0, 0, 0, 6, 0, 0), "format index of A3"},
        {Tovik, command(0, 0, 0, 6, 0, 0), "format index of Tovik"},
        {Velmar, command(0, 0, 0, 8, 0, 0), "format index of Velmar"},
        {Velmar, command(0, 0, 0, 0, 8, 0), "source index"},
        {Tovik, command(0, 0, 0, 0, -8, 0), "negative source index"},
        {A3, command(0, 0, 0, 0, 0, 0, 6), "too short"},
        {Velmar, QByteArray(), "empty"},
    };
    for (const auto& c : cases) {
        auto a = make(c.family);
        ScanParams p = marker();
        Format format = Format::OcrPdf;
        // EXPECT rather than ASSERT lets the remaining rows run after a failure. The checks that
        // follow require a refusal to leave both outputs as they were, so a parser has to validate
        // the command before it stores a result.
        EXPECT_FALSE(a->parsePushCmd(c.cmd, p, format)) << nameOf(c.family) << ": " << c.why;
        EXPECT_TRUE(p.idScan) << c.why;
        EXPECT_EQ(p.imgProc.gamma, 77) << c.why;
        EXPECT_EQ(format, Format::OcrPdf) << c.why;
    }
}

TEST(PushCommand, ShortButReadableCommandIsParsed)
{
    auto a = make(A3);
    ScanParams p;
    Format format = Format::Bmp;
    // Seven bytes are just enough to reach the merge byte at index 6; the refused six-byte command
    // in the previous test is one short. Bytes 7 to 9 of the usual command are therefore not
    // required.
    EXPECT_TRUE(a->parsePushCmd(command(3, 2, 0, 0, 1, 1, 7), p, format));
    EXPECT_TRUE(p.pushMerge);
    EXPECT_EQ(p.resolution, DPI_300);
}

TEST(PushCommand, FendalChangesNothing)
{
    Ability_Fendal a(0);
    ScanParams p = marker();
    Format format = Format::OcrPdf;
    // The result is true although nothing is stored, so for this profile success does not mean
    // that the parameters were filled in. pushScan staying false is what shows the difference.
    EXPECT_TRUE(a.parsePushCmd(command(3, 2, 0, 0, 1, 1), p, format));
    EXPECT_TRUE(p.idScan);
    EXPECT_FALSE(p.pushScan);
    EXPECT_EQ(format, Format::OcrPdf);
}
