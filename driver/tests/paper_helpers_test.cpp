// Paper tables, model list, page rotations and the small helpers of the
// raster filter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>

#include "cups_binding.h"
#include "gdi_state.h"
#include "model_table.h"
#include "paper_table.h"
#include "raster_helpers.h"
#include "support/reference_halftone.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace {

// Pins down the fixed paper and model tables, then runs the raster filter's helpers on inputs with
// known results. Row numbers and counts are written out, so a change to a table has to be matched
// here. The rotations work in place and are compared with a separate reference. Some tests steer
// file access through KOVREL_ROOT or TMPDIR, which belong to the whole process, so they unset them
// at the end; the last test also replaces file descriptor 0 and puts it back.
int rows(const PAPER_SIZE_INFO* t) {
    // The tables are walked without a stored length: a row with cupsPaperW of -1 ends each one and
    // is not counted.
    int n = 0;
    while (t[n].cupsPaperW != -1) ++n;
    return n;
}

TEST(PaperTables, SizesAndLookups) {
    EXPECT_EQ(rows(gPaperSizeArray_QZ5274), 24);
    EXPECT_EQ(rows(gPaperSizeArray_QZ5274MFP), 23);
    EXPECT_EQ(rows(gPaperSizeArray_KV6158_KVW7426), 29);
    EXPECT_EQ(rows(gPaperSizeArray_KV4583_KVW8719), 23);

    struct Case {
        const PAPER_SIZE_INFO* table;
        uint32_t w, h;
        int row;
    };
    // The same 595x842 is row 2 in one table and row 1 in another, so an index is valid just for
    // the table it came from. 842x595 finds nothing because the sides are not swapped for the
    // search.
    const Case cases[] = {
        {gPaperSizeArray_QZ5274, 595, 842, 2},  {gPaperSizeArray_QZ5274, 354, 499, 6},
        {gPaperSizeArray_QZ5274, 100, 100, -1}, {gPaperSizeArray_QZ5274, 842, 595, -1},
        {gPaperSizeArray_KV6158_KVW7426, 792, 1224, 25}, {gPaperSizeArray_KV4583_KVW8719, 595, 842, 1},
    };
    for (const Case& c : cases) {
        const uint32_t size[2] = {c.w, c.h};
        EXPECT_EQ(GetPaperArrayIndex(size, c.table, nullptr), c.row) << c.w << "x" << c.h;
    }
    const PAPER_SIZE_INFO& a4 = gPaperSizeArray_QZ5274[2];
    EXPECT_STREQ(a4.strPageSize, "A4");
    EXPECT_EQ(a4.fwPaperW, 4800);
    EXPECT_EQ(a4.fwPaperH, 6780);
    EXPECT_EQ(a4.fwPaperNum, 1);
    // Row 6 is the 354x499 entry found above. fwPaperNum is not the row index: row 2 holds 1 and
    // row 6 holds 31.
    EXPECT_EQ(gPaperSizeArray_QZ5274[6].fwPaperNum, 31);
    EXPECT_EQ(gPaperSizeArray_QZ5274MFP[11].fwPaperMarginX, 240);
    EXPECT_EQ(gPaperSizeArray_QZ5274MFP[11].fwPaperMarginY, 120);
    // C3 97 is the multiplication sign in UTF-8. The literal is split because a hex escape takes
    // all hex digits that follow, so "17" would otherwise run into \x97.
    EXPECT_STREQ(gPaperSizeArray_KV6158_KVW7426[25].strPageSize, "11\xC3\x97" "17");

    EXPECT_EQ(GetPaperArrayIndexbyPaperName(gPaperSizeArray_QZ5274, "B5"), 4);
    EXPECT_EQ(GetPaperArrayIndexbyPaperName(gPaperSizeArray_QZ5274, "ISOB5"), -1);
    EXPECT_EQ(GetPaperArrayIndexbyPaperName(gPaperSizeArray_QZ5274, "letter"), 1);
    EXPECT_EQ(GetPaperArrayIndexbyPaperName(gPaperSizeArray_QZ5274, "B6"), 6);
    EXPECT_EQ(GetPaperArrayIndexbyPaperName(gPaperSizeArray_QZ5274, ""), 0);
}

TEST(PaperTables, ModelListGroups) {
    std::map<int, int> perPlatform;
    std::map<const PAPER_SIZE_INFO*, int> perTable;
    for (size_t i = 0; i < kModelTableSize; ++i) {
        // Starts at a value no count below asks for, so a lookup that leaves the platform unset
        // makes those counts fall short.
        int platform = -1;
        const PAPER_SIZE_INFO* t = GetPaperSizeArray(kModelTable[i].name, &platform);
        ASSERT_NE(t, nullptr) << kModelTable[i].name;
        ++perPlatform[platform];
        ++perTable[t];
    }
    // 4 + 19 + 31 = 54, so each model belongs to platform 1, 2 or 3. Adding a model changes this
    // size and one of the platform counts.
    EXPECT_EQ(kModelTableSize, 54u);
    EXPECT_EQ(perPlatform[1], 4);
    EXPECT_EQ(perPlatform[2], 19);
    EXPECT_EQ(perPlatform[3], 31);
    EXPECT_EQ(perTable[gPaperSizeArray_QZ5274], 2);
    EXPECT_EQ(perTable[gPaperSizeArray_QZ5274MFP], 2);
    for (const char* special : {kModelT6047, kModelW2815W3926, kModelW4390QWPlus, kQeGroupModels[0],
                                kQeGroupModels[1], kQeGroupModels[2]}) {
        int platform = 0;
        EXPECT_EQ(GetPaperSizeArray(special, &platform), gPaperSizeArray_KV6158_KVW7426) << special;
        EXPECT_EQ(platform, 2);
    }
    // A different case, a trailing blank or a missing last word is enough to miss: the whole name
    // has to match exactly.
    for (const char* near : {"kovrel T6047 Series", "Kovrel T6047 Series ", "Kovrel T6047", ""}) {
        // The 9 shows that a failed lookup writes 0 to the platform instead of leaving it alone.
        int platform = 9;
        EXPECT_EQ(GetPaperSizeArray(near, &platform), nullptr) << near;
        EXPECT_EQ(platform, 0);
    }
}

std::vector<uint8_t> random_image(uint32_t w, uint32_t h, unsigned seed) {
    // A fixed seed gives the same pixels on each run, so a failing size can be repeated.
    std::mt19937 rng(seed);
    std::vector<uint8_t> img(static_cast<size_t>(w) * h);
    for (auto& p : img) p = static_cast<uint8_t>(rng());
    return img;
}

TEST(Rotations, MatchTheReference) {
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {3, 7}, {64, 64}, {65, 130}, {200, 63}, {4736 / 8, 331}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.first) + "x" + std::to_string(s.second));
        const std::vector<uint8_t> img = random_image(s.first, s.second, s.first * 7 + s.second);
        std::vector<uint8_t> r = img;
        ASSERT_EQ(Rotate180(r.data(), s.first, s.second), 1);
        EXPECT_EQ(r, driver_test::turn_180(img));
        // The first rotation overwrote r, so the second starts again from the source.
        r = img;
        ASSERT_EQ(Rotate90(r.data(), s.first, s.second), 1);
        // Width and height are those of the source; the turned page is s.second wide and s.first
        // high.
        EXPECT_EQ(r, driver_test::turn_90(img, s.first, s.second));
    }
    // Result pixel (line c, column k) is source (line H-1-k, column c).
    std::vector<uint8_t> tiny = {1, 2, 3, 4, 5, 6};  // 3 wide, 2 high
    ASSERT_EQ(Rotate90(tiny.data(), 3, 2), 1);
    EXPECT_EQ(tiny, (std::vector<uint8_t>{4, 1, 5, 2, 6, 3}));
    uint8_t one = 9;
    // A null image or a side of zero returns 0, against 1 for a page that was turned.
    EXPECT_EQ(Rotate180(nullptr, 1, 1), 0);
    EXPECT_EQ(Rotate180(&one, 0, 1), 0);
    EXPECT_EQ(Rotate90(&one, 1, 0), 0);
}

TEST(Helpers, SwapsAndBits) {
    uint32_t a = 1, b = 2;
    SwapUINT(&a, &b);
    EXPECT_EQ(a, 2u);
    uint16_t c = 3, d = 4;
    SwapUSHORT(&c, &d);
    EXPECT_EQ(c, 4);
    EXPECT_EQ(SwapAByte(0x80), 0x01);
    // The bit order is mirrored: 0xC4 is 11000100, which reads backwards as 00100011, or 0x23.
    EXPECT_EQ(SwapAByte(0xC4), 0x23);
}

TEST(Helpers, RemoveWord) {
    struct Case {
        std::string text;
        const char* word;
        std::string expected;
    };
    // The word goes together with its value and the separator after it. In the second case no
    // blank follows the value, so the text stays as it was.
    const Case cases[] = {
        {"a PageSize=Custom.100x200 b", "PageSize=", "a b"},
        {"a PageSize=A4", "PageSize=", "a PageSize=A4"},
        {"PageRegion=A4 PageSize=A4 x", "PageRegion=", "PageSize=A4 x"},
        {"nothing here", "PageSize=", "nothing here"},
    };
    for (const Case& c : cases) {
        std::string t = c.text;
        removestr(&t, c.word, ' ');
        EXPECT_EQ(t, c.expected);
    }
    testing::internal::CaptureStderr();
    std::string t = "x";
    removestr(&t, nullptr, ' ');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "prepdftopdf:the parameters is invalid!");
}

TEST(Helpers, OsInfoFromItsFile) {
    kovrel_testing::TempDir root("driver-root");
    ASSERT_EQ(system(("mkdir -p " + root.path() + "/etc").c_str()), 0);
    // Puts the test's directory in front of the path, so the file written below is read and not
    // the machine's own.
    setenv("KOVREL_ROOT", root.path().c_str(), 1);
    struct Case {
        std::string file;
        std::string expected;
    };
    // Quotes are dropped and ID and VERSION_ID are joined by an underscore, which remains alone
    // when neither key is present.
    const Case cases[] = {
        {"NAME=\"Astra\"\nID=astra\nVERSION_ID=\"1.7\"\n", "astra_1.7"},
        {"ID=\"debian\"\nVERSION_ID=12\n", "debian_12"},
        {"PRETTY_NAME=x\n", "_"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(kovrel_testing::writeFile(root.path() + "/etc/os-release", c.file));
        // Old text in the string has to be replaced, not added to.
        std::string info = "old";
        get_os_info(&info);
        EXPECT_EQ(info, c.expected);
    }
    // Without the file the caller's string is left untouched.
    unlink((root.path() + "/etc/os-release").c_str());
    std::string info = "unchanged";
    get_os_info(&info);
    EXPECT_EQ(info, "unchanged");
    unsetenv("KOVREL_ROOT");
}

TEST(Helpers, MediaSizeName) {
    struct Case {
        const char* options;
        std::string name;
    };
    // PageSize wins over Media, and a Media value ends at the opening bracket. Options with
    // neither key still return true, with an empty name.
    const Case cases[] = {{"PageSize=A5 Media=A4(x)", "A5"}, {"Media=Letter(Plain)", "Letter"},
                          {"Media=Legal", "Legal"}, {"Collate=True", ""}};
    for (const Case& c : cases) {
        const char* argv[] = {"f", "1", "u", "t", "1", c.options, nullptr};
        std::string name = "?";
        EXPECT_TRUE(Getmediasizename(const_cast<char* const*>(argv), &name));
        EXPECT_EQ(name, c.name);
    }
    // The options are argument 5 of a CUPS filter; a null there returns false.
    const char* noOptions[] = {"f", "1", "u", "t", "1", nullptr, nullptr};
    std::string name;
    EXPECT_FALSE(Getmediasizename(const_cast<char* const*>(noOptions), &name));
}

TEST(Helpers, CurrentTimeText) {
    const std::string t = Getcurrenttime();
    EXPECT_EQ(std::count(t.begin(), t.end(), ':'), 3);
    EXPECT_EQ(std::count(t.begin(), t.end(), '-'), 2);
}

// The CUPS entry points bind to the system library when it is at the fixed
// place, and to the linked functions otherwise; both work.
TEST(CupsBinding, SystemLibraryOrLinkedFunctions) {
    kovrel_testing::TempDir root("driver-root");
    setenv("KOVREL_ROOT", root.path().c_str(), 1);
    // The new root has no usr/lib, so both calls return 0 and the pointers go to the linked
    // functions.
    EXPECT_EQ(InitCUPSDLL(), 0);
    EXPECT_EQ(InitCUPSIMAGEDLL(), 0);
    cups_option_t* options = nullptr;
    int n = pfcupsParseOptions("a=1 b", 0, &options);
    EXPECT_STREQ(pfcupsGetOption("b", n, options), "true");
    pfcupsFreeOptions(n, options);

    ASSERT_EQ(system(("mkdir -p " + root.path() + "/usr/lib").c_str()), 0);
    // A link can be made to a target that does not exist, so a machine without this library fails
    // at InitCUPSDLL below, not here.
    ASSERT_EQ(symlink("/usr/lib/x86_64-linux-gnu/libcups.so.2", (root.path() + "/usr/lib/libcups.so").c_str()), 0);
    ASSERT_EQ(symlink("/usr/lib/x86_64-linux-gnu/libcupsimage.so.2", (root.path() + "/usr/lib/libcupsimage.so").c_str()),
              0);
    EXPECT_EQ(InitCUPSDLL(), 1);
    EXPECT_EQ(InitCUPSIMAGEDLL(), 1);
    // CUPS reads a bare name as true and a name with "no" in front as false. The count of 0 starts
    // a new list after the first was freed.
    n = pfcupsParseOptions("noDuplex", 0, &options);
    EXPECT_STREQ(pfcupsGetOption("Duplex", n, options), "false");
    pfcupsFreeOptions(n, options);
    EXPECT_NE(pfcupsRasterOpen, nullptr);
    CloseCUPSDLL();
    unsetenv("KOVREL_ROOT");
}

// Standard input copied to a private temporary file.
TEST(Helpers, CopyStandardInput) {
    kovrel_testing::TempDir tmp("driver-tmp");
    setenv("TMPDIR", tmp.path().c_str(), 1);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // One thread fills the pipe before anything reads it, so the data must fit the pipe's buffer,
    // by default 65536 bytes on Linux.
    const std::string data(20000, 'x');
    ASSERT_EQ(write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // The copy reads up to end of file, which comes once no write end is open.
    close(p[1]);
    const int savedStdin = dup(0);
    dup2(p[0], 0);
    close(p[0]);
    std::string name;
    testing::internal::CaptureStderr();
    Copy_StdinToTempFile(&name);
    const std::string err = testing::internal::GetCapturedStderr();
    dup2(savedStdin, 0);
    close(savedStdin);
    ASSERT_FALSE(name.empty());
    // Searching backwards from position 0 can match just at the start, so this asks whether the
    // name begins with TMPDIR.
    EXPECT_EQ(name.rfind(tmp.path(), 0), 0u);
    EXPECT_EQ(kovrel_testing::readFile(name), data);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(err.find("DEBUG:copying to temp print file \"" + name + "\""), std::string::npos);
    unsetenv("TMPDIR");
}

}  // namespace
