// The PDF filter's parts called directly: common helpers, the product
// table, the page-size and argument tables, the option reading, the page
// size library and page attributes, and building blocks of the page
// operations.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "job_files.h"
#include "job_flow.h"
#include "kv_common.h"
#include "pdf_operations.h"
#include "pdf_options.h"
#include "pdftopcl_args.h"
#include "product_table.h"
#include "support/pdf_docs.h"
#include "support/pdftopdf_fixture.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

using namespace driver_test;

namespace {

// Each word is checked against both helpers, because a text can be neither true nor false. "1",
// "True2", an empty text and null fail both, so a caller must not read a false is_true as a "no".
// Case is ignored, but the whole word has to match.
TEST(PdfCommon, TruthWords) {
    struct Case {
        const char* text;
        bool truth, falsehood;
    };
    const Case cases[] = {{"On", true, false},     {"TRUE", true, false}, {"yes", true, false},
                          {"1", false, false},     {"Off", false, true},  {"no", false, true},
                          {"FaLsE", false, true},  {"", false, false},    {nullptr, false, false},
                          {"True2", false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(is_true(c.text), c.truth) << (c.text ? c.text : "null");
        EXPECT_EQ(is_false(c.text), c.falsehood) << (c.text ? c.text : "null");
    }
}

// is_empty has three answers: 0 for a file with content, 1 for an empty one, -1 for a missing one.
// Used as a plain condition it would treat a missing file like an empty one, so callers have to
// compare the value.
TEST(PdfCommon, FileTests) {
    kovrel_testing::TempDir dir("driver-common");
    kovrel_testing::writeFile(dir.file("one"), "x");
    kovrel_testing::writeFile(dir.file("none"), "");
    EXPECT_EQ(is_empty(dir.file("one").c_str()), 0);
    EXPECT_EQ(is_empty(dir.file("none").c_str()), 1);
    EXPECT_EQ(is_empty(dir.file("missing").c_str()), -1);
    EXPECT_TRUE(is_access(dir.file("one").c_str()));
    EXPECT_FALSE(is_access(dir.file("missing").c_str()));
    EXPECT_FALSE(is_access(""));
    EXPECT_FALSE(is_access(nullptr));
}

// Real children are forked so that the status words come from the kernel and not from hand-made
// bit patterns.
TEST(PdfCommon, WaitStatusReport) {
    const pid_t exits = fork();
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be written a second time in the child.
    if (exits == 0) _exit(3);
    int status = 0;
    waitpid(exits, &status, 0);
    EXPECT_EQ(report_wait_status(exits, "child", status), 3);
    const pid_t killed = fork();
    if (killed == 0) {
        // The child waits here for the signal. SIGTERM's default action ends it even if the signal
        // arrives before pause() is reached, so the parent needs no handshake.
        pause();
        _exit(0);
    }
    kill(killed, SIGTERM);
    waitpid(killed, &status, 0);
    // A child ended by a signal is reported by the signal's number, 15 for SIGTERM, with nothing
    // added to it. The same call shows that the name may be null.
    EXPECT_EQ(report_wait_status(killed, nullptr, status), 15);
    // The child has been collected already. Only the status passed in counts, and 0 means a normal
    // exit with code 0.
    EXPECT_EQ(report_wait_status(killed, "child", 0), 0);
}

TEST(PdfCommon, UrlDecode) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A '%' without two hex digits after it stays as it is, and reading goes on at the very next
    // character. In "%%41" the first '%' is therefore kept and "%41" still becomes 'A'. A cut-off
    // "%4" at the end must not make the decoder read past the terminator.
    const Case cases[] = {{"%41%62c", "Abc"},  {"100%", "100%"},  {"%4", "%4"},     {"a%2", "a%2"},
                          {"%zz%41", "%zzA"},  {"%%41", "%A"},    {"plain", "plain"}, {"", ""},
                          {"P7746DN%20Series", "P7746DN Series"}};
    for (const Case& c : cases) {
        // Decoding happens in place, so the literal is copied to a writable buffer with its
        // terminator. The result can only get shorter, as three characters become one.
        std::vector<char> buf(c.in, c.in + strlen(c.in) + 1);
        EXPECT_STREQ(kv_urldecode(buf.data()), c.out) << c.in;
    }
    EXPECT_EQ(kv_hex2dec('f'), 15);
    // -1 marks a character that is no hex digit; 0 could not, being the value of '0'.
    EXPECT_EQ(kv_hex2dec('G'), -1);
}

// The two length arguments work both ways: they carry the buffer's capacity in and the number of
// characters written out.
TEST(PdfCommon, ModelAndSerialFromDeviceUri) {
    struct Case {
        const char* uri;
        int modelCap, serialCap;
        std::string model, serial;
    };
    // Values longer than their buffer are cut without room for a terminator: capacities 4 and 3
    // turn P7746DN and ABC123 into "P774" and "ABC". A missing model, a missing query or a
    // "serial" without '=' gives length 0, and the call still returns 1.
    const Case cases[] = {
        {"usb://Kovrel/P7746DN%20Series?serial=ABC123&interface=1", 64, 64, "P7746DN Series", "ABC123"},
        {"usb://Kovrel/P7746DN?serial=ABC123", 4, 3, "P774", "ABC"},
        {"usb://Kovrel/P7746DN", 64, 64, "P7746DN", ""},
        {"usb://Kovrel", 64, 64, "", ""},
        {"usb://Kovrel/M?serial", 64, 64, "M", ""},
    };
    for (const Case& c : cases) {
        std::vector<char> uri(c.uri, c.uri + strlen(c.uri) + 1);
        char model[80], serial[80];
        // Both buffers are larger than the largest capacity used, 64, and filled with '#'. The
        // byte just after the capacity therefore exists and shows any write beyond the limit.
        memset(model, '#', sizeof model);
        memset(serial, '#', sizeof serial);
        int modelLen = c.modelCap, serialLen = c.serialCap;
        EXPECT_EQ(get_model_serial_from_device_uri(uri.data(), model, &modelLen, serial, &serialLen), 1);
        // The text is built from the returned length, because a value that fills its buffer has no
        // terminator after it.
        EXPECT_EQ(std::string(model, static_cast<size_t>(modelLen)), c.model) << c.uri;
        EXPECT_EQ(std::string(serial, static_cast<size_t>(serialLen)), c.serial) << c.uri;
        EXPECT_EQ(model[c.modelCap], '#') << "written past the model buffer";
        EXPECT_EQ(serial[c.serialCap], '#') << "written past the serial buffer";
    }
}

// Each line break is replaced by one '?' in place, so the length stays the same and no buffer has
// to grow. Null is accepted and ignored.
TEST(PdfCommon, LineBreaksCleared) {
    char text[] = "a\nb\rc";
    clear_up_str(text);
    EXPECT_STREQ(text, "a?b?c");
    clear_up_str(nullptr);
}

TEST(PdfJob, RecordsAndScrambling) {
    // The arguments are texts, in the order job id, user, title and copies. The title's line
    // breaks come out as '?', the same replacement clear_up_str makes.
    kovrel_job* job = init_kovrel_job("17", "tester", "line one\nline two\r", "2");
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->job_id, 17);
    EXPECT_EQ(job->job_copies, 2);
    EXPECT_STREQ(job->job_title, "line one?line two?");
    EXPECT_STREQ(job->job_user, "tester");
    // The owner is not among the arguments, so the test can only ask that the record has one.
    EXPECT_NE(job->job_owner[0], '\0');
    release_kovrel_job(job);
    release_kovrel_job(nullptr);
    // Numbers that are no count (beyond int, negative) read as 0.
    job = init_kovrel_job("99999999999999999999", "tester", "title", "-3");
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->job_id, 0);
    EXPECT_EQ(job->job_copies, 0);
    release_kovrel_job(job);

    unsigned char data[] = {0x00, 0xFF, 0x5A};
    // Only the low byte of the value is used as the key: 0x15A works as 0x5A. So 0x00 becomes
    // 0x5A, 0xFF becomes 0xA5, and 0x5A cancels to 0x00. The value passed in is returned
    // unchanged.
    EXPECT_EQ(xor_string(0x15A, data, 3), 0x15A);
    EXPECT_EQ(data[0], 0x5A);
    EXPECT_EQ(data[1], 0xA5);
    EXPECT_EQ(data[2], 0x00);
    EXPECT_EQ(xor_string(0x100, data, 3), 0x100);
    EXPECT_EQ(data[0], 0x5A) << "a low byte of 0 leaves the data";
    EXPECT_NE(g_kovrel_xor_value, 0);
}

TEST(ProductTable, Lookups) {
    // These counts are fixed here on purpose: adding or removing a table row has to be matched by
    // a change in this test.
    EXPECT_EQ(get_support_printers_num(), 81);
    EXPECT_EQ(get_support_toners_num(), 8);
    // The nickname is compared without regard to case but in full, so leaving out "Series" below
    // finds nothing.
    const kovrel_product_properties* row = query_kovrel_product_properties_by_shortnickname("kovrel p7746dn SERIES");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->model_series, model_7746);
    EXPECT_EQ(query_kovrel_product_properties_by_shortnickname("Kovrel P7746DN"), nullptr);
    EXPECT_EQ(query_kovrel_product_properties_by_shortnickname(nullptr), nullptr);

    // Fragments in any order, among other text; a missing one skips the row.
    row = query_kovrel_product_properties_by_1284("CMD:PCL;CLS:PRINTER;MDL:Kovrel P5310DN Series;MFG:Kovrel;SN:1;");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->model_series, model_5310);
    // Maker and model alone do not identify a printer: this id has the right two but lacks other
    // fragments the row asks for, so the lookup gives null instead of a near match.
    EXPECT_EQ(query_kovrel_product_properties_by_1284("MFG:Kovrel;MDL:Kovrel P5310DN Series;"), nullptr);
    EXPECT_EQ(query_kovrel_product_properties_by_1284(nullptr), nullptr);
    // Every row is found by its own nickname and by a device id built from
    // its fragments, as its own first match.
    for (int i = 0; i < get_support_printers_num(); ++i) {
        const kovrel_product_properties& r = g_support_printers[i];
        // The address is compared, not the content. The lookups return pointers into the static
        // table itself, so callers must not free them, and a duplicate nickname further down would
        // be caught because the earlier row is returned.
        EXPECT_EQ(query_kovrel_product_properties_by_shortnickname(r.short_nick_name), &r);
        const std::string id = std::string(r.device_id_mfg) + r.device_id_mdl + r.device_id_cls + r.device_id_des +
                               r.device_id_cid + r.device_id_comment;
        // The first row whose fragments all occur in the id wins. A row with fewer or more general
        // fragments must therefore not stand before a more specific one, or it would be returned
        // in its place.
        EXPECT_EQ(query_kovrel_product_properties_by_1284(id.c_str()), &r) << r.short_nick_name;
    }
}

TEST(ProductTable, TextsAndCapabilities) {
    // Having an enumerator does not mean having a text: model_4682 and project_4796 exist as
    // constants but fall through to the "Unknown" wording, as toner_unknown does.
    EXPECT_STREQ(model_to_string(model_4682), "Unknown series");
    EXPECT_STREQ(model_to_string(model_dravo), "DRAVO series");
    EXPECT_STREQ(project_to_string(project_9086), "LP9086 project");
    EXPECT_STREQ(project_to_string(project_4796), "Unknown project");
    EXPECT_STREQ(toner_to_string(toner_rowulo_6384_3427), "ROWULO 6384 3427 toner");
    EXPECT_STREQ(toner_to_string(toner_unknown), "Unknown toner");
    EXPECT_EQ(query_kovrel_toner_properties(toner_unknown), nullptr);
    EXPECT_NE(query_kovrel_toner_properties(toner_wulo_6384), nullptr);
    // Each of these helpers tests one bit of the same kind of flag value: 0x01 scrambling, 0x02
    // authentication, 0x04 toner check, 0x08 traceability. 0x0E has the other three set and bit 0
    // clear, so it must not ask for scrambling.
    EXPECT_TRUE(is_need_xor(0x01));
    EXPECT_FALSE(is_need_xor(0x0E));
    EXPECT_TRUE(is_access_authentication(0x02));
    EXPECT_TRUE(is_check_toner(0x04));
    EXPECT_TRUE(is_platform(model_velmar));
    EXPECT_TRUE(is_platform(model_3751));
    EXPECT_FALSE(is_platform(model_9086));

    // Traceability needs its library as well as the bit.
    kovrel_testing::TempDir root("driver-suyuan");
    // KOVREL_ROOT is put before the fixed installation paths, so the test can provide the library
    // without touching the real /opt.
    setenv("KOVREL_ROOT", root.path().c_str(), 1);
    EXPECT_FALSE(is_check_suyuan(0x08));
    ASSERT_EQ(kovrel_testing::runProgram({"mkdir", "-p", root.path() + "/opt/Ardent/kovrel/suyuan/lib"}), 0);
    // One byte is enough, as the file only has to be present and is not loaded. The answer changes
    // from false to true within one process, so it must be looked up on each call and not
    // remembered.
    kovrel_testing::writeFile(root.path() + "/opt/Ardent/kovrel/suyuan/lib/libKvEmbed.so", "x");
    EXPECT_TRUE(is_check_suyuan(0x08));
    EXPECT_FALSE(is_check_suyuan(0x00));
    // The environment is shared by all tests of this process, and the folder behind this path goes
    // away with root.
    unsetenv("KOVREL_ROOT");
}

TEST(PageSizeTables, Lookups) {
    struct Case {
        int w, h, orientation;
        const char* name;  // nullptr: none
    };
    // Orientation 1 swaps the sides before the comparison, so 842 x 595 is A4 only with it. Sizes
    // need not be exact: 600 x 847 is 5 points over A4's 595 x 842 on both sides and still
    // matches, while 601 is 6 over and does not. A side of 0 matches nothing.
    const Case cases[] = {{842, 595, 1, "A4"},       {842, 595, 0, nullptr},   {595, 842, 0, "A4"},
                          {560, 766, 0, "Big16K"},   {560, 772, 0, nullptr},   {612, 936, 0, "Folio"},
                          {0, 842, 0, nullptr},      {600, 847, 0, "A4"},      {601, 842, 0, nullptr}};
    for (const Case& c : cases) {
        const pagesize_attributes* a = get_kovrel_pagesize_attr_by_attr(c.w, c.h, c.orientation);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        if (!c.name) {
            EXPECT_EQ(a, nullptr);
            continue;
        }
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(a->choice, c.name);
        // The name alone would also be right for a row a few points off, so the height shows that
        // the row found is the 936 point one.
        if (!strcmp(c.name, "Folio")) { EXPECT_EQ(a->height, 936); }
    }
    // "Th" is accepted for Thick, though it is not the full name, while "th" and an empty text
    // below find nothing. Case counts, and the empty text must not be taken as fitting the first
    // row.
    EXPECT_STREQ(get_kovrel_mediatype_attr("Th")->choice, "Thick");
    // Each printer family has its own tables, and the same word leads to different choices:
    // "Thick" is Thick1 here and Thick in the common table.
    EXPECT_STREQ(get_kovrel_lp4682_mediatype_attr("Thick")->choice, "Thick1");
    EXPECT_EQ(get_kovrel_mediatype_attr("th"), nullptr);
    EXPECT_EQ(get_kovrel_mediatype_attr(""), nullptr);
    EXPECT_STREQ(get_kovrel_r_mediatype_attr("Kleenex")->mediatype_name, "Thin Paper");
    // Tray1 is position 8 in this table but 3 in the common one, as the argument test below shows.
    // Taking the table of another family would draw paper from a different source.
    EXPECT_EQ(get_kovrel_velmar_inputslot_attr("Tray1")->media_position, 8);
    EXPECT_EQ(get_kovrel_vesk_inputslot_attr("DravoManual")->media_position, 21);
    EXPECT_EQ(get_kovrel_r_resolution_attr("2400")->image_mode_bit, 2);
    EXPECT_EQ(get_kovrel_dravo_resolution_attr("1200x1200dpi")->res_x, 1200);
    // A pamphlet prints two pages side by side, so the lookup gives the sheet of twice the area:
    // A5 goes on A4, A4 on A3, Big16K on Big8K. A size without such a partner, here Letter, gives
    // null, which callers have to handle.
    EXPECT_STREQ(get_kovrel_pamphlet_pagesize_attr("A5")->choice, "A4");
    EXPECT_STREQ(get_kovrel_pamphlet_pagesize_attr("A4")->choice, "A3");
    EXPECT_STREQ(get_kovrel_pamphlet_pagesize_attr("Big16K")->choice, "Big8K");
    EXPECT_EQ(get_kovrel_pamphlet_pagesize_attr("Letter"), nullptr);
}

// The arguments are copied into strings, so the result can still be used after the context and its
// argv are released.
std::vector<std::string> args_of(kovrel_pdftopcl_context* ctx) {
    return std::vector<std::string>(ctx->handler.argv, ctx->handler.argv + ctx->handler.argc);
}

TEST(PdftopclArgs, GrayDuplexCopies) {
    kovrel_pdftopcl_context* ctx = init_kovrel_pdftopcl_context(pdf_handler_type_gs, "/usr/bin/gs");
    ASSERT_NE(ctx, nullptr);
    // One copy is the default, so a caller that sets nothing does not ask for zero copies.
    EXPECT_EQ(ctx->job_copies, 1);
    // The settings behind the expected list: duplex_type 1 gives both -dDuplex and -dTumble,
    // colormodel 2 the pxlmono device, and three copies with collate support -dNumCopies=3.
    // redblack_type 4 adds no argument.
    ctx->duplex_type = 1;
    ctx->colormodel = 2;
    ctx->job_copies = 3;
    ctx->is_support_collate = true;
    ctx->pagesize_attr = get_kovrel_pagesize_attr("A4");
    ctx->res_attr = get_kovrel_resolution_attr("600x600dpi");
    ctx->inputslot_attr = get_kovrel_inputslot_attr("Tray1");
    ctx->mediatype_attr = get_kovrel_mediatype_attr("Plain");
    ctx->redblack_type = 4;
    get_pdftopcl_argv(ctx, "/tmp/in.pdf");
    // The whole list is compared because order matters to Ghostscript. "-o -" sends the print data
    // to standard output, so -sstdout=%stderr has to move the interpreter's own messages away from
    // it. Each -c starts PostScript code, and -f ends the code so that the last argument is read
    // as a file.
    const std::vector<std::string> expected = {
        "/usr/bin/gs", "-q", "-o", "-", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dPARANOIDSAFER", "-dNOINTERPOLATE",
        "-dNOMEDIAATTRS", "-sstdout=%stderr", "-dNumCopies=3", "-sDEVICE=pxlmono", "-dDEVICEWIDTHPOINTS=595",
        "-dDEVICEHEIGHTPOINTS=842", "-r600x600", "-dDuplex", "-dTumble", "-c", "<</MediaPosition 3>>setpagedevice",
        "-c", "<</MediaType (Plain)>>setpagedevice", "-f", "/tmp/in.pdf"};
    EXPECT_EQ(args_of(ctx), expected);
    release_kovrel_pdftopcl_context(ctx);
}

TEST(PdftopclArgs, ImageModeCoversAndLimits) {
    kovrel_pdftopcl_context* ctx = init_kovrel_pdftopcl_context(pdf_handler_type_gs, "/usr/bin/gs");
    ctx->is_image_mode = true;
    ctx->is_support_collate = true;
    // The choice is called 1200x1200dpi, but in image mode the expected argument is -r600x600. The
    // argument must not be derived from the choice's text.
    ctx->res_attr = get_kovrel_r_resolution_attr("1200x1200dpi");
    ctx->is_cover_print = true;
    ctx->cover_first_print_pages = 2;
    ctx->cover_first_inputslot_attr = get_kovrel_inputslot_attr("ManualFeed");
    ctx->is_booklet_reverse = true;
    ctx->redblack_type = 1;
    get_pdftopcl_argv(ctx, "in.pdf");
    const std::vector<std::string> args = args_of(ctx);
    // The first 11 arguments, from the program path to -sstdout=%stderr, are the fixed ones
    // checked in the test before, so only what follows is compared. No -dNumCopies appears,
    // although collate is supported, because the copies are still at their default of 1.
    const std::vector<std::string> tail(args.begin() + 11, args.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"-sDEVICE=bmp16m", "-r600x600", "-sKVCOVERSOURCE=2",
                                              "-sKVBOOKLETPAGES=2", "-sKVBOOKLETREVERSE=true", "-sKVPRINTER=wr",
                                              "-f", "in.pdf"}));
    // The list never holds more than 99 arguments and stays terminated.
    for (int i = 0; i < 10; ++i) get_pdftopcl_argv(ctx, "in.pdf");
    // Repeated calls add to the same list, as argc is not set back. Once it is full, further
    // arguments are dropped; the last slot stays null because the exec functions find the end of
    // argv by it.
    EXPECT_EQ(ctx->handler.argc, kHandlerMaxArgs - 1);
    EXPECT_EQ(ctx->handler.argv[kHandlerMaxArgs - 1], nullptr);
    release_kovrel_pdftopcl_context(ctx);
    // An unknown handler type or an empty program path is refused at the start, so no context
    // exists that could not be run.
    EXPECT_EQ(init_kovrel_pdftopcl_context(pdf_handler_unknown, "/usr/bin/gs"), nullptr);
    EXPECT_EQ(init_kovrel_pdftopcl_context(pdf_handler_type_gs, ""), nullptr);
}

// A PPD with the options the cases mark, and one with none of them (values
// then come from the job's options alone).
const char kPpdHead[] =
    "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n*PCFileName: \"KVOPT.PPD\"\n*Manufacturer: \"Kovrel\"\n"
    "*Product: \"(Kovrel P7746DN)\"\n*ModelName: \"Kovrel P7746DN Series\"\n"
    "*ShortNickName: \"Kovrel P7746DN Series\"\n*NickName: \"Kovrel P7746DN Series\"\n"
    "*OpenUI *PageSize: PickOne\n*DefaultPageSize: A4\n*PageSize A4: \"\"\n*PageSize A5: \"\"\n"
    "*CloseUI: *PageSize\n*DefaultPaperDimension: A4\n*PaperDimension A4: \"595 842\"\n"
    "*PaperDimension A5: \"420 595\"\n*DefaultImageableArea: A4\n*ImageableArea A4: \"0 0 595 842\"\n"
    "*ImageableArea A5: \"0 0 420 595\"\n";

// Builds one PinNum option for the PPD with the digits as choices. "12" is added as a valid choice
// of two characters, so that a PIN part which is no single digit gets past the PPD and reaches the
// code that reads the settings.
std::string pin_option(int n, const char* def) {
    std::string s = "*OpenUI *PinNum" + std::to_string(n) + ": PickOne\n*DefaultPinNum" + std::to_string(n) + ": " +
                    def + "\n";
    for (const char* c : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "12"})
        s += "*PinNum" + std::to_string(n) + " " + c + ": \"\"\n";
    return s + "*CloseUI: *PinNum" + std::to_string(n) + "\n";
}

class PdfOptions : public ::testing::Test {
protected:
    void SetUp() override {
        std::string full = kPpdHead;
        // Booklet and Collate default to True here on purpose: the first case gives no job options
        // and shows that such a default is not taken as the user's selection.
        full += "*OpenUI *Booklet: Boolean\n*DefaultBooklet: True\n*Booklet True: \"\"\n*Booklet False: \"\"\n"
                "*CloseUI: *Booklet\n";
        full += "*OpenUI *Collate: Boolean\n*DefaultCollate: True\n*Collate True: \"\"\n*Collate False: \"\"\n"
                "*CloseUI: *Collate\n";
        full += "*OpenUI *LockedPinPrint: Boolean\n*DefaultLockedPinPrint: False\n*LockedPinPrint True: \"\"\n"
                "*LockedPinPrint False: \"\"\n*CloseUI: *LockedPinPrint\n";
        for (int n = 1; n <= 4; ++n) full += pin_option(n, "0");
        // These are plain PPD attributes and not options, so they take effect without being chosen
        // by the job. SupportPaperString is "No" to show that its value is read and not just its
        // presence.
        full += "*LongEdgeFeedSupport: \"A4\"\n*SupportKovrelBold: \"True\"\n*SupportPaperString: \"No\"\n"
                "*cupsManualCopies: True\n";
        kovrel_testing::writeFile(m_dir.file("full.ppd"), full);
        // Same page sizes, but none of the other options, so marking the PPD cannot supply or
        // reject their values.
        kovrel_testing::writeFile(m_dir.file("bare.ppd"), kPpdHead);
    }
    kovrel_option_setting setting(const std::string& ppd, const std::string& options) {
        kovrel_option_setting s;
        // The structure is filled with a non-zero pattern first. A field the reader forgets to set
        // then shows up as 0x5A bytes instead of passing as a correct 0 or false.
        memset(&s, 0x5A, sizeof s);
        kovrel_option* option = init_kovrel_option(m_dir.file(ppd).c_str(), options.c_str());
        // EXPECT is needed here, since the ASSERT macros return without a value and cannot be used
        // in a function that returns one.
        EXPECT_NE(option, nullptr);
        EXPECT_EQ(get_kovrel_option_setting(option, &s), 0);
        // The option is released before the setting is looked at, so no text in the setting may
        // depend on memory the option owns.
        release_kovrel_option(option);
        return s;
    }
    kovrel_testing::TempDir m_dir{"driver-options"};
};

// Runs each pair of PPD and option text through a fresh option and setting, so no case depends on
// the one before. The generic lambdas take the setting as const, because that is what Check
// passes.
TEST_F(PdfOptions, SettingCases) {
    using Check = std::function<void(const kovrel_option_setting&)>;
    struct Case {
        const char* ppd;
        const char* options;
        Check check;
    };
    // Some values are chosen with care. 2 h 5 min gives 125 minutes and 23:59 gives 1439, but 0:00
    // gives 1, as 0 already stands for no delay. 153722867280912930 h times 60 still fits a 64-bit
    // long, and adding 9 minutes passes its maximum by 2. Scale=1 is 100% and gives 0, no scaling.
    // Words such as gray, a4 and right fail only for their case. PamphletPageSize counts only
    // together with Booklet.
    const Case cases[] = {
        {"full.ppd", "", [](auto& s) {
             EXPECT_FALSE(s.is_booklet) << "no job options: nothing is selected";
             EXPECT_TRUE(s.is_make_additional_booklet);
             // collate has three states: 0 when the job does not say, 1 for False and 2 for True.
             // The PPD's default of True does not turn 0 into 2.
             EXPECT_EQ(s.collate, 0);
             EXPECT_STREQ(s.pagesize, "A4");
             EXPECT_TRUE(s.is_support_longedgefeed);
             EXPECT_STREQ(s.longedgefeed_support_pagesize, "A4");
             EXPECT_TRUE(s.is_support_font_bold);
             EXPECT_FALSE(s.is_support_paper_string_pcl);
             EXPECT_TRUE(s.is_cups_manual_copies);
             // Without delay options the hour reads 0 as well. The other cases look at
             // print_delay_min, which holds the whole delay in minutes, hours included.
             EXPECT_EQ(s.print_delay_hour, 0);
         }},
        {"full.ppd", "Booklet=True Fold=BiFoldNPages", [](auto& s) {
             EXPECT_TRUE(s.is_booklet);
             EXPECT_FALSE(s.is_make_additional_booklet);
             EXPECT_TRUE(s.is_make_additional_reverse);
             EXPECT_EQ(s.fold_type, 1);
             EXPECT_TRUE(s.is_fold);
         }},
        {"full.ppd", "Collate=False PageSize=A5", [](auto& s) {
             EXPECT_EQ(s.collate, 1);
             EXPECT_STREQ(s.pagesize, "A5");
         }},
        {"bare.ppd", "Collate=True", [](auto& s) { EXPECT_EQ(s.collate, 2); }},
        {"bare.ppd", "Duplex=DuplexNoTumble", [](auto& s) { EXPECT_EQ(s.duplex_type, 2); }},
        {"bare.ppd", "Duplex=DuplexTumble", [](auto& s) { EXPECT_EQ(s.duplex_type, 1); }},
        {"bare.ppd", "Duplex=True", [](auto& s) { EXPECT_EQ(s.duplex_type, 2); }},
        {"bare.ppd", "Duplex=None", [](auto& s) { EXPECT_EQ(s.duplex_type, 0); }},
        {"bare.ppd", "ColorModel=Grayscale", [](auto& s) { EXPECT_EQ(s.colormodel, 2); }},
        {"bare.ppd", "ColorModel=gray", [](auto& s) { EXPECT_EQ(s.colormodel, 0); }},
        {"bare.ppd", "ColorModel=RedBlack", [](auto& s) { EXPECT_EQ(s.colormodel, 1); }},
        {"bare.ppd", "ColorModel=Gray", [](auto& s) { EXPECT_EQ(s.colormodel, 2); }},
        {"bare.ppd", "Poster=5", [](auto& s) { EXPECT_EQ(s.poster_level, 0); }},
        {"bare.ppd", "Poster=3", [](auto& s) { EXPECT_EQ(s.poster_level, 3); }},
        {"bare.ppd", "PrintDelayHour=0 PrintDelayMin=0", [](auto& s) { EXPECT_EQ(s.print_delay_min, 1); }},
        {"bare.ppd", "PrintDelayHour=2 PrintDelayMin=5", [](auto& s) { EXPECT_EQ(s.print_delay_min, 125); }},
        {"bare.ppd", "PrintDelayHour=2", [](auto& s) { EXPECT_EQ(s.print_delay_min, 0); }},
        // A delay is 0 to 23 hours and 0 to 59 minutes: anything else (a
        // number beyond long, a negative one, letters) is no delay.
        {"bare.ppd", "PrintDelayHour=23 PrintDelayMin=59", [](auto& s) { EXPECT_EQ(s.print_delay_min, 1439); }},
        {"bare.ppd", "PrintDelayHour=99999999999999999999 PrintDelayMin=0",
         [](auto& s) { EXPECT_EQ(s.print_delay_min, 0); }},
        {"bare.ppd", "PrintDelayHour=153722867280912930 PrintDelayMin=9",
         [](auto& s) { EXPECT_EQ(s.print_delay_min, 0); }},
        {"bare.ppd", "PrintDelayHour=1 PrintDelayMin=-99999999999999999999",
         [](auto& s) { EXPECT_EQ(s.print_delay_min, 0); }},
        {"bare.ppd", "PrintDelayHour=24 PrintDelayMin=0", [](auto& s) { EXPECT_EQ(s.print_delay_min, 0); }},
        {"bare.ppd", "PrintDelayHour=1 PrintDelayMin=60", [](auto& s) { EXPECT_EQ(s.print_delay_min, 0); }},
        {"bare.ppd", "PrintDelayHour=-1 PrintDelayMin=5", [](auto& s) { EXPECT_EQ(s.print_delay_min, 0); }},
        {"bare.ppd", "PrintDelayHour=2h PrintDelayMin=5", [](auto& s) { EXPECT_EQ(s.print_delay_min, 0); }},
        // A scale outside 1% .. 1000% (or no number) is no scaling.
        {"bare.ppd", "Scale=10", [](auto& s) { EXPECT_FLOAT_EQ(s.scale_rate, 10.0f); }},
        {"bare.ppd", "Scale=1e30", [](auto& s) { EXPECT_EQ(s.scale_rate, 0.0f); }},
        {"bare.ppd", "Scale=inf GammaCorrection=inf", [](auto& s) {
             // strtod-like readers accept "inf" as a number, so a finite range has to be checked;
             // a failed check gives 0, meaning no scaling and no gamma.
             EXPECT_EQ(s.scale_rate, 0.0f);
             EXPECT_EQ(s.gamma, 0.0f);
         }},
        {"bare.ppd", "Scale=nan", [](auto& s) { EXPECT_EQ(s.scale_rate, 0.0f); }},
        {"bare.ppd", "Scale=0.001", [](auto& s) { EXPECT_EQ(s.scale_rate, 0.0f); }},
        {"bare.ppd", "Poster=99999999999999999999", [](auto& s) { EXPECT_EQ(s.poster_level, 0); }},
        {"bare.ppd", "SetBookletSize=a4", [](auto& s) { EXPECT_EQ(s.booklet_outputpagesize, 0); }},
        {"bare.ppd", "SetBookletSize=A4", [](auto& s) { EXPECT_EQ(s.booklet_outputpagesize, 2); }},
        {"bare.ppd", "BookletBindEdge=right", [](auto& s) { EXPECT_EQ(s.booklet_bind_edge, 0); }},
        {"bare.ppd", "BookletBindEdge=Right Staple=UpperLeft", [](auto& s) {
             EXPECT_EQ(s.booklet_bind_edge, 2);
             EXPECT_TRUE(s.is_staple_left);
         }},
        {"bare.ppd", "Scale=1", [](auto& s) { EXPECT_EQ(s.scale_rate, 0.0f); }},
        {"bare.ppd", "Scale=0.5 GammaCorrection=1.8 MixSize=MixedSizes OutputBins=Bin2 SepPages=Jobs", [](auto& s) {
             EXPECT_FLOAT_EQ(s.scale_rate, 0.5f);
             EXPECT_FLOAT_EQ(s.gamma, 1.8f);
             EXPECT_TRUE(s.is_mixsize);
             EXPECT_EQ(s.paper_box, 2);
             EXPECT_EQ(s.sep_pages_type, 2);
         }},
        {"bare.ppd", "HolePunch=Off StapleJob=Yes Offset=1 TimePrint=False", [](auto& s) {
             EXPECT_FALSE(s.is_hole_punch);
             EXPECT_TRUE(s.is_staple_job);
             EXPECT_TRUE(s.is_offset);
             EXPECT_FALSE(s.is_time_print);
         }},
        {"bare.ppd", "PrinterFeedOrientation=ShortEdgeFeed PrinterFeeddirection=LongEdgeFeed", [](auto& s) {
             // Both spellings of the feed option are given with opposite values, and the text and
             // the flag have to agree on the same one, LongEdgeFeed.
             EXPECT_STREQ(s.feed_orientation, "LongEdgeFeed");
             EXPECT_TRUE(s.is_longedgefeed);
         }},
        {"bare.ppd", "Booklet=True PamphletPageSize=on", [](auto& s) { EXPECT_TRUE(s.is_origin_pagesize_booklet); }},
        {"bare.ppd", "PamphletPageSize=True", [](auto& s) { EXPECT_FALSE(s.is_origin_pagesize_booklet); }},
        {"full.ppd", "LockedPinPrint=True PinNum1=1 PinNum2=2 PinNum3=3 PinNum4=4", [](auto& s) {
             EXPECT_TRUE(s.is_pin_print);
             // The code is joined from the four options in order. If a part is missing or is no
             // single digit, as with PinNum2=12 in the next case, PIN printing is switched off and
             // no partial code is used.
             EXPECT_STREQ(s.pin_code, "1234");
         }},
        {"full.ppd", "LockedPinPrint=True PinNum1=1 PinNum2=12", [](auto& s) { EXPECT_FALSE(s.is_pin_print); }},
        {"bare.ppd", "LockedPinPrint=True", [](auto& s) {
             EXPECT_TRUE(s.is_pin_print);
             // Without PinNum options in the PPD there is nothing to check, so PIN printing stays
             // on with an empty code. Callers must not take is_pin_print as proof that a code
             // exists.
             EXPECT_STREQ(s.pin_code, "");
         }},
        {"bare.ppd", "SkipBlankPage=yes OutputPageSize=ON PrinterNoMargin=true", [](auto& s) {
             // yes, ON and true all count here: these switches take the truth words regardless of
             // case, unlike the choices compared by exact spelling.
             EXPECT_TRUE(s.is_skip_blank_page);
             EXPECT_TRUE(s.is_outputpagesize);
             EXPECT_TRUE(s.is_nomarginprint);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ppd) + ": " + c.options);
        c.check(setting(c.ppd, c.options));
    }
}

TEST_F(PdfOptions, AccessAndChoiceLists) {
    kovrel_option* option = init_kovrel_option(m_dir.file("full.ppd").c_str(), "Booklet=True");
    ASSERT_NE(option, nullptr);
    char value[8];
    // 48 lies beyond the known options and gives 0, the same answer as an option that is absent.
    EXPECT_EQ(get_kovrel_option_value(option, 48, value, 7, both), 0);
    // The return value is the length of the text, 4 for "True". The limit of 7 leaves the eighth
    // byte of value for the terminator.
    EXPECT_EQ(get_kovrel_option_value(option, option_booklet, value, 7, get_cups_option), 4);
    EXPECT_STREQ(value, "True");
    // With room for 3 characters the 4 of "True" do not fit. The value is dropped rather than cut,
    // because "Tru" would be a different choice.
    EXPECT_EQ(get_kovrel_option_value(option, option_booklet, value, 3, both), 0) << "too long is absent";
    EXPECT_EQ(get_kovrel_support_attribution_name(4), nullptr);
    EXPECT_TRUE(is_ppd_find_kovrel_support_option(option, option_collate));
    // This asks the PPD and not the job: full.ppd defines Collate but no Duplex.
    EXPECT_FALSE(is_ppd_find_kovrel_support_option(option, option_duplex));
    EXPECT_TRUE(is_font_bold(option));
    EXPECT_STREQ(get_ppd_short_nickname(option), "Kovrel P7746DN Series");
    float w = 0, h = 0;
    // The size comes from the PPD's PaperDimension entry in points, 420 x 595 for A5. A name the
    // PPD lacks returns false.
    EXPECT_TRUE(get_ppd_pagesize(get_kovrel_ppd(option), "A5", &w, &h));
    EXPECT_FLOAT_EQ(w, 420.0f);
    EXPECT_FALSE(get_ppd_pagesize(get_kovrel_ppd(option), "B9", &w, &h));
    release_kovrel_option(option);
    // A PPD that cannot be opened gives no option at all, even though the job's options alone
    // could be read.
    EXPECT_EQ(init_kovrel_option(m_dir.file("missing.ppd").c_str(), ""), nullptr);

    int size = 0;
    EXPECT_NE(get_option_choice_list(option_pagesize, &size), nullptr);
    EXPECT_EQ(size, 39);
    get_option_choice_list(option_outputpagesize, &size);
    EXPECT_EQ(size, 39);
    get_option_choice_list(option_mediatype, &size);
    EXPECT_EQ(size, 22);
    get_option_choice_list(option_inputslot, &size);
    EXPECT_EQ(size, 31);
    get_option_choice_list(option_duplex, &size);
    EXPECT_EQ(size, 3);
    // Scale takes a free number, so it has no list. The size is also set to 0, and a loop over it
    // does nothing even if the caller misses the null.
    EXPECT_EQ(get_option_choice_list(option_scale, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(get_option_choice_list(48, &size), nullptr);
    // The id is the position in the choice list, found without regard to case. It is not the
    // setting's value: DuplexTumble is 2 here, while duplex_type is 1 for it, so the two must not
    // be mixed.
    EXPECT_EQ(get_option_id("duplextumble", option_duplex), 2);
    // Ids count from 0, so the last of the 39 page sizes is 38, and the last of the 31 input slots
    // below is 30. New choices put in the middle would shift them.
    EXPECT_EQ(get_option_id("8k", option_pagesize), 38);
    EXPECT_EQ(get_option_id("DravoManual", option_inputslot), 30);
    // The whole name has to match; a word that merely sounds like a medium gives -1.
    EXPECT_EQ(get_option_id("Paper", option_mediatype), -1);
}

// Custom page sizes are read as CUPS reads them: every text accepted gives
// the size that CUPS's own ppdPageSize() gives for it; texts that CUPS would
// misread (an unknown unit taken for points) or cannot size are refused.
TEST(PdfCustomSize, ReadAsCupsReadsIt) {
    ppd_file_t* ppd = ppdOpenFile(ppd_path("kovrel-pdf-7746.ppd").c_str());
    ASSERT_NE(ppd, nullptr);
    struct Case {
        const char* text;
        bool readable;
        double width, height;  // points
    };
    // Units are turned into points at 72 to the inch: 5in is 360, 1FT is 12 x 72 = 864, and 148mm
    // is 148 / 25.4 x 72 = 419.53. Signs, exponents and bare decimal points are read as numbers.
    // Zero and negative sizes are accepted as read, so a caller that needs a real sheet has to
    // check the range itself.
    const Case cases[] = {
        {"Custom.420x595", true, 420, 595},
        {"Custom.420x595pt", true, 420, 595},
        {"Custom.5x7in", true, 360, 504},
        {"Custom.1x1.5FT", true, 864, 1296},
        {"Custom.148x210mm", true, 419.53, 595.28},
        {"Custom.14.8x21cm", true, 419.53, 595.28},
        {"Custom.0.2x0.3m", true, 566.93, 850.39},
        {"Custom.+4.2e2x.595E3", true, 420, 595},
        {"Custom.420.x595.", true, 420, 595},
        {"Custom.0x0", true, 0, 0},
        {"Custom.-420x595", true, -420, 595},
        {"Custom.420x595furlongs", false, 0, 0},
        {"Custom.420x595;", false, 0, 0},
        {"Custom.abcxdef", false, 0, 0},
        {"Custom.infx595", false, 0, 0},
        {"Custom.1e999x595", false, 0, 0},
        {"Custom.420", false, 0, 0},
        {"Custom.x595", false, 0, 0},
        {"Custom.420x", false, 0, 0},
        {"Custom. 420x595", false, 0, 0},
        {"custom.420x595", false, 0, 0},
        {"Custom", false, 0, 0},
        {"A4", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // -1 is a size none of the readable cases has, so a reader that returns true without
        // storing anything is noticed.
        double width = -1, height = -1;
        ASSERT_EQ(read_custom_pagesize(c.text, &width, &height), c.readable);
        if (!c.readable) continue;
        EXPECT_NEAR(width, c.width, 0.01);
        EXPECT_NEAR(height, c.height, 0.01);
        // The result points into the open PPD and is not freed here. CUPS calls the height
        // "length".
        const ppd_size_t* cups = ppdPageSize(ppd, c.text);
        ASSERT_NE(cups, nullptr);
        EXPECT_NEAR(cups->width, width, 0.01);
        EXPECT_NEAR(cups->length, height, 0.01);
    }
    ppdClose(ppd);
}

// The page-size library: whole points of the shown page, non-zero
// orientation for a page turned a quarter by /Rotate.
TEST(PdfLibrary, CountsSizesAndTurns) {
    kovrel_testing::TempDir dir("driver-pdflib");
    const std::string pdf = make_pdf(dir.file("sizes.pdf"), {kA4, kA3, {842, 595}});
    const std::string turned = dir.file("turned.pdf");
    // Page 1 gets a quarter turn and page 2 a half turn, while page 3 stays as it is and is wide
    // by its box alone. These are the three cases the orientation has to tell apart.
    ASSERT_EQ(kovrel_testing::runProgram({"qpdf", pdf, "--rotate=+90:1", "--rotate=180:2", turned}), 0);
    EXPECT_EQ(KOVREL_GetPDFPageCount(turned.c_str()), 3);
    // The library fills an array the caller provides and takes no length, so it must hold as many
    // entries as the page count gives.
    std::vector<page_attributes> pages(3);
    ASSERT_EQ(KOVREL_GetPDFWidthHeight(turned.c_str(), pages.data()), 3);
    // The size is the one shown: A4's 595 x 842 comes back with its sides swapped, and the
    // orientation says that a turn did it. Page 3 has the same numbers with orientation 0, so
    // width over height does not tell whether a page was turned.
    EXPECT_EQ(pages[0].width, 842);
    EXPECT_EQ(pages[0].height, 595);
    EXPECT_NE(pages[0].orientation, 0);
    EXPECT_EQ(pages[1].width, 842);
    EXPECT_EQ(pages[1].height, 1191);
    EXPECT_EQ(pages[1].orientation, 0);
    EXPECT_EQ(pages[2].width, 842);
    EXPECT_EQ(pages[2].height, 595);
    EXPECT_EQ(pages[2].orientation, 0);

    kovrel_testing::writeFile(dir.file("junk.pdf"), "%PDF-1.4\nnot a document\n");
    // A count of 0 or below means failure, so callers have to test for a positive count and not
    // just for non-zero.
    EXPECT_LE(KOVREL_GetPDFPageCount(dir.file("junk.pdf").c_str()), 0);
    EXPECT_LE(KOVREL_GetPDFPageCount(dir.file("missing.pdf").c_str()), 0);
    EXPECT_EQ(KOVREL_GetPDFWidthHeight(dir.file("junk.pdf").c_str(), pages.data()), -1);
    // What cannot be mapped into memory: an empty file, a folder.
    kovrel_testing::writeFile(dir.file("empty.pdf"), "");
    EXPECT_LE(KOVREL_GetPDFPageCount(dir.file("empty.pdf").c_str()), 0);
    EXPECT_LE(KOVREL_GetPDFPageCount(dir.path().c_str()), 0);
}

// The page tree as the library walks it: without recursion, to a bound on
// depth and pages; loops and shared /Pages nodes walked once, a page object
// listed twice counted twice, kids that are no dictionaries passed over,
// boxes and turns inherited from the nodes above, page boxes bounded.
TEST(PdfLibrary, PageTreeShapes) {
    kovrel_testing::TempDir dir("driver-pdftree");
    // make_raw_pdf numbers its objects from 1 in the order given. The catalog is object 1 and
    // names object 2 as the root of the tree, so the second text of each list has to be that root.
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const std::string page = "<< /Type /Page /MediaBox [0 0 595 842] >>";
    const std::string a5 = "<< /Type /Page /MediaBox [0 0 420 595] >>";
    using Sizes = std::vector<std::vector<int>>;  // width, height, orientation
    struct Case {
        const char* name;
        std::string pdf;
        int result;
        Sizes sizes;  // of the first pages, when the result is above 0
    };
    // In "inherited", the first page takes the crop box of node 3, 400 x 500, and the root's
    // quarter turn: 500 x 400, orientation 1. The second has its own half turn and stays 300 x
    // 200. The third reads its box through object 7, and 80 x 40 becomes 40 x 80. The bound
    // applies to each coordinate and not to the width: -1000000 to 1000000 passes at 2000000
    // points, while a single 1000001 is refused.
    const Case cases[] = {
        {"1024 levels", make_deep_tree_pdf(dir.file("d1024.pdf"), 1024), 1, {{595, 842, 0}}},
        {"1025 levels", make_deep_tree_pdf(dir.file("d1025.pdf"), 1025), KOVREL_PDF_TREE_TOO_DEEP, {}},
        {"100000 levels", make_deep_tree_pdf(dir.file("d100000.pdf"), 100000), KOVREL_PDF_TREE_TOO_DEEP, {}},
        {"200000 pages", make_repeated_page_pdf(dir.file("p200000.pdf"), 200000), 200000, {{595, 842, 0}}},
        {"200001 pages", make_repeated_page_pdf(dir.file("p200001.pdf"), 200001), KOVREL_PDF_TOO_MANY_PAGES, {}},
        {"loop", make_raw_pdf(dir.file("loop.pdf"), {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>", page,
                                                     "<< /Type /Pages /Kids [5 0 R 2 0 R] >>", a5}),
         2, {{595, 842, 0}, {420, 595, 0}}},
        {"shared node", make_raw_pdf(dir.file("shared.pdf"), {catalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>",
                                                              "<< /Type /Pages /Kids [4 0 R 5 0 R] >>", page, a5}),
         2, {{595, 842, 0}, {420, 595, 0}}},
        {"page listed twice", make_raw_pdf(dir.file("twice.pdf"), {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] >>",
                                                                   page, a5}),
         3, {{595, 842, 0}, {420, 595, 0}, {595, 842, 0}}},
        {"no dictionaries", make_raw_pdf(dir.file("kids.pdf"), {catalog, "<< /Type /Pages /Kids [null 3 0 R 42 (x) 4 0 R] >>",
                                                                page, a5}),
         2, {{595, 842, 0}, {420, 595, 0}}},
        {"inherited", make_raw_pdf(dir.file("inherit.pdf"),
                                   {catalog, "<< /Type /Pages /Kids [3 0 R] /MediaBox [0 0 420 595] /Rotate 90 >>",
                                    "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /CropBox [10 10 410 510] >>",
                                    "<< /Type /Page >>", "<< /Type /Page /Rotate -180 /CropBox [0 0 300 200] >>",
                                    "<< /Type /Page /MediaBox [0 0 100 50] /CropBox 7 0 R >>", "[0 0 80 40]"}),
         3, {{500, 400, 1}, {300, 200, 0}, {40, 80, 1}}},
        {"no box", make_raw_pdf(dir.file("nobox.pdf"), {catalog, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Page >>"}),
         1, {{0, 0, 0}}},
        {"box at the bound", make_raw_pdf(dir.file("bound.pdf"), {catalog, "<< /Type /Pages /Kids [3 0 R] >>",
                                                                  "<< /Type /Page /MediaBox [-1000000 0 1000000 842] >>"}),
         1, {{2000000, 842, 0}}},
        {"box beyond the bound", make_raw_pdf(dir.file("huge.pdf"), {catalog, "<< /Type /Pages /Kids [3 0 R] >>",
                                                                     "<< /Type /Page /MediaBox [0 0 1000001 842] >>"}),
         KOVREL_PDF_PAGE_TOO_LARGE, {}},
        {"no page tree", make_raw_pdf(dir.file("notree.pdf"), {"<< /Type /Catalog >>"}), KOVREL_PDF_UNREADABLE, {}},
        {"no pages", make_raw_pdf(dir.file("empty.pdf"), {catalog, "<< /Type /Pages /Kids [] /Count 0 >>"}),
         KOVREL_PDF_UNREADABLE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty path means the document could not be written, which would otherwise look like a
        // library error.
        ASSERT_FALSE(c.pdf.empty());
        page_attributes* list = nullptr;
        EXPECT_EQ(KOVREL_GetPDFPages(c.pdf.c_str(), &list), c.result);
        // The Part's two calls give the same.
        EXPECT_EQ(KOVREL_GetPDFPageCount(c.pdf.c_str()), c.result);
        // The result is a page count above 0 or an error code. On an error no list is handed out,
        // so there is nothing to free.
        if (c.result <= 0) {
            EXPECT_EQ(list, nullptr);
            continue;
        }
        ASSERT_NE(list, nullptr);
        // Only the pages named in the case are compared; the document of 200000 pages names just
        // its first.
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            EXPECT_EQ((std::vector<int>{list[i].width, list[i].height, list[i].orientation}), c.sizes[i]);
        }
        std::vector<page_attributes> again(static_cast<size_t>(c.result));
        EXPECT_EQ(KOVREL_GetPDFWidthHeight(c.pdf.c_str(), again.data()), c.result);
        // Comparing the bytes covers every field of every page, including the pages beyond those
        // listed in the case.
        EXPECT_EQ(memcmp(again.data(), list, again.size() * sizeof(page_attributes)), 0);
        // The list was allocated inside the library and goes back through the library's own
        // function.
        KOVREL_FreePDFPages(list);
    }
}

// Page attributes and the page operations' building blocks, on a private
// job folder and a fixed-path root of their own.
class PdfBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = m_dir.path() + "/root";
        ASSERT_TRUE(make_pdftopdf_root(m_root));
        // Has to be set before anything below looks for the filter's programs, or the paths of the
        // real system would be used.
        setenv("KOVREL_ROOT", m_root.c_str(), 1);
        const char* tmp = getenv("TMPDIR");
        // Copied at once, because the pointer from getenv may no longer be valid after setenv
        // changes the variable.
        m_oldTmp = tmp ? tmp : "";
        // Comes before job_dir_create(), so that the job folder is made inside m_dir, where
        // TearDown can check what is left.
        setenv("TMPDIR", m_dir.path().c_str(), 1);
        ASSERT_TRUE(job_dir_create());
        m_attr = init_pdf_attr((m_root + kPdfScalePath).c_str(), "/usr/bin/gs");
        ASSERT_NE(m_attr, nullptr);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when an ASSERT in SetUp failed, so this can be reached
        // before m_attr was created. That is why the field starts as null.
        release_pdf_attr(m_attr);
        job_dir_remove();
        unsetenv("KOVREL_ROOT");
        // The job folder took TMPDIR over; later fixtures need the old one.
        if (m_oldTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", m_oldTmp.c_str(), 1);
        // After the job folder is gone only the root may remain. Each test of this fixture thereby
        // also checks that no temporary file was left outside the job folder.
        EXPECT_EQ(files_in(m_dir.path()), std::vector<std::string>{"root"});
    }
    kovrel_testing::TempDir m_dir{"driver-blocks"};
    std::string m_root;
    // Empty stands for a TMPDIR that was not set; TearDown then removes the variable instead of
    // setting it to an empty text.
    std::string m_oldTmp;
    pdf_attributes* m_attr = nullptr;
};

TEST_F(PdfBlocks, SizeRuns) {
    // The pages form three runs of one size: the two A4 pages, one of them turned, then A3, then
    // A4 again. The last A4 page starts a new run although the size was seen before, which is why
    // get_diff_count gives 3 and not 2.
    const std::string pdf = make_pdf(job_dir() + "/runs.pdf", {kA4, {842, 595}, kA3, kA4});
    ASSERT_EQ(read_pdf_attr(m_attr, pdf.c_str()), 4);
    EXPECT_FALSE(is_diff_page(m_attr, 1)) << "a turned A4 page is the same size";
    EXPECT_TRUE(is_diff_page(m_attr, 2));
    // Pages count from 0. The first one has no page before it and so is no change, and index 4 is
    // past the end and answers false as well.
    EXPECT_FALSE(is_diff_page(m_attr, 0));
    EXPECT_FALSE(is_diff_page(m_attr, 4));
    EXPECT_EQ(get_diff_count(m_attr), 3);
    EXPECT_TRUE(is_mixed_size_pdf(m_attr));
    EXPECT_EQ(get_page_attr(m_attr, 4), nullptr);
    EXPECT_EQ(get_page_attr(m_attr, 2)->height, 1191);
    EXPECT_EQ(update_pdf_attr_filename(m_attr, "other.pdf"), 0);
    EXPECT_STREQ(m_attr->input_filename, "other.pdf");
    EXPECT_EQ(get_pdf_pages(m_attr), 4) << "only the name changes";
    // A failed read also clears the page data, so the sizes of the previous file cannot be used
    // for the new one.
    EXPECT_EQ(read_pdf_attr(m_attr, ""), -1);
    EXPECT_EQ(get_pdf_pages(m_attr), 0);
    EXPECT_EQ(get_diff_count(nullptr), -1);
    EXPECT_EQ(read_pdf_attr(nullptr, pdf.c_str()), -1);
}

// A poster may print 10000 sheets: 625 pages at 4 x 4 sheets are made, 626
// are refused before any work, with the reason for the user.
TEST_F(PdfBlocks, PosterSheetBound) {
    const std::string fits = make_many_pages_pdf(job_dir() + "/625.pdf", 625);
    ASSERT_EQ(read_pdf_attr(m_attr, fits.c_str()), 625);
    // The 4 is the number of sheets along each side, so a page takes 4 x 4 = 16 sheets: 625 x 16 =
    // 10000 is exactly the bound, and 626 x 16 = 10016 passes it.
    const std::string poster = get_poster_pdf(m_attr, 4);
    ASSERT_FALSE(poster.empty());
    EXPECT_TRUE(pdf_problem().empty());
    EXPECT_EQ(KOVREL_GetPDFPageCount(poster.c_str()), 10000);

    const std::string beyond = make_many_pages_pdf(job_dir() + "/626.pdf", 626);
    ASSERT_EQ(read_pdf_attr(m_attr, beyond.c_str()), 626);
    EXPECT_TRUE(get_poster_pdf(m_attr, 4).empty());
    // The empty path alone does not show a failure, since other operations return it when there is
    // nothing to do. This flag tells the two apart, and pdf_problem() holds the wording for the
    // user.
    EXPECT_TRUE(pdf_op_failed());
    EXPECT_EQ(pdf_problem(), "A poster of 626 pages at 4 x 4 sheets a page would print more than 10000 sheets.");
}

// Scaling a scaled file reads the previous result; the booklet pad and the
// reverse-only call give CUPS's pdftopdf the right options.
TEST_F(PdfBlocks, ChainedScalingAndBookletOptions) {
    const std::string pdf = make_a4_pdf(job_dir() + "/two.pdf", 2);
    // The ink on page 1 is the measure of scale: halving both sides should leave about a quarter
    // of it.
    const double ink = pdf_ink(pdf)[0];
    const std::string once = get_scale_pdf(pdf, 0.5);
    ASSERT_FALSE(once.empty());
    EXPECT_LT(pdf_ink(once)[0], ink) << "the first step scales the page down";
    const std::string twice = get_scale_pdf(once, 0.5);
    ASSERT_FALSE(twice.empty());
    // The second result needs a name of its own; with the same name it would overwrite the file it
    // is reading.
    EXPECT_NE(twice, once);
    // Small text keeps a little more ink than its area at ink_cov's
    // resolution: the second step scaled again, by about a quarter.
    const double step = pdf_ink(twice)[0] / pdf_ink(once)[0];
    EXPECT_GT(step, 0.2);
    EXPECT_LT(step, 0.35);
    EXPECT_TRUE(get_scale_pdf(job_dir() + "/missing.pdf", 0.5).empty());
    EXPECT_TRUE(pdf_op_failed());

    ASSERT_EQ(read_pdf_attr(m_attr, pdf.c_str()), 2);
    // A booklet sheet carries four pages, so two blank pages are added at the end to bring 2 up to
    // 4.
    const std::string padded = add_empty_page_to_booklet(m_attr);
    EXPECT_EQ(pdf_page_texts(padded), (std::vector<std::string>{"Page 1", "Page 2", "", ""}));
    ASSERT_EQ(read_pdf_attr(m_attr, padded.c_str()), 4);
    // Four pages need no padding, so the path is empty without a failure, and the caller goes on
    // with the file it has. The failure set by the missing file above must have been cleared by
    // now.
    EXPECT_TRUE(add_empty_page_to_booklet(m_attr).empty());
    EXPECT_FALSE(pdf_op_failed());

    // A stand-in pdftopdf that keeps its options and passes the file on.
    const std::string seen = m_dir.path() + "/options.txt";
    const std::string stub = m_root + "/usr/lib/cups/filter/pdftopdf";
    // The old entry is removed first: if it were a link, writing to the path would change the
    // program it points to.
    unlink(stub.c_str());
    // CUPS calls a filter with job, user, title, copies, options and file, so $5 is the option
    // text and $6 the input. printf adds no newline, which allows the exact comparison below.
    kovrel_testing::writeFile(stub, "#!/bin/sh\nprintf '%s' \"$5\" > '" + seen + "'\ncat \"$6\"\n");
    chmod(stub.c_str(), 0755);
    bool finished = false;
    // With reverse order alone the page size is left out and finished becomes true. The booklet
    // call below sets it to false, which also shows that the flag is written each time and not
    // left from the call before.
    EXPECT_FALSE(get_booklet_reverse_pdf(padded, false, true, "", &finished).empty());
    EXPECT_TRUE(finished);
    EXPECT_EQ(kovrel_testing::readFile(seen), " Duplex=None OutputOrder=Reverse");
    EXPECT_FALSE(get_booklet_reverse_pdf(padded, true, false, "A4", &finished).empty());
    EXPECT_FALSE(finished);
    EXPECT_EQ(kovrel_testing::readFile(seen), "Booklet=True PageSize=A4");
    // Neither booklet nor reverse leaves nothing to run, so the path is empty and no failure is
    // noted.
    EXPECT_TRUE(get_booklet_reverse_pdf(padded, false, false, "A4", &finished).empty());
    EXPECT_FALSE(pdf_op_failed());
    // This file lies directly in m_dir and not in the job folder, so it has to go before TearDown
    // checks that only the root is left.
    unlink(seen.c_str());
}

}  // namespace
