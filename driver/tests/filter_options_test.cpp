// The raster filter's options: the option table, PPD defaults, blank-page
// and 1200 dpi decisions, custom sizes and page size limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>

#include "cups_binding.h"
#include "filter_options.h"
#include "gdi_state.h"
#include "support/gdi_fixture.h"
#include "support/raster_files.h"
#include "testing/TempDir.h"

using namespace driver_test;

namespace {

// A copy of a test PPD with some default lines replaced.
class PpdVariant {
public:
    // Replacements run in order on the text already edited, and each changes only the first match.
    // A pattern that isn't found fails the test but leaves the text as it was, so the file is
    // still written. EXPECT is used because gtest's ASSERT macros return from the function, which
    // a constructor doesn't allow.
    PpdVariant(const std::string& base, const std::vector<std::pair<std::string, std::string>>& replace) {
        std::string text = kovrel_testing::readFile(ppd_path(base));
        for (const auto& r : replace) {
            const size_t at = text.find(r.first);
            EXPECT_NE(at, std::string::npos) << r.first;
            if (at != std::string::npos) text.replace(at, r.first.size(), r.second);
        }
        m_path = m_dir.file(base);
        kovrel_testing::writeFile(m_path, text);
    }
    // The reference points into this object, so the variant has to stay alive while the path is in
    // use.
    const std::string& path() const { return m_path; }

private:
    kovrel_testing::TempDir m_dir{"driver-ppd"};
    std::string m_path;
};

// Options are parsed into the global table gPrintFuncInfo, which the tests read back through
// func_value. SetUp reloads the defaults so that a test doesn't start from the values an earlier
// one left there.
class Options : public ::testing::Test {
protected:
    void SetUp() override {
        reset_gdi_state();
        load_func_defaults();
    }
    // PPD is set for the whole process, so a path left behind by one test would still be visible
    // to the next.
    void TearDown() override { unsetenv("PPD"); }
    // Parses text as a CUPS option string and applies it on top of the table's current values;
    // nothing is reset between calls, so successive calls in one test build on each other. m_err
    // holds the stderr output of the latest call only.
    void apply(const char* text, const cups_page_header2_t* header = nullptr) {
        cups_option_t* options = nullptr;
        const int n = cupsParseOptions(text, 0, &options);
        // gtest allows one stderr capture at a time, so each capture must be fetched before
        // another begins.
        testing::internal::CaptureStderr();
        GetFunctionValue(gPrintFuncInfo, n, options, header);
        m_err = testing::internal::GetCapturedStderr();
        cupsFreeOptions(n, options);
    }
    std::string m_err;
};

TEST_F(Options, Defaults) {
    EXPECT_EQ(func_value(DENSITY), 2);
    EXPECT_EQ(func_value(TONERMODE), 2);
    EXPECT_EQ(func_value(PrintByKOnly), 1);
    // The table index and the option keyword can differ, as with LONGEDGEFEED and FeedLongEdge.
    // These checks tie an index to its row, so a reordered table fails here.
    EXPECT_STREQ(gPrintFuncInfo[LONGEDGEFEED].name, "FeedLongEdge");
    EXPECT_STREQ(gPrintFuncInfo[REVERSE].name, "outputorder");
    EXPECT_STREQ(gPrintFuncInfo[LockedPinPrint].name, "LockedPinPrint");
}

TEST_F(Options, TableFromOptionsAndHeader) {
    cups_page_header2_t h = gray_header(595, 842);
    h.Duplex = CUPS_TRUE;
    apply("Sides=two-sided-long-edge TonerMode=maybe InputSlot=Tray2 Density=4 Collate=True", &h);
    EXPECT_EQ(func_value(AUTODUPLONGEDGE), 1);
    EXPECT_EQ(func_value(AUTODUPLEX), 1);
    // A value that is neither true nor false gives 3, distinct from the default 2 and from the 0
    // that False gives below.
    EXPECT_EQ(func_value(TONERMODE), 3);
    EXPECT_EQ(func_value(INPUTSLOT), 4);
    EXPECT_EQ(func_value(DENSITY), 4);
    EXPECT_EQ(func_value(COLLATE), 1);
    // The comparison is exact, so the unrecognised TonerMode value must not add a message of its
    // own.
    EXPECT_EQ(m_err, "DEBUG: ##Duplex = 1\n");

    // Duplex with Tumble moves both duplex entries from 1 to 2. The unknown slot Drawer9 doesn't
    // keep the earlier 4 but falls to 0, the same value as Auto.
    h.Tumble = CUPS_TRUE;
    apply("Sides=DuplexTumble InputSlot=Drawer9", &h);  // absent options keep their values
    EXPECT_EQ(func_value(AUTODUPLEX), 2);
    EXPECT_EQ(func_value(AUTODUPLONGEDGE), 2);
    EXPECT_EQ(func_value(INPUTSLOT), 0);
    EXPECT_EQ(func_value(TONERMODE), 3);
    EXPECT_EQ(func_value(DENSITY), 4);

    h.Duplex = CUPS_FALSE;
    apply("Sides=one-sided TonerMode=False DPI1200=True", &h);
    EXPECT_EQ(func_value(AUTODUPLEX), 0);
    EXPECT_EQ(func_value(AUTODUPLONGEDGE), 0);
    EXPECT_EQ(func_value(TONERMODE), 0);
    EXPECT_EQ(func_value(DPI1200), 1);
    // Unlike an unknown slot name, an unrecognised DPI1200 value doesn't bring the entry down to
    // 0. No header is passed from here on.
    apply("DPI1200=whatever");
    EXPECT_EQ(func_value(DPI1200), 1);
    // cupsParseOptions turns a bare word into name=true and a "no" prefix into name=false, so the
    // table has to accept lower-case values as well as True and False.
    apply("noDPI1200 NegativePrint FeedLongEdge=false ImageRotation=true FineMode Booklet BlankSuppress");
    EXPECT_EQ(func_value(DPI1200), 0);
    EXPECT_EQ(func_value(NEGATIVEPRINT), 1);
    EXPECT_EQ(func_value(LONGEDGEFEED), 0);
    EXPECT_EQ(func_value(IMAGEROTATION), 1);
    EXPECT_EQ(func_value(FINEMODE), 1);
    EXPECT_EQ(func_value(Booklet), 1);
    EXPECT_EQ(func_value(BlankSuppress), 1);
    struct Slot {
        const char* value;
        int expected;
    };
    // The lower-case tray1 must still give 3; if case mattered it would drop to 0 like any unknown
    // name.
    for (const Slot& s : {Slot{"Auto", 0}, Slot{"AutoSelect", 0}, Slot{"ManualFeed", 1}, Slot{"AutoFeed", 2},
                          Slot{"tray1", 3}}) {
        apply((std::string("InputSlot=") + s.value).c_str());
        EXPECT_EQ(func_value(INPUTSLOT), s.expected) << s.value;
    }
}

TEST_F(Options, PpdDefaultsAddedOnPlatformZ) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> replace;
        const char* job;
        // Text expected after the job string, with its leading space; empty means nothing is
        // appended.
        std::string added;
    };
    // An option is appended only if the job lacks it, whatever the case of its name or its value:
    // density=1 keeps Density out, and inputslot=x keeps InputSlot out. A PPD density of 5 is not
    // added, while 2, 3 and 7 are. Boolean defaults that are True are added as bare words, and
    // False ones are left out.
    const Case cases[] = {
        {{}, "", " InputSlot=Auto Density=2"},
        {{{"*DefaultDensity: 2", "*DefaultDensity: 5"}}, "", " InputSlot=Auto"},
        {{{"*DefaultDensity: 2", "*DefaultDensity: 3"}}, "", " InputSlot=Auto Density=3"},
        {{{"*DefaultDensity: 2", "*DefaultDensity: 7"}}, "InputSlot=Tray1", " Density=7"},
        // A slot name of the longest length a PPD allows is added whole.
        {{{"*DefaultInputSlot: Auto", "*DefaultInputSlot: LargeCapacityFeederForEnvelopesAndLabels"},
          {"*InputSlot Tray2/", "*InputSlot LargeCapacityFeederForEnvelopesAndLabels/"}},
         "",
         " InputSlot=LargeCapacityFeederForEnvelopesAndLabels Density=2"},
        {{{"*DefaultFeedLongEdge: False", "*DefaultFeedLongEdge: True"},
          {"*DefaultBlankSuppress: False", "*DefaultBlankSuppress: True"}},
         "density=1",
         " InputSlot=Auto FeedLongEdge BlankSuppress"},
        {{{"*DefaultFeedLongEdge: False", "*DefaultFeedLongEdge: True"}}, "FeedLongEdge=False Density=1 inputslot=x",
         ""},
    };
    for (const Case& c : cases) {
        PpdVariant ppdFile("kovrel-z.ppd", c.replace);
        ppd_file_t* ppd = ppdOpenFile(ppdFile.path().c_str());
        ASSERT_NE(ppd, nullptr);
        // The job text is passed separately from the string being extended, so growing text can't
        // invalidate the options being searched.
        std::string text = c.job;
        testing::internal::CaptureStderr();
        checkOptionKey(&text, c.job, ppd);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(text, std::string(c.job) + c.added) << c.job;
        ppdClose(ppd);
    }
    // Options the PPD lacks are noted.
    PpdVariant bare("kovrel-z.ppd", {{"*OpenUI *TonerMode/Toner Save: Boolean\n*OrderDependency: 10 AnySetup *TonerMode\n"
                                      "*DefaultTonerMode: False\n*TonerMode True/On: \"\"\n*TonerMode False/Off: \"\"\n"
                                      "*CloseUI: *TonerMode\n",
                                      ""}});
    // The whole TonerMode group was cut, from OpenUI to CloseUI, so the PPD must still open
    // without it.
    ppd_file_t* ppd = ppdOpenFile(bare.path().c_str());
    ASSERT_NE(ppd, nullptr);
    std::string text;
    testing::internal::CaptureStderr();
    checkOptionKey(&text, "", ppd);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No find TonerMode option\n"), std::string::npos);
    ppdClose(ppd);
}

TEST_F(Options, CustomSizeAndMargins) {
    const char* options = "PageSize=Custom.400x300 page-top=10 page-bottom=10 page-right=5 page-left=5";
    float w = 0, h = 0;
    // With the last argument false the margins are ignored; with true they are added to the size:
    // 400 + 5 + 5 = 410 wide and 300 + 10 + 10 = 320 high.
    EXPECT_TRUE(GetCustomSize(options, &w, &h, false));
    EXPECT_FLOAT_EQ(w, 400);
    EXPECT_FLOAT_EQ(h, 300);
    // The last margin option counts like the others.
    EXPECT_TRUE(GetCustomSize(options, &w, &h, true));
    EXPECT_FLOAT_EQ(w, 410);
    EXPECT_FLOAT_EQ(h, 320);
    // The option may come after other words and in any case. Only the first dot ends the word
    // custom; the one in 200.5 is a decimal point.
    EXPECT_TRUE(GetCustomSize("x pagesize=custom.200.5x100", &w, &h, false));
    EXPECT_FLOAT_EQ(w, 200.5f);
    EXPECT_FLOAT_EQ(h, 100);
    // A false result still writes the size: 595 x 842 replaces the 200.5 x 100 left from the call
    // before.
    EXPECT_FALSE(GetCustomSize("PageSize=A4", &w, &h, true));
    EXPECT_FLOAT_EQ(w, 595);
    EXPECT_FLOAT_EQ(h, 842);
    // The -1 values show which outputs were written; a margin the options don't name keeps the
    // caller's value.
    float top = -1, bottom = -1, right = -1, left = -1;
    GetPageMargins("page-left=7", &top, &bottom, &right, &left);
    EXPECT_FLOAT_EQ(left, 7);
    EXPECT_FLOAT_EQ(top, -1);
}

TEST_F(Options, BlankSuppressAnd1200Dpi) {
    // Both functions take only the option string, so the PPD they fall back on is given through
    // the environment. setenv copies the value, so the temporary path may go away afterwards.
    setenv("PPD", ppd_path("kovrel-qe.ppd").c_str(), 1);
    struct Case {
        const char* options;
        int blank;
        int dpi;
    };
    // For blank, 1 is PrinterSetting, 2 is off and 3 is on; for dpi, 1 is off and 2 is on.
    const Case cases[] = {
        {"noBlankSuppress noDPI1200", 2, 1},
        {"BlankSuppress=PrinterSetting DPI1200", 1, 2},
        {"BlankSuppress DPI1200=True", 3, 2},
        {"BlankSuppress=True", 3, 1},
        {"BlankSuppress=False DPI1200=False", 2, 1},
        {"Collate=True", 2, 1},  // PPD defaults: False, False
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(isBlankSuppress(c.options), c.blank) << c.options;
        EXPECT_EQ(is1200dpiprint(c.options), c.dpi) << c.options;
        testing::internal::GetCapturedStderr();
    }
    // With both defaults True, a job that names neither option gets 3 and 2, and noDPI1200 in the
    // job still wins over the PPD.
    PpdVariant on("kovrel-qe.ppd", {{"*DefaultBlankSuppress: False", "*DefaultBlankSuppress: True"},
                                    {"*DefaultDPI1200: False", "*DefaultDPI1200: True"}});
    setenv("PPD", on.path().c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(isBlankSuppress("Collate=True"), 3);
    EXPECT_EQ(is1200dpiprint("Collate=True"), 2);
    EXPECT_EQ(is1200dpiprint("noDPI1200"), 1);
    testing::internal::GetCapturedStderr();
    PpdVariant printer("kovrel-qe.ppd", {{"*DefaultBlankSuppress: False", "*DefaultBlankSuppress: PrinterSetting"}});
    setenv("PPD", printer.path().c_str(), 1);
    testing::internal::CaptureStderr();
    // An empty string falls back to the PPD default, giving 1, but a null pointer gives 2 even
    // though this PPD says PrinterSetting.
    EXPECT_EQ(isBlankSuppress(""), 1);
    EXPECT_EQ(isBlankSuppress(nullptr), 2);
    EXPECT_EQ(is1200dpiprint(nullptr), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("-->parameter is NULL!\n"), std::string::npos);
    EXPECT_NE(err.find("-->invalid parameter!\n"), std::string::npos);
}

TEST_F(Options, OversizedPagesAreCut) {
    ppd_file_t* ppd = ppdOpenFile(ppd_path("kovrel-z.ppd").c_str());
    ASSERT_NE(ppd, nullptr);
    struct Case {
        uint32_t w, h;
        const char* options;
        uint32_t ew, eh;
    };
    // The size named by the job is used only when the page is over the limits: a4 replaces 900 x
    // 1300, yet Letter leaves 595 x 842 alone. Otherwise each side is limited separately, so 700 x
    // 1300 keeps its width and only the height drops to 1224.
    const Case cases[] = {
        {900, 1300, "PageSize=a4", 595, 842},      // a table row named by the job
        {900, 1300, "PageSize=Huge", 842, 1224},   // cut to the PPD's maximum
        {700, 1300, "", 700, 1224},
        {595, 842, "PageSize=Letter", 595, 842},   // within the limits
    };
    for (const Case& c : cases) {
        // The header is changed in place, so each case needs a fresh one.
        cups_page_header2_t h = gray_header(c.w, c.h);
        cups_option_t* options = nullptr;
        const int n = cupsParseOptions(c.options, 0, &options);
        isCutThePaper(&h, gPaperSizeArray_KV6158_KVW7426, n, options, ppd);
        cupsFreeOptions(n, options);
        EXPECT_EQ(h.PageSize[0], c.ew) << c.options;
        EXPECT_EQ(h.PageSize[1], c.eh) << c.options;
    }
    ppdClose(ppd);
}

TEST_F(Options, PageHeaderLog) {
    cups_page_header2_t h = gray_header(595, 842);
    h.NumCopies = 3;
    testing::internal::CaptureStderr();
    log_page_header2(&h);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("DEBUG: HWResolution = [ 600 600 ]\n"), std::string::npos);
    EXPECT_NE(err.find("DEBUG: PageSize = [ 595 842 ]\n"), std::string::npos);
    EXPECT_NE(err.find("DEBUG: NumCopies = 3\n"), std::string::npos);
    // 595 points at 600 dpi are 595 * 600 / 72 = 4958.3 pixels, which matches 4958 bytes at one
    // byte per pixel.
    EXPECT_NE(err.find("DEBUG: cupsBytesPerLine = 4958\n"), std::string::npos);
    // Counting newlines pins the whole log, so a field added or dropped fails here even if the
    // lines checked above are intact.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 18);
}

}  // namespace
