// The printer command stream: commands, checksums and the job, page and
// image steps of the three dialects, byte for byte.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <regex>

#include "gdi_commands.h"
#include "gdi_print.h"
#include "gdi_state.h"
#include "job_flow.h"
#include "model_table.h"
#include "output_writer.h"
#include "pjl_text.h"
#include "support/gdi_fixture.h"
#include "support/jbig_reference.h"
#include "support/page_decode.h"
#include "support/stream_parser.h"
#include "support/test_images.h"
#include "testing/TempDir.h"

using namespace driver_test;

namespace {

// A framed command from its bytes before the checksum.
std::vector<uint8_t> framed(std::vector<uint8_t> v) {
    // The checksum is the two's complement of the byte sum, so a whole frame adds up to 0 modulo
    // 256: 0x0B + 0x04 + 0x16 = 0x25 gives 0xDB. The outer mask turns 0x100 into 0 when the sum is
    // already a multiple of 256. The length byte is not computed here; the caller must count the
    // checksum in it.
    unsigned sum = 0;
    for (uint8_t b : v) sum += b;
    v.push_back(static_cast<uint8_t>((0x100 - (sum & 0xFF)) & 0xFF));
    return v;
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) { to.insert(to.end(), more.begin(), more.end()); }
void append(std::vector<uint8_t>& to, const std::string& more) { to.insert(to.end(), more.begin(), more.end()); }

// The filler pair that separates commands on platforms C and Z. Models of the QE group and
// platform M do without it.
const std::vector<uint8_t> kZero2 = {0, 0};
const std::string kUel = "\x1B%-12345X";
// The hex escape ends at the '-', which is no hex digit, so the second byte is 0xFF in the place
// of the '%' of kUel.
const std::string kUelC = "\x1B\xFF-12345X";
const std::string kPjlHeader = "\x1B%-12345X@PJL\r\n";
// 9 + 6 + 10 + 9 + 2 = 36 bytes, the size expected of endOfJobCmd below.
const std::string kEoj = "\x1B%-12345X@PJL\r\n@PJL EOJ\r\n\x1B%-12345X\r\n";

// The year goes low byte first, so 2024 (0x07E8) is sent as E8 07, and tm_mon counts from 0, hence
// the + 1. Seven bytes and the checksum make the length 8.
std::vector<uint8_t> system_date_cmd() {
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    const int year = t.tm_year + 1900;
    return framed({0x0B, 8, 0x1F, static_cast<uint8_t>(year & 0xFF), static_cast<uint8_t>(year >> 8),
                   static_cast<uint8_t>(t.tm_mon + 1), static_cast<uint8_t>(t.tm_mday)});
}

// These values make the job parameter byte 0x38: 0x20 for duplex, 0x10 for the save mode and 0x08
// for the booklet. The two bytes of the job id differ, so a swapped or dropped byte shows.
GDI_START_DOC_PARAM doc_record() {
    GDI_START_DOC_PARAM d;
    d.jobID = 0x1234;
    d.DuplexMode = 0x20;
    d.saveMode = 0x10;
    d.bookletEnable = 1;
    d.densityLevel = 2;
    return d;
}

TEST(Commands, ChecksumsAndFixedCommands) {
    const uint8_t abortPrefix[] = {0x0B, 0x04, 0x16};
    EXPECT_EQ(CalcChecksum(abortPrefix, 3), 0xDB);
    GdiCommand density;
    GetDensityCmd(2, &density);
    EXPECT_EQ(density, bytes({0x0B, 0x05, 0x15, 0x02, 0xD9}));

    struct Fixed {
        const uint8_t* cmd;
        size_t size;
        uint8_t code;
    };
    const Fixed fixed[] = {{abortCmd, 4, 0x16},          {resetCmd, 4, 0x17},         {formFeedCmd, 4, 0x18},
                           {manualDuplexCmd_Z, 4, 0x1B}, {manualDuplexCmd_C, 4, 0x30}, {queryStatusCmd, 5, 0x31},
                           {hostUseCmd, 4, 0x32},        {machineDuplexCmd, 4, 0x40}};
    // The rules each fixed frame keeps: it starts with 0x0B, its second byte counts the whole
    // frame with the checksum, the third is the command code, and all bytes add up to 0 modulo
    // 256.
    for (const Fixed& f : fixed) {
        SCOPED_TRACE(f.code);
        EXPECT_EQ(f.cmd[0], 0x0B);
        EXPECT_EQ(f.cmd[1], f.size);
        EXPECT_EQ(f.cmd[2], f.code);
        EXPECT_EQ(byte_sum(f.cmd, f.size), 0);
    }
    EXPECT_EQ(abortCmd[3], 0xDB);
    EXPECT_EQ(endOfJobCmd.size(), 36u);
    EXPECT_EQ(endOfJobCmd4796.size(), 34u);
    EXPECT_EQ(UEL_CMD_C.size(), 9u);
    EXPECT_EQ(static_cast<uint8_t>(UEL_CMD_C[1]), 0xFF);
    EXPECT_EQ(PJLheader.size(), 15u);
}

TEST(Commands, FramedCommandLayouts) {
    const GDI_START_DOC_PARAM d = doc_record();
    GdiCommand c;
    GetJobSpecCmd_Z(&d, &c);
    // Platform Z sends the parameter byte first and then the job id low byte first. Platform C
    // below sends just the low byte of the id, 0x34, and puts it before the parameter byte.
    EXPECT_EQ(c, framed({0x0B, 9, 0x11, 0x38, 0x34, 0x12, 0, 0}));
    GetJobSpecCmd_C(&d, &c);
    EXPECT_EQ(c, framed({0x0B, 6, 0x11, 0x34, 0x38}));
    GDI_START_DOC_PARAM all;
    all.watermarkEnable = all.posterEnable = all.nupEnable = all.overlapEnable = 1;
    EXPECT_EQ(job_spec_param(&all), 0x80 | 4 | 2 | 1);

    GdiCommand sleep;
    GetSleepCmd(&sleep);
    EXPECT_EQ(sleep, framed({0x0B, 5, 0x1D, 1}));

    GDI_START_PAGE_PARAM p;
    p.paperSize = 1;
    p.mediaType = 5;
    p.resolutionX = 60;
    p.resolutionY = 120;
    p.tray = 3;
    p.feedEdge = 0x40;
    p.copies = 0x0102;
    p.marginX = 240;
    p.marginY = 120;
    p.pageNum = 7;
    p.userPhyPgW = 4961;
    p.userPhyPgH = 7016;
    p.userPrntAreaW = 4736;
    p.userPrntAreaH = 6784;
    GetPageSpecCmd(&p, &c, 1);
    // The two-byte fields go low byte first: copies 0x0102 become 2, 1 and the margin 240 becomes
    // 240, 0. The resolutions take one byte each.
    EXPECT_EQ(c, framed({0x0B, 18, 0x12, 1, 5, 60, 120, 3, 0x40, 2, 1, 240, 0, 120, 0, 7, 0}));
    GetPageSpecCmd(&p, &c, 2);  // platform Z: no feed byte
    EXPECT_EQ(c[8], 0);
    // Custom paper: values only for a custom size (C: 255, Z: 0).
    GetCustomPaperCmd(&p, &c, 2);
    // Paper size 1 is a table size, so the eight value bytes stay zero although the record carries
    // measures.
    EXPECT_EQ(c, framed({0x0B, 12, 0x13, 0, 0, 0, 0, 0, 0, 0, 0}));
    p.paperSize = 0;
    GetCustomPaperCmd(&p, &c, 2);
    // With the custom code the four measures follow, low byte first: 4961 is 0x1361, 7016 is
    // 0x1B68, 4736 is 0x1280 and 6784 is 0x1A80.
    EXPECT_EQ(c, framed({0x0B, 12, 0x13, 0x61, 0x13, 0x68, 0x1B, 0x80, 0x12, 0x80, 0x1A}));
    p.paperSize = 255;
    GetCustomPaperCmd(&p, &c, 1);
    EXPECT_EQ(c, framed({0x0B, 12, 0x13, 0x61, 0x13, 0x68, 0x1B, 0x80, 0x12, 0x80, 0x1A}));

    GDI_SEND_PAGE_PARAM s;
    s.colorDepth = 1;
    s.dataPacking = 4;
    s.compression = 0x20;
    s.whlImgW = 4800;
    s.whlImgH = 6780;
    s.rasImgW = 4800;
    s.rasImgH = 0x10300;  // only the low 16 bits are sent
    s.cmpImgBytes = 0x01020304;
    GetRasterImageCmd(&s, &c);
    // Color depth 1, packing 4 and compression 0x20 share one byte, 0x25. The height 0x10300 keeps
    // its low 16 bits, 0x0300, while the byte count is sent in full as four bytes, lowest first.
    EXPECT_EQ(c, framed({0x0B, 18, 0x0C, 0, 0x25, 0xC0, 0x12, 0x7C, 0x1A, 0xC0, 0x12, 0x00, 0x03, 4, 3, 2, 1}));
}

TEST(Commands, TonerParameterCommands) {
    GdiCommand c;
    GetTonerParamCmdForT6047(&c);
    // The size is asserted before the contents and must agree with the length byte inside the
    // frame: 0x24 is 36 here, 0x28 is 40 for the next command.
    ASSERT_EQ(c.size(), 36u);
    EXPECT_EQ(c, framed({0x0B, 0x24, 0x1E, 0x00, 0x1E, 0x24, 0x26, 0x2F, 0x50, 0x06, 0x20, 0x20, 0x20, 0x28, 0x2C,
                         0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
                         0x20, 0x20, 0x20, 0x0A, 0x00}));
    GetTonerParamCmdForW7426(&c);
    ASSERT_EQ(c.size(), 40u);
    EXPECT_EQ(c, framed({0x0B, 0x28, 0x1E, 0x00, 0x17, 0x26, 0x00, 0x30, 0x40, 0x20, 0x17, 0x20, 0x20, 0x00,
                         0x00, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
                         0x20, 0x20, 0x20, 0x20, 0x08, 0x0A, 0, 0, 0, 0, 0}));
    GetTonerParamCmdForPlatformM(&c);
    ASSERT_EQ(c.size(), 88u);
    // Platform M uses records in place of 0x0B frames: a 16-byte header with the total length
    // first, high byte first, ending in 5A 5A. Here 16 bytes of header and 36 values of two bytes
    // make 88.
    EXPECT_EQ(std::vector<uint8_t>(c.begin(), c.begin() + 16),
              bytes({0, 0, 0, 88, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0x5A, 0x5A}));
    const uint16_t expected[36] = {0,   81,  115, 110, 150, 122, 100, 150, 200, 100, 81,  100,
                                   100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
                                   120, 135, 150, 180, 200, 120, 150, 190, 350, 400, 100, 100};
    for (int i = 0; i < 36; ++i) EXPECT_EQ((c[16 + 2 * i] << 8) | c[17 + 2 * i], expected[i]) << i;
}

TEST(Commands, CoverageValues) {
    struct Case {
        uint64_t dots;
        int dpi, density, widthMm;
        uint16_t expected;
    };
    // The base value is dots / 1000, multiplied by factors for resolution, density and paper width
    // and kept in 16 bits. The second row is 1000 x 0.25 x 0.7 x 1.5 = 262.5, cut to 262; the last
    // is 100000 - 65536 = 34464. Widths 174 and 175 stand on the two sides of a limit.
    const Case cases[] = {
        {1000000, 600, 2, 210, 1000},   // no factor
        {1000000, 1200, 0, 150, 262},   // x0.25 x0.7 x1.5, truncated
        {1000000, 600, 3, 125, 1200},   // x1.2; 125 mm has no factor
        {1000000, 600, 5, 100, 2000},   // density 5: none; narrow page x2
        {1000000, 600, 4, 174, 1800},   // x1.2 x1.5
        {1000000, 600, 1, 175, 700},    // x0.7; 175 mm: none
        {100000000, 600, 2, 210, 100000 % 65536},
    };
    for (const Case& c : cases) {
        GDI_END_PAGE_PARAM e;
        e.resolutionE = c.dpi;
        e.densityE = c.density;
        e.paperWidthE = c.widthMm;
        EXPECT_EQ(coverage_value_C(c.dots, &e), c.expected) << c.dots << " " << c.dpi << " " << c.density;
    }
    uint8_t z[3];
    // Platform Z also counts in thousands of dots, but splits the number into three groups of six
    // bits, lowest first: 5000 = 8 + 14 x 64 + 1 x 4096.
    coverage_bytes_Z(5000000, 0, z);
    EXPECT_EQ(bytes({z[0], z[1], z[2]}), bytes({8, 14, 1}));
    coverage_bytes_Z(5000000, 4, z);
    // The flag 4 overrides the dot count, so even a large coverage is reported as 1, 0, 0.
    EXPECT_EQ(bytes({z[0], z[1], z[2]}), bytes({1, 0, 0}));
    // Less than 1000 dots is cut down to zero, not rounded up.
    coverage_bytes_Z(999, 0, z);
    EXPECT_EQ(bytes({z[0], z[1], z[2]}), bytes({0, 0, 0}));
}

// The steps below write through the fixture's output, and take() is expected to hand over what was
// written since the previous take(). A step whose output is not taken would therefore show up in
// the next comparison.
class StreamSteps : public GdiOutputTest {};

TEST_F(StreamSteps, StartDocPlatformC) {
    gPPDFile = "Kovrel QZ5274 Series";
    GDI_START_DOC_PARAM d = doc_record();
    // The date the command carries is today's, before or after midnight passed during the call.
    const std::vector<uint8_t> dateBefore = system_date_cmd();
    ASSERT_EQ(Prnt_StartDoc(&d, 1, nullptr), 1);
    const std::vector<uint8_t> dateAfter = system_date_cmd();
    // The order is fixed: the abort command and a complete end of job come first, and then the new
    // job opens with its own PJL header. A zero pair stands before the job frames, but none lies
    // between the density and the date.
    std::vector<uint8_t> expected;
    append(expected, kUelC);
    append(expected, bytes({0x0B, 0x04, 0x16, 0xDB}));
    append(expected, kEoj);
    append(expected, std::string("versions=3.1.2.1"));
    append(expected, kZero2);
    append(expected, kPjlHeader);
    append(expected, std::string("@PJL ENTER LANGUAGE=PL\r\n"));
    append(expected, kZero2);
    append(expected, framed({0x0B, 6, 0x11, 0x34, 0x38}));
    append(expected, kZero2);
    append(expected, framed({0x0B, 5, 0x19, 0}));
    append(expected, kZero2);
    append(expected, bytes({0x0B, 0x05, 0x15, 0x02, 0xD9}));
    std::vector<uint8_t> expectedAfter = expected;
    append(expected, dateBefore);
    append(expectedAfter, dateAfter);
    const std::vector<uint8_t> written = take();
    // Either date is accepted. When the output matches neither, the failure is shown against the
    // date taken before the call.
    EXPECT_EQ(written, written == expectedAfter ? expectedAfter : expected);
}

TEST_F(StreamSteps, StartDocPlatformZModels) {
    struct Case {
        const char* model;
        bool version;
        size_t tonerSize;
    };
    // The version line is expected for the T6047 alone. The last column is the size of the toner
    // frame that closes the output, with 0 for a model that gets none.
    const Case cases[] = {{"Kovrel KV6158 Series", false, 0},
                          {"Kovrel T6047 Series", true, 36},
                          {"Kovrel W2815-W3926 Series", false, 40}};
    // The zero-filled buffer and the size reduced by one keep the last byte 0, so the name is
    // terminated even when gethostname cuts it.
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        gPPDFile = c.model;
        GDI_START_DOC_PARAM d = doc_record();
        d.FineMode = 1;
        ASSERT_EQ(Prnt_StartDoc(&d, 2, nullptr), 1);
        const std::vector<uint8_t> out = take();
        const ParsedStream s = parse_stream(out, 2);
        ASSERT_TRUE(s.ok()) << s.errors[0];
        std::vector<std::string> pjl = s.pjl;
        ASSERT_GE(pjl.size(), 4u);
        size_t i = 0;
        EXPECT_EQ(pjl[i++], "@PJL\r\n");
        if (c.version) { EXPECT_EQ(pjl[i++], "@PJL LANGUAGEVERSION=1.0\r\n"); }
        EXPECT_TRUE(std::regex_match(pjl[i++], std::regex("@PJL JOBTIME=\\d\\d:\\d\\d:\\d\\d:\\d\\d:\\d{4}\r\n")));
        // The owner is the host name cut to its first 32 characters; the QE group below keeps the
        // end of a long name instead.
        EXPECT_EQ(pjl[i++], std::string("@PJL JOBOWNER=") + std::string(host).substr(0, 32) + "\r\n");
        EXPECT_EQ(pjl[i++], "@PJL ENTER LANGUAGE=PL\r\n");
        // Binary part: fine mode, job spec, density with their zero pairs.
        std::vector<uint8_t> tail;
        append(tail, kZero2);
        // Code 0x1F carries the fine mode on platform Z, whereas on platform C the same code
        // carries the date, as in system_date_cmd.
        append(tail, framed({0x0B, 5, 0x1F, 1}));
        append(tail, kZero2);
        append(tail, framed({0x0B, 9, 0x11, 0x38, 0x34, 0x12, 0, 0}));
        append(tail, kZero2);
        append(tail, bytes({0x0B, 0x05, 0x15, 0x02, 0xD9}));
        append(tail, kZero2);
        const std::string pjlCmdText = "@PJL ENTER LANGUAGE=PL\r\n";
        // The language line ends the text part, so the binary commands are compared from the byte
        // after it. This check sees the zero pairs byte for byte.
        const auto at = std::search(out.begin(), out.end(), pjlCmdText.begin(), pjlCmdText.end()) +
                        static_cast<long>(pjlCmdText.size());
        const std::vector<uint8_t> rest(at, out.end());
        ASSERT_GE(rest.size(), tail.size());
        EXPECT_EQ(std::vector<uint8_t>(rest.begin(), rest.begin() + static_cast<long>(tail.size())), tail);
        // What is left behind the last zero pair must be exactly the toner frame: 0, 36 or 40
        // bytes.
        EXPECT_EQ(rest.size() - tail.size(), c.tonerSize);
    }
}

TEST_F(StreamSteps, StartDocQeGroupPinAndBlankSuppress) {
    gPPDFile = "Kovrel QE517N Series";
    // The PPD supplies the PIN digits that the job options leave out, so it has to be in place
    // before Prnt_StartDoc. It is removed at the end to keep it out of other tests.
    setenv("PPD", ppd_path("kovrel-qe.ppd").c_str(), 1);
    struct Case {
        int blankFlag;
        int manualDuplex;
        const char* blankLine;
    };
    // Flags 0 and 2 both write DISABLE, 3 writes ENABLE, and 1 writes no line at all. The second
    // row also turns on manual duplex, which adds the MANUALFEED line.
    const Case cases[] = {{0, 0, "@PJL SET BLANKSUPPRESS=DISABLE\n"},
                          {2, 1, "@PJL SET BLANKSUPPRESS=DISABLE\n"},
                          {3, 0, "@PJL SET BLANKSUPPRESS=ENABLE\n"},
                          {1, 0, nullptr}};
    for (const Case& c : cases) {
        BlankSuppressflag = c.blankFlag;
        IsManDuplex = c.manualDuplex;
        // The argument order of a CUPS filter: job id, user, title, copies, options. The options
        // name three of the four PIN digits on purpose.
        const char* argv[] = {"rastertokovrel", "77", "alice", "/home/alice/report.pdf", "1",
                              "LockedPinPrint PinNum1=4 PinNum2=3 PinNum3=2", nullptr};
        GDI_START_DOC_PARAM d = doc_record();
        ASSERT_EQ(Prnt_StartDoc(&d, 2, const_cast<char* const*>(argv)), 1);
        const ParsedStream s = parse_stream(take(), 2);
        ASSERT_TRUE(s.ok());
        std::vector<std::string> expected = {"@PJL\r\n", "@PJL LANGUAGEVERSION=1.0\r\n"};
        std::vector<std::string> pjl = s.pjl;
        ASSERT_GT(pjl.size(), 3u);
        // The time line changes from run to run, so it is taken out before the whole list is
        // compared.
        pjl.erase(pjl.begin() + 2);  // the job time
        char host[256] = "";
        gethostname(host, sizeof host - 1);
        std::string owner = std::string("kv") + host;
        // Too long an owner loses its beginning, the "kv" prefix included, and keeps the last 63
        // characters.
        if (owner.size() > 63) owner = owner.substr(owner.size() - 63);
        expected.push_back("@PJL SET JOBOWNER=\"" + owner + "\"\n");
        expected.push_back("@PJL SET USERNAME=\"alice\"\n");
        expected.push_back("@PJL SET JOBNAME=\"report.pdf\"\n");
        expected.push_back("@PJL SET PINJOBNAME=\"alice\"\n");
        expected.push_back("@PJL SET JOBPASSWORD=\"4322\"\n");  // the fourth digit is the PPD default
        if (c.blankLine) expected.push_back(c.blankLine);
        if (c.manualDuplex) expected.push_back("@PJL SET MANUALFEED=ON\n");
        expected.push_back("@PJL ENTER LANGUAGE=PL\r\n");
        EXPECT_EQ(pjl, expected);
        // No zero pairs and no fine mode for the QE group.
        EXPECT_EQ(s.frame_codes(), "11 15");
    }
    unsetenv("PPD");
}

TEST_F(StreamSteps, StartDocPlatformM) {
    gPPDFile = "Kovrel KV4583 Series";
    GDI_START_DOC_PARAM d = doc_record();
    ASSERT_EQ(Prnt_StartDoc(&d, 3, nullptr), 1);
    const std::vector<uint8_t> out = take();
    std::vector<uint8_t> expected;
    append(expected, kUel);
    append(expected, std::string("JZJZ"));
    GdiCommand toner;
    GetTonerParamCmdForPlatformM(&toner);
    append(expected, toner);
    // The header announces 52 bytes, 3 entries and 36 bytes of entries: 16 + 3 x 12 = 52. The
    // three entries that follow each start with their own length, 12.
    append(expected, bytes({0, 0, 0, 52, 0, 0, 0, 0, 0, 0, 0, 3, 0, 36, 0x5A, 0x5A}));
    append(expected, bytes({0, 0, 0, 12, 0, 0, 1, 0, 0, 0, 0, 0}));
    append(expected, bytes({0, 0, 0, 12, 0, 1, 1, 0, 0, 0, 0, 0}));
    append(expected, bytes({0, 0, 0, 12, 0, 2, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(out, expected);
}

// Callers choose the paper code because it decides whether a custom size is sent: 0 means custom
// on platforms Z and M, 255 on platform C.
GDI_START_PAGE_PARAM a4_page(uint16_t paper) {
    GDI_START_PAGE_PARAM p;
    p.paperSize = paper;
    p.resolutionX = 60;
    p.resolutionY = 60;
    p.copies = 1;
    p.pageNum = 1;
    p.userPhyPgW = 4958;
    p.userPhyPgH = 7016;
    p.userPrntAreaW = 4736;
    p.userPrntAreaH = 6784;
    return p;
}

TEST_F(StreamSteps, StartPageVariants) {
    struct Case {
        const char* model;
        int platform;
        uint16_t paper;
        std::string codes;   // frames in order
        int zeroPairs;
    };
    // Code 13 is the custom paper frame. The first two models get it even for a table size, the QE
    // group just for a custom code. Code 32, host use, appears on platform C alone. Outside the QE
    // group there is one zero pair more than there are frames.
    const Case cases[] = {
        {"Kovrel QZ5274 Series", 1, 1, "12 13 32", 4},
        {"Kovrel KV6158 Series", 2, 1, "12 13", 3},
        {"Kovrel QE517N Series", 2, 1, "12", 0},
        {"Kovrel QE517N Series", 2, 0, "12 13", 0},
        {"Kovrel QE517N Series", 1, 1, "12 32", 0},   // table size: page spec, then host use
        {"Kovrel QE517N Series", 1, 255, "12 13 32", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " platform " + std::to_string(c.platform) + " paper " +
                     std::to_string(c.paper));
        gPPDFile = c.model;
        // A value other than zero has to be there first, or the reset at the start of a page could
        // not be seen.
        gImageCoverage = 99;
        GDI_START_PAGE_PARAM p = a4_page(c.paper);
        ASSERT_EQ(Prnt_StartPage(&p, c.platform), 1);
        EXPECT_EQ(gImageCoverage, 0u);
        const ParsedStream s = parse_stream(take(), c.platform);
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(s.frame_codes(), c.codes);
        int zeros = 0;
        for (const Item& i : s.items) zeros += i.kind == ItemKind::Zeros;
        EXPECT_EQ(zeros, c.zeroPairs);
    }
}

TEST_F(StreamSteps, StartPageTrayOfQeManualDuplexFronts) {
    gPPDFile = "Kovrel QE517N Series";
    IsManDuplex = 1;
    GDI_START_PAGE_PARAM p = a4_page(1);
    p.tray = 4;
    // In manual duplex the odd page is drawn from tray 1 whatever the record says, while the even
    // page keeps the requested tray 4.
    for (int page = 1; page <= 2; ++page) {
        g_page = page;
        ASSERT_EQ(Prnt_StartPage(&p, 2), 1);
        const ParsedStream s = parse_stream(take(), 2);
        ASSERT_EQ(s.pages.size(), 1u);
        EXPECT_EQ(s.pages[0].tray, page == 1 ? 1 : 4);
    }
}

TEST_F(StreamSteps, StartPagePlatformMParameters) {
    gPPDFile = "Kovrel KV4583 Series";
    // Paper 9 is a table size. Paper 0 is custom and puts three more parameters, 0x1A, 0x18 and
    // 0x19, right after 0x03.
    for (uint16_t paper : {uint16_t(9), uint16_t(0)}) {
        GDI_START_PAGE_PARAM p = a4_page(paper);
        p.resolutionX = p.resolutionY = 600;
        p.iIs2bit = 1;
        p.densityLevel = 3;
        p.tray = 2;
        p.copies = 4;
        ASSERT_EQ(Prnt_StartPage(&p, 3), 1);
        const ParsedStream s = parse_stream(take(), 3);
        ASSERT_TRUE(s.ok()) << s.errors[0];
        ASSERT_EQ(s.pages.size(), 1u);
        const Page& pg = s.pages[0];
        std::vector<uint16_t> order;
        // The ids are collected in stream order, since looking values up by id would not notice a
        // changed sequence.
        for (const auto& pr : pg.params) order.push_back(pr.first);
        std::vector<uint16_t> expected = {0x03};
        if (paper == 0) expected.insert(expected.end(), {0x1A, 0x18, 0x19});
        expected.insert(expected.end(), {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x16, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0xFF});
        EXPECT_EQ(order, expected);
        // 16 bytes of header and 12 per parameter: 14 parameters make 184 bytes, and the 17 of a
        // custom size make 220.
        EXPECT_EQ(s.items[0].bytes.size(), paper == 0 ? 220u : 184u);
        // With two bits per dot the line holds 4736 x 2 = 9472 bits, while parameter 0x11 still
        // gives the width in dots.
        EXPECT_EQ(pg.param(0x0C), 4736u * 2);
        EXPECT_EQ(pg.param(0x10), 2u);
        EXPECT_EQ(pg.param(0x11), 4736u);
        EXPECT_EQ(pg.param(0x12), 6784u);
        EXPECT_EQ(pg.param(0x07), 1u);
        EXPECT_EQ(pg.param(0x16), 0u);
        EXPECT_EQ(pg.param(0xFF), 3u);
        EXPECT_EQ(pg.param(0x04), 4u);
        if (paper == 0) {
            EXPECT_EQ(pg.param(0x18), 4958u);
            EXPECT_EQ(pg.param(0x19), 7016u);
        }
    }
}

// The send-page record of a packed w x h page, JBIG-coded.
GDI_SEND_PAGE_PARAM send_record(std::vector<uint8_t>* image, uint32_t w, uint32_t h) {
    GDI_SEND_PAGE_PARAM s;
    s.compression = 0x20;
    s.whlImgW = static_cast<uint16_t>(w);
    s.whlImgH = static_cast<uint16_t>(h);
    // The record borrows the image memory, so the vector must stay alive and keep its size until
    // Prnt_SendPage has returned.
    s.sendImgBuf = image->data();
    return s;
}

// The end-page record of an A4 page at 600 dpi, density 2.
GDI_END_PAGE_PARAM end_record() {
    GDI_END_PAGE_PARAM e;
    e.page = 1;
    // At 600 dpi, density 2 and 210 mm no coverage factor applies, so the reported value is simply
    // dots / 1000.
    e.resolutionE = 600;
    e.paperWidthE = 210;
    e.densityE = 2;
    return e;
}

TEST_F(StreamSteps, SendPageBandsOfPlatformZ) {
    gPPDFile = "Kovrel KV6158 Series";
    const uint32_t w = 256, h = 6784;
    std::vector<uint8_t> image = make_bitmap(Pattern::Blocks, w, h, 3);
    GDI_SEND_PAGE_PARAM s = send_record(&image, w, h);
    // The coverage is set by hand, and its expected bytes 8, 14, 1 are worked out at the
    // CoverageValues test.
    gImageCoverage = 5000000;
    ASSERT_EQ(Prnt_SendPage(&s, 2, 0), 1);
    // On platform Z the raster command carries 0 as its byte count; the sizes of the data stand in
    // the bands.
    EXPECT_EQ(s.cmpImgBytes, 0);
    std::vector<uint8_t> out = take();
    // Coverage, zero pair, raster image, then the bands.
    const std::vector<uint8_t> head = framed({0x0B, 7, 0x19, 8, 14, 1});
    ASSERT_GT(out.size(), 27u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7), head);
    EXPECT_EQ(out[7], 0);
    EXPECT_EQ(out[8], 0);
    // A page record: prepend a page specification so the parser has a page.
    GDI_START_PAGE_PARAM p = a4_page(1);
    // The page specification is written after the image and then put in front of it.
    // Prnt_StartPage resets the coverage, so calling it before Prnt_SendPage would wipe out the
    // value set above.
    ASSERT_EQ(Prnt_StartPage(&p, 2), 1);
    std::vector<uint8_t> withPage = take();
    append(withPage, out);
    const ParsedStream parsed = parse_stream(withPage, 2);
    ASSERT_TRUE(parsed.ok()) << parsed.errors[0];
    const Page& pg = parsed.pages.at(0);
    EXPECT_EQ(pg.compressedBytes, 0u);
    EXPECT_EQ(pg.wholeW, w);
    EXPECT_EQ(pg.rasterW, 0);
    ASSERT_EQ(pg.bands.size(), 27u);
    for (size_t i = 0; i < 26; ++i) {
        EXPECT_EQ(pg.bands[i].lines, 256u);
        EXPECT_EQ(pg.bands[i].posVert, i * 256);
    }
    const Band& last = pg.bands.back();
    EXPECT_EQ(last.lines, 128u);
    // The stripe height shrinks with the short last band and does not stay at 256.
    EXPECT_EQ(last.l0, 128u);
    EXPECT_EQ(last.posVert, 6656u);
    EXPECT_EQ(last.compDataSize, last.compDataSizePadded);
    EXPECT_EQ(last.plane, 3u);
    EXPECT_EQ(last.order, 3);
    EXPECT_EQ(last.options, 0x58);
    EXPECT_EQ(last.width, w);
    // The header fields could agree and the data still be damaged, so the bands are decoded and
    // compared with the source dot by dot.
    EXPECT_EQ(decode_z_bands(pg, w), image);
    // An inserted blank page reports the coverage 1, 0, 0.
    std::vector<uint8_t> blank(w / 8 * 16, 0);
    s.whlImgH = 16;
    s.sendImgBuf = blank.data();
    // The last argument, 4, marks the inserted blank page, the same flag that coverage_bytes_Z
    // receives above.
    ASSERT_EQ(Prnt_SendPage(&s, 2, 4), 1);
    const std::vector<uint8_t> blankOut = take();
    EXPECT_EQ(std::vector<uint8_t>(blankOut.begin(), blankOut.begin() + 7), framed({0x0B, 7, 0x19, 1, 0, 0}));
}

TEST_F(StreamSteps, SendPagePlatformCWithChecksum) {
    gPPDFile = "Kovrel QZ5274 Series";
    const uint32_t w = 4800, h = 2000;
    std::vector<uint8_t> image = make_bitmap(Pattern::Gradient, w, h, 9);
    GDI_SEND_PAGE_PARAM s = send_record(&image, w, h);
    s.rasImgW = w;
    // The raster height is the JBIG stripe height here, not the page height: the decoder below
    // gets 768 for an image of 2000 lines.
    s.rasImgH = 768;
    s.cmpImgBytes = 853;
    GDI_START_PAGE_PARAM p = a4_page(1);
    ASSERT_EQ(Prnt_StartPage(&p, 1), 1);
    ASSERT_EQ(Prnt_SendPage(&s, 1, 0), 1);
    GDI_END_PAGE_PARAM e = end_record();
    // All three steps are needed in this order: the end of the page sends the image checksum that
    // belongs to the data sent before it.
    ASSERT_EQ(Prnt_EndPage(&e, 1), 1);
    const ParsedStream parsed = parse_stream(take(), 1);
    ASSERT_TRUE(parsed.ok()) << parsed.errors[0];
    const Page& pg = parsed.pages.at(0);
    // The record is read after the call, so the count in the stream is compared with the field as
    // Prnt_SendPage left it.
    EXPECT_EQ(static_cast<int32_t>(pg.compressedBytes), s.cmpImgBytes);
    EXPECT_EQ(pg.rasterH, 768);
    // The sum starts at 670, not at 0, then adds each byte of the coded image, and its low byte is
    // what the printer receives.
    unsigned sum = 670;
    for (uint8_t b : pg.jbig) sum += b;
    EXPECT_EQ(pg.imageChecksum, static_cast<int>(sum & 0xFF));
    EXPECT_TRUE(pg.formFeed);
    JbigImage img{w, h, 768};
    std::vector<uint8_t> bits;
    std::string error;
    ASSERT_TRUE(decode_jbig(img, pg.jbig, &bits, &error)) << error;
    EXPECT_EQ(bits, image);
    // Page specification, custom paper and host use open the page, the raster command comes before
    // the data, and checksum, coverage and form feed close it.
    EXPECT_EQ(parsed.frame_codes(), "12 13 32 0C 1A 1E 18");
}

TEST_F(StreamSteps, PlatformMDataPieces) {
    struct Case {
        size_t size;
        std::vector<uint32_t> lengths;
    };
    // A record holds at most 65536 bytes of data behind a 16-byte header, hence 65552. One byte
    // more opens a second record of 17, and an exact multiple such as 131072 adds no empty record.
    const Case cases[] = {{65536, {65552}}, {65537, {65552, 17}}, {1, {17}}, {131072, {65552, 65552}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> data(c.size, 0x5A);
        ASSERT_EQ(send_jbig_data_m(data.data(), data.size()), 1);
        // A bare page start without parameters goes in front, because the parser files data
        // records under a page.
        std::vector<uint8_t> withPage = bytes({0, 0, 0, 16, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0x5A, 0x5A});
        append(withPage, take());
        const ParsedStream s = parse_stream(withPage, 3);
        ASSERT_TRUE(s.ok()) << s.errors[0];
        EXPECT_EQ(s.pages.at(0).dataRecordLengths, c.lengths) << c.size;
        EXPECT_EQ(s.pages.at(0).jbig.size(), c.size);
    }
}

TEST_F(StreamSteps, SendPagePlatformMRecords) {
    gPPDFile = "Kovrel KV4583 Series";
    const uint32_t w = 512, h = 300;
    std::vector<uint8_t> image = make_bitmap(Pattern::Noise, w, h, 4);
    GDI_START_PAGE_PARAM p = a4_page(9);
    ASSERT_EQ(Prnt_StartPage(&p, 3), 1);
    GDI_SEND_PAGE_PARAM s = send_record(&image, w, h);
    ASSERT_EQ(Prnt_SendPage(&s, 3, 0), 1);
    GDI_END_PAGE_PARAM e;
    ASSERT_EQ(Prnt_EndPage(&e, 3), 1);
    const ParsedStream parsed = parse_stream(take(), 3);
    ASSERT_TRUE(parsed.ok()) << parsed.errors[0];
    // Type 2 comes from the page start and 3 from the page end; the send step writes 4, 5 and 6
    // between them. The raw image has 512 / 8 x 300 = 19200 bytes, so one data record, type 5, is
    // enough.
    EXPECT_EQ(parsed.record_types(), "2 4 5 6 3");
    const Page& pg = parsed.pages.at(0);
    EXPECT_EQ(pg.xd, w);
    EXPECT_EQ(pg.yd, h);
    // The stripe height is 256 for an image of 300 lines, so a second stripe holds the remaining
    // 44.
    EXPECT_EQ(pg.l0, 256u);
    EXPECT_EQ(pg.order, 3);
    EXPECT_EQ(pg.options, 0x5C);
    EXPECT_EQ(pg.p, 1);
    // The decoder is set up from the values in the stream, not from the test's own, so wrong
    // header fields would spoil the picture.
    JbigImage img{pg.xd, pg.yd, pg.l0, pg.mx, pg.my, pg.order, pg.options};
    std::vector<uint8_t> bits;
    std::string error;
    ASSERT_TRUE(decode_jbig(img, pg.jbig, &bits, &error)) << error;
    EXPECT_EQ(bits, image);
}

TEST_F(StreamSteps, EndPageAndEndDoc) {
    GDI_END_PAGE_PARAM e = end_record();
    gPPDFile = "Kovrel QZ5274 Series";
    // Both globals are set by hand because no image is sent here. The coverage 1000000 becomes
    // 1000, which is 0x03E8 and goes out as E8 03; the checksum 0x1234 goes out as its low byte
    // 0x34 and a 0.
    gImageCoverage = 1000000;
    gImageChecksum = 0x1234;
    ASSERT_EQ(Prnt_EndPage(&e, 1), 1);
    std::vector<uint8_t> expected;
    append(expected, kUelC);
    append(expected, kZero2);
    append(expected, framed({0x0B, 6, 0x1A, 0x34, 0}));
    append(expected, kZero2);
    append(expected, framed({0x0B, 6, 0x1E, 0xE8, 0x03}));
    append(expected, kZero2);
    append(expected, bytes({0x0B, 4, 0x18, 0xD9}));
    EXPECT_EQ(take(), expected);
    // The coverage sent to the printer is also handed back to the caller in the record.
    EXPECT_EQ(e.dotCnt, 1000);

    // Machine duplex: the command after odd pages only.
    e.bMachDup = 1;
    ASSERT_EQ(Prnt_EndPage(&e, 1), 1);
    std::vector<uint8_t> odd = take();
    append(expected, kZero2);
    append(expected, bytes({0x0B, 4, 0x40, 0xB1}));
    // The first part is the same as before, so ending a page leaves the coverage and the checksum
    // globals as they were.
    EXPECT_EQ(odd, expected);
    e.page = 2;
    ASSERT_EQ(Prnt_EndPage(&e, 1), 1);
    // An even page lacks the duplex command: 4 bytes and the zero pair before it make the 6.
    EXPECT_EQ(take().size(), expected.size() - 6);

    gPPDFile = "Kovrel KV6158 Series";
    ASSERT_EQ(Prnt_EndPage(&e, 2), 1);
    EXPECT_EQ(take(), bytes({0, 0, 0x0B, 4, 0x18, 0xD9}));

    GDI_END_DOC_PARAM d;
    d.page = 3;
    ASSERT_EQ(Prnt_EndDoc(&d, 2), 1);
    std::vector<uint8_t> endZ = bytes({0x0B, 4, 0x17, 0xDA});
    append(endZ, kEoj);
    EXPECT_EQ(take(), endZ);

    gPPDFile = "Kovrel QE517N Series";
    ASSERT_EQ(Prnt_EndDoc(&d, 2), 1);
    // The reset command takes 4 bytes, and the QE group gets the shorter end-of-job text of 34
    // bytes instead of 36.
    EXPECT_EQ(take().size(), 4u + 34u);

    gPPDFile = "Kovrel QZ5274 Series";
    d.bMachDup = 1;
    ASSERT_EQ(Prnt_EndDoc(&d, 1), 1);
    // On platform C machine duplex adds its command, and a status query comes before the reset,
    // with a zero pair ahead of each of the three frames.
    std::vector<uint8_t> endC = bytes({0, 0, 0x0B, 4, 0x40, 0xB1, 0, 0, 0x0B, 5, 0x31, 0x80, 0x3F, 0, 0, 0x0B, 4, 0x17, 0xDA});
    append(endC, kEoj);
    EXPECT_EQ(take(), endC);

    gPPDFile = "Kovrel KV4583 Series";
    ASSERT_EQ(Prnt_EndDoc(&d, 3), 1);
    // Platform M closes with a bare 16-byte record and the plain escape sequence, without the PJL
    // end of job.
    std::vector<uint8_t> endM = bytes({0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x5A, 0x5A});
    append(endM, kUel);
    EXPECT_EQ(take(), endM);
}

TEST_F(StreamSteps, DuplexCommands) {
    gPPDFile = "Kovrel QZ5274 Series";
    ASSERT_EQ(SendMachineDuplexCmd(3, 1), 1);
    EXPECT_EQ(take(), bytes({0, 0, 0x0B, 4, 0x40, 0xB1}));
    ASSERT_EQ(SendMachineDuplexCmd(2, 1), 1);
    EXPECT_TRUE(take().empty());
    // With 0 as the second argument the page's parity does not count, so page 2 gets the command
    // too: 6 bytes with its zero pair.
    ASSERT_EQ(SendMachineDuplexCmd(2, 0), 1);
    EXPECT_EQ(take().size(), 6u);

    // The argument is the platform: C and Z have frames with different codes, 0x30 and 0x1B, and M
    // has a 16-byte record.
    ASSERT_EQ(SendManualDuplexCmd(1), 1);
    EXPECT_EQ(take(), bytes({0x0B, 4, 0x30, 0xC1}));
    ASSERT_EQ(SendManualDuplexCmd(2), 1);
    EXPECT_EQ(take(), bytes({0x0B, 4, 0x1B, 0xD6}));
    ASSERT_EQ(SendManualDuplexCmd(3), 1);
    EXPECT_EQ(take(), bytes({0, 0, 0, 16, 0, 0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0x5A, 0x5A}));
}

TEST_F(StreamSteps, InvalidPlatformWritesNothing) {
    GDI_START_DOC_PARAM d;
    GDI_START_PAGE_PARAM p;
    GDI_SEND_PAGE_PARAM s;
    GDI_END_PAGE_PARAM e;
    GDI_END_DOC_PARAM ed;
    // The valid platforms are 1 to 3, so these values lie just below, just above and on the
    // negative side.
    for (int platform : {0, 4, -1}) {
        EXPECT_EQ(Prnt_StartDoc(&d, platform, nullptr), 0);
        EXPECT_EQ(Prnt_StartPage(&p, platform), 0);
        EXPECT_EQ(Prnt_SendPage(&s, platform, 0), 0);
        EXPECT_EQ(Prnt_EndPage(&e, platform), 0);
        EXPECT_EQ(Prnt_EndDoc(&ed, platform), 0);
        EXPECT_EQ(SendManualDuplexCmd(platform), 0);
    }
    // One look at the end covers all the calls of the loop, since nothing was taken in between.
    EXPECT_TRUE(take().empty());
}

// A printer that went away: the step fails with its text in the chain.
TEST_F(StreamSteps, FailedWriteFailsTheStep) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // With the reading end closed, every write to the pipe fails.
    close(p[0]);
    // The default action of SIGPIPE would end the test process before the write could return its
    // error.
    signal(SIGPIPE, SIG_IGN);
    gOutputFd = p[1];
    gPPDFile = "Kovrel KV6158 Series";
    GDI_START_DOC_PARAM d;
    EXPECT_EQ(Prnt_StartDoc(&d, 2, nullptr), 0);
    EXPECT_EQ(prntLastError, "Prnt_StartDoc() :: send PJLheader Fail 0 ==  \n");
    GDI_START_PAGE_PARAM page = a4_page(1);
    EXPECT_EQ(Prnt_StartPage(&page, 2), 0);
    // Searching backwards from position 0 tests for a prefix: the text of the failed write stands
    // first, and what the calling steps add may follow it.
    EXPECT_EQ(prntLastError.rfind("Insert00() :: Send 00 00 to file Fail0 ==  \n", 0), 0u);
    close(p[1]);
}

// Spools: page data goes to the spool of the page's parity and is counted.
TEST_F(StreamSteps, SpoolRoutingAndCounts) {
    gPPDFile = "Kovrel KV6158 Series";
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    // Nothing open and not sent: no write, failure.
    gSendDataToDevice = 0;
    EXPECT_EQ(SendDataToFile(data, 5, 1), 0);
    EXPECT_TRUE(take().empty());

    // Anonymous files in memory serve as the two spools, so nothing is left on disk.
    gManualDuplexOddFile = memfd_create("odd", MFD_CLOEXEC);
    gManualDuplexEvenFile = memfd_create("even", MFD_CLOEXEC);
    g_page = 3;
    EXPECT_EQ(SendDataToFile(data, 5, 1), 1);
    g_page = 4;
    EXPECT_EQ(SendDataToFile(data, 3, 1), 1);
    // The last argument, 0, keeps the data out of the spool, and sending to the device is off, so
    // the bytes go nowhere and the call reports failure.
    EXPECT_EQ(SendDataToFile(data, 2, 0), 0);  // not spooled, not sent
    ASSERT_GE(gOddNumberCacheSize.size(), 2u);
    ASSERT_GE(gEvenNumberCacheSize.size(), 2u);
    // The counts are indexed by (page - 1) / 2 within each parity, so pages 3 and 4 both land at
    // index 1.
    EXPECT_EQ(gOddNumberCacheSize[1], 5);
    EXPECT_EQ(gEvenNumberCacheSize[1], 3);
    // Seeking to the end returns the file size, which must agree with the bytes counted.
    EXPECT_EQ(lseek(gManualDuplexOddFile, 0, SEEK_END), 5);
    EXPECT_EQ(lseek(gManualDuplexEvenFile, 0, SEEK_END), 3);
    // Long jobs: the counts grow past 1024 pages per parity.
    g_page = 2501;
    EXPECT_EQ(SendDataToFile(data, 1, 1), 1);
    // Page 2501 has the index 2500 / 2 = 1250.
    EXPECT_EQ(gOddNumberCacheSize.at(1250), 1);
    close(gManualDuplexOddFile);
    close(gManualDuplexEvenFile);
    // The closed descriptors must not stay in the globals, or a later write would go to whatever
    // file gets the same number.
    gManualDuplexOddFile = gManualDuplexEvenFile = -1;

    gPPDFile = "Kovrel QE517N Series";
    gSendDataToDevice = 1;
    // For the QE group Insert00 succeeds without writing, so callers need not ask for the model
    // first.
    EXPECT_EQ(Insert00(), 1);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(SendDataToFile(nullptr, 2, 1), 0);
    EXPECT_EQ(prntLastError, "SendDataToFile() :: NULL == pData");
}

TEST_F(StreamSteps, EditMediaSourceRestoresTray) {
    kovrel_testing::TempDir dir("driver-spool");
    GDI_START_PAGE_PARAM p = a4_page(1);
    p.tray = 1;
    GdiCommand spec;
    GetPageSpecCmd(&p, &spec, 2);
    // The spool begins as a real page does, with a zero pair before the page specification, so the
    // frame lies at offset 2.
    std::vector<uint8_t> spool = bytes({0, 0});
    append(spool, spec);
    append(spool, std::vector<uint8_t>(2000, 0x33));
    const std::string path = dir.file("odd.spool");
    ASSERT_TRUE(kovrel_testing::writeFile(path, std::string(spool.begin(), spool.end())));
    EditMediaSource(path.c_str(), 4);
    const std::string after = kovrel_testing::readFile(path);
    ASSERT_EQ(after.size(), spool.size());
    // Byte 7 of the frame is the tray, which puts it at offset 9 of the file.
    EXPECT_EQ(static_cast<uint8_t>(after[2 + 7]), 4);
    // Changing the tray changes the byte sum, so the checksum must have been made anew for the 18
    // bytes to add up to 0.
    EXPECT_EQ(byte_sum(reinterpret_cast<const uint8_t*>(after.data()) + 2, 18), 0);
    // Offset 20 is the end of the frame, 2 + 18; everything after it has to stay as it was.
    EXPECT_EQ(after.substr(20), std::string(spool.begin() + 20, spool.end()));

    testing::internal::CaptureStderr();
    EditMediaSource(dir.file("missing").c_str(), 4);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to open file="), std::string::npos);
}

// The keep-alive: two zero bytes straight to the printer between commands,
// nothing while a command is being written.
TEST_F(StreamSteps, KeepAliveOnlyBetweenCommands) {
    gPPDFile = "Kovrel KV6158 Series";
    g_ismiddlepage = 1;
    // The signal handler is called directly, so no timer has to run out.
    SendDummyCommand(SIGALRM);
    EXPECT_TRUE(take().empty());
    g_ismiddlepage = 0;
    SendDummyCommand(SIGALRM);
    EXPECT_EQ(take(), bytes({0, 0}));
    // A write raises the flag again.
    const uint8_t b = 1;
    // The raised flag keeps the handler from putting its two zeros into the middle of a command
    // that is still being written.
    ASSERT_EQ(SendDataToFile(&b, 1, 0), 1);
    EXPECT_EQ(g_ismiddlepage, 1);
    take();
}

TEST(PjlText, JobNamesAndUnsafeValues) {
    unsetenv("PPD");
    struct Case {
        const char* user;
        const char* title;
        std::string expectedUser;
        std::string expectedName;
    };
    // A title ending in a slash has no last part, so the job id is used. Quotes, carriage returns
    // and line feeds become '_' one for one, which keeps a value inside its quotes and its line.
    // The user name keeps its last 20 characters, so the 26 letters lose a to f.
    const Case cases[] = {
        {"bob", "/tmp/folder/", "bob", "77"},
        {"bob", "plain title", "bob", "plain title"},
        {"a\"b\r\n@PJL SET X=1", "t\"\n@PJL RESET", "a_b__@PJL SET X=1", "t__@PJL RESET"},
        {"abcdefghijklmnopqrstuvwxyz", "x", "ghijklmnopqrstuvwxyz", "x"},
    };
    for (const Case& c : cases) {
        const char* argv[] = {"f", "77", c.user, c.title, "1", "", nullptr};
        std::string lines;
        GetPinPrintPJL(const_cast<char* const*>(argv), &lines, true);
        EXPECT_NE(lines.find("@PJL SET USERNAME=\"" + c.expectedUser + "\"\n"), std::string::npos) << lines;
        EXPECT_NE(lines.find("@PJL SET JOBNAME=\"" + c.expectedName + "\"\n"), std::string::npos) << lines;
        // Every line is one of ours: no injected line and no stray quote.
        size_t start = 0;
        int count = 0;
        while (start < lines.size()) {
            const size_t end = lines.find('\n', start);
            const std::string line = lines.substr(start, end - start);
            EXPECT_EQ(line.rfind("@PJL SET ", 0), 0u) << line;
            EXPECT_EQ(std::count(line.begin(), line.end(), '"'), 2) << line;
            start = end + 1;
            ++count;
        }
        // Without a PIN option three lines are written; a larger count would mean that a value had
        // started a line of its own.
        EXPECT_EQ(count, 3);
    }
}

TEST(PjlText, PinPrintDecision) {
    setenv("PPD", ppd_path("kovrel-qe.ppd").c_str(), 1);
    struct Case {
        const char* options;
        bool pin;
        std::string digits;
    };
    // The bare name and "=True" turn PIN printing on, the "no" prefix and "=False" turn it off.
    // Missing digits come from the PPD, whose defaults 1, 0 and 2 surround the given 5 in "1502".
    // Without PIN printing the digits stay empty even when one is given.
    const Case cases[] = {
        {"noLockedPinPrint PinNum1=9", false, ""},
        {"LockedPinPrint PinNum1=9 PinNum2=8 PinNum3=7 PinNum4=6", true, "9876"},
        {"LockedPinPrint=True PinNum2=5", true, "1502"},
        {"LockedPinPrint=False PinNum1=9", false, ""},
        {"Collate=True", false, ""},  // PPD default False
    };
    for (const Case& c : cases) {
        std::string digits;
        EXPECT_EQ(ispinPrint(c.options, &digits), c.pin) << c.options;
        EXPECT_EQ(digits, c.digits) << c.options;
    }
    unsetenv("PPD");
}

}  // namespace
