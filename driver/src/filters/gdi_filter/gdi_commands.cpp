// Command builders and fixed pieces of the printer command stream.
#include "gdi_commands.h"

#include <ctime>

#include "gdi_state.h"
#include "output_writer.h"

const uint8_t abortCmd[4] = {0x0B, 0x04, 0x16, 0xDB};
const uint8_t resetCmd[4] = {0x0B, 0x04, 0x17, 0xDA};
const uint8_t formFeedCmd[4] = {0x0B, 0x04, 0x18, 0xD9};
const uint8_t manualDuplexCmd_Z[4] = {0x0B, 0x04, 0x1B, 0xD6};
const uint8_t manualDuplexCmd_C[4] = {0x0B, 0x04, 0x30, 0xC1};
const uint8_t queryStatusCmd[5] = {0x0B, 0x05, 0x31, 0x80, 0x3F};
const uint8_t hostUseCmd[4] = {0x0B, 0x04, 0x32, 0xBF};
const uint8_t machineDuplexCmd[4] = {0x0B, 0x04, 0x40, 0xB1};

const std::string UEL_CMD = "\x1B%-12345X";
const std::string UEL_CMD_C = "\x1B\xFF-12345X";
const std::string PJLheader = "\x1B%-12345X@PJL\r\n";
const std::string pjlVersion = "@PJL LANGUAGEVERSION=1.0\r\n";
const std::string pjlPreSendTime = "@PJL JOBTIME=";
const std::string pjlPreComputerName = "@PJL JOBOWNER=";
const std::string CRLF = "\r\n";
const std::string pjlCmd = "@PJL ENTER LANGUAGE=PL\r\n";
const std::string fwVer = "versions=3.1.2.1";
const std::string endOfJobCmd = "\x1B%-12345X@PJL\r\n@PJL EOJ\r\n\x1B%-12345X\r\n";
const std::string endOfJobCmd4796 = "\x1B%-12345X@PJL\r\n@PJL EOJ\r\n\x1B%-12345X";
const std::string pjlJZJZ_T5836 = "JZJZ";
const std::string pjlBlankSuppressEnable = "@PJL SET BLANKSUPPRESS=ENABLE\n";
const std::string pjlBlankSuppressDisable = "@PJL SET BLANKSUPPRESS=DISABLE\n";
const std::string pjlManualFeedOn = "@PJL SET MANUALFEED=ON\n";

namespace {

// Starts a framed command of `length` bytes (all zero) with its code.
void frame(GdiCommand* cmd, uint8_t length, uint8_t code) {
    cmd->assign(length, 0);
    (*cmd)[0] = 0x0B;
    (*cmd)[1] = length;
    (*cmd)[2] = code;
}

void put_le16(GdiCommand* cmd, size_t offset, uint16_t v) {
    (*cmd)[offset] = static_cast<uint8_t>(v & 0xFF);
    (*cmd)[offset + 1] = static_cast<uint8_t>(v >> 8);
}

void put_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    p[2] = static_cast<uint8_t>((v >> 16) & 0xFF);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void put_be16(GdiCommand* cmd, size_t offset, uint16_t v) {
    (*cmd)[offset] = static_cast<uint8_t>(v >> 8);
    (*cmd)[offset + 1] = static_cast<uint8_t>(v & 0xFF);
}

void put_be32(GdiCommand* cmd, size_t offset, uint32_t v) {
    (*cmd)[offset] = static_cast<uint8_t>(v >> 24);
    (*cmd)[offset + 1] = static_cast<uint8_t>((v >> 16) & 0xFF);
    (*cmd)[offset + 2] = static_cast<uint8_t>((v >> 8) & 0xFF);
    (*cmd)[offset + 3] = static_cast<uint8_t>(v & 0xFF);
}

// Sets the last byte so that all bytes add up to 0 modulo 256.
void seal(GdiCommand* cmd) {
    cmd->back() = CalcChecksum(cmd->data(), static_cast<int>(cmd->size() - 1));
}

}  // namespace

uint8_t job_spec_param(const GDI_START_DOC_PARAM* doc) {
    uint8_t param = static_cast<uint8_t>(doc->DuplexMode | doc->saveMode);
    if (doc->watermarkEnable) param |= 0x80;
    if (doc->bookletEnable) param |= 0x08;
    if (doc->posterEnable) param |= 0x04;
    if (doc->nupEnable) param |= 0x02;
    if (doc->overlapEnable) param |= 0x01;
    return param;
}

// GDI_JOB_SPEC_Z, 9 bytes: param (3), jobID u32 (4-7).
int GetJobSpecCmd_Z(const GDI_START_DOC_PARAM* doc, GdiCommand* cmd) {
    frame(cmd, 9, 0x11);
    (*cmd)[3] = job_spec_param(doc);
    put_le32(cmd->data() + 4, static_cast<uint32_t>(doc->jobID));
    seal(cmd);
    return 1;
}

// GDI_JOB_SPEC_C, 6 bytes: jobID low byte (3), param (4).
int GetJobSpecCmd_C(const GDI_START_DOC_PARAM* doc, GdiCommand* cmd) {
    frame(cmd, 6, 0x11);
    (*cmd)[3] = static_cast<uint8_t>(doc->jobID & 0xFF);
    (*cmd)[4] = job_spec_param(doc);
    seal(cmd);
    return 1;
}

// GDI_TONER_SAVE, 5 bytes: enable (3).
int GetTonerSaveCmd(const GDI_START_DOC_PARAM* doc, GdiCommand* cmd) {
    frame(cmd, 5, 0x19);
    (*cmd)[3] = static_cast<uint8_t>(doc->tonerSaveEnable & 0xFF);
    seal(cmd);
    return 1;
}

// GDI_FINEMODE, 5 bytes: enable (3).
int GetFineModeCmd(const GDI_START_DOC_PARAM* doc, GdiCommand* cmd) {
    frame(cmd, 5, 0x1F);
    (*cmd)[3] = doc->FineMode;
    seal(cmd);
    return 1;
}

// GDI_DENSITY_PARAM, 5 bytes: level (3).
int GetDensityCmd(uint8_t densityLevel, GdiCommand* cmd) {
    frame(cmd, 5, 0x15);
    (*cmd)[3] = densityLevel;
    seal(cmd);
    return 1;
}

// GDI_SYSTEM_DATE, 8 bytes: year u16 (3-4), month 1-12 (5), day (6).
int GetSysTimeCmd(GdiCommand* cmd) {
    if (!cmd) return 0;
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    frame(cmd, 8, 0x1F);
    put_le16(cmd, 3, static_cast<uint16_t>(local.tm_year + 1900));
    (*cmd)[5] = static_cast<uint8_t>(local.tm_mon + 1);
    (*cmd)[6] = static_cast<uint8_t>(local.tm_mday);
    seal(cmd);
    return 1;
}

// GDI_SLEEP_TIME_PARAM, 5 bytes: sleepTime 1 (3).
int GetSleepCmd(GdiCommand* cmd) {
    frame(cmd, 5, 0x1D);
    (*cmd)[3] = 1;
    seal(cmd);
    return 1;
}

// GDI_TONER_PARAM_T6158, 36 bytes of fixed values.
int GetTonerParamCmdForT6047(GdiCommand* cmd) {
    static const uint8_t values[35] = {
        0x0B, 0x24, 0x1E, 0x00,                    // lead, length, code, paramVer
        0x1E, 0x24,                                // densityLow, densityHigh
        0x26, 0x2F, 0x50,                          // paperSizeMax, Mid, Min
        0x06, 0x20, 0x20, 0x20,                    // warmUp, tonerSave, temperaLow/High
        0x28, 0x2C,                                // duplex, mediaSpel
        0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // cartridgeCnt_1..7
        0x20, 0x20, 0x20,                          // printSpeed_1..3
        0x20, 0x20, 0x20, 0x20,                    // coverRate_1..4
        0x20, 0x20,                                // wasteToner_1..2
        0x20, 0x20, 0x0A, 0x00,                    // idle, highDpi, allowMaxCnt, reser
    };
    cmd->assign(values, values + sizeof values);
    cmd->push_back(0);
    seal(cmd);
    return 1;
}

// GDI_TONER_PARAM_W7426, 40 bytes of fixed values.
int GetTonerParamCmdForW7426(GdiCommand* cmd) {
    static const uint8_t values[39] = {
        0x0B, 0x28, 0x1E, 0x00,                    // lead, length, code, paramVer
        0x17, 0x26,                                // densityLow, densityHigh
        0x00, 0x30, 0x40,                          // paperSizeMax (reserved), Mid, Min
        0x20, 0x17, 0x20, 0x20,                    // warmUp, tonerSave, temperaLow/High
        0x00, 0x00,                                // duplex and mediaSpel (reserved)
        0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // cartridgeCnt_1..7
        0x20, 0x20, 0x20,                          // printSpeed_1..3
        0x20, 0x20, 0x20, 0x20,                    // coverRate_1..4
        0x20, 0x20,                                // wasteToner_1..2
        0x20, 0x08, 0x0A,                          // idle, highDpi, allowMaxCnt
        0x00, 0x00, 0x00, 0x00, 0x00,              // reser
    };
    cmd->assign(values, values + sizeof values);
    cmd->push_back(0);
    seal(cmd);
    return 1;
}

// GDI_PAGE_SPEC, 18 bytes: paperSize (3), mediaType (4), resolutionX (5),
// resolutionY (6), tray (7), colorMode|feedEdge|marginUnit (8), copies
// (9-10), marginX (11-12), marginY (13-14), pageNum (15-16).
int GetPageSpecCmd(const GDI_START_PAGE_PARAM* page, GdiCommand* cmd, int platform) {
    frame(cmd, 18, 0x12);
    (*cmd)[3] = static_cast<uint8_t>(page->paperSize & 0xFF);
    (*cmd)[4] = static_cast<uint8_t>(page->mediaType & 0xFF);
    (*cmd)[5] = static_cast<uint8_t>(page->resolutionX & 0xFF);
    (*cmd)[6] = static_cast<uint8_t>(page->resolutionY & 0xFF);
    if (is_qe_group() && g_page % 2 == 1 && IsManDuplex == 1)
        (*cmd)[7] = 1;  // manual feed for the fronts of a manual-duplex job
    else
        (*cmd)[7] = static_cast<uint8_t>(page->tray & 0xFF);
    if (platform == 1)
        (*cmd)[8] = static_cast<uint8_t>((page->feedEdge | page->colorMode | page->marginUnit) & 0xFF);
    put_le16(cmd, 9, page->copies);
    put_le16(cmd, 11, page->marginX);
    put_le16(cmd, 13, page->marginY);
    put_le16(cmd, 15, page->pageNum);
    seal(cmd);
    return 1;
}

// GDI_CUSTOM_PAPER, 12 bytes: physical W, H, printable W, H (u16 each from
// byte 3); all zero unless the page has a custom size.
int GetCustomPaperCmd(const GDI_START_PAGE_PARAM* page, GdiCommand* cmd, int platform) {
    frame(cmd, 12, 0x13);
    const bool custom = (platform == 1 && page->paperSize == 255) || (platform == 2 && page->paperSize == 0);
    if (custom) {
        put_le16(cmd, 3, page->userPhyPgW);
        put_le16(cmd, 5, page->userPhyPgH);
        put_le16(cmd, 7, page->userPrntAreaW);
        put_le16(cmd, 9, page->userPrntAreaH);
    }
    seal(cmd);
    return 1;
}

// GDI_RASTER_IMAGE, 18 bytes: colorPlane (3), depth|packing|compression (4),
// whole W (5-6), whole H (7-8), raster W (9-10), raster H (11-12),
// compressed bytes u32 (13-16).
int GetRasterImageCmd(const GDI_SEND_PAGE_PARAM* send, GdiCommand* cmd) {
    frame(cmd, 18, 0x0C);
    (*cmd)[3] = send->colorPlane;
    (*cmd)[4] = static_cast<uint8_t>(send->colorDepth | send->dataPacking | send->compression);
    put_le16(cmd, 5, send->whlImgW);
    put_le16(cmd, 7, send->whlImgH);
    put_le16(cmd, 9, send->rasImgW);
    put_le16(cmd, 11, static_cast<uint16_t>(send->rasImgH & 0xFFFF));
    put_le32(cmd->data() + 13, static_cast<uint32_t>(send->cmpImgBytes));
    seal(cmd);
    return 1;
}

// GDI_IMAGE_DATA_CHECKSUM, 6 bytes: checksum u16 (3-4), high byte 0.
int GetImageDataChenksumCmd(GdiCommand* cmd) {
    frame(cmd, 6, 0x1A);
    put_le16(cmd, 3, static_cast<uint16_t>(gImageChecksum & 0xFF));
    seal(cmd);
    return 1;
}

uint16_t coverage_value_C(uint64_t coverage, const GDI_END_PAGE_PARAM* end) {
    float x = static_cast<float>(coverage);
    if (end->resolutionE == 1200) x *= 0.25f;
    if (end->densityE == 0 || end->densityE == 1)
        x *= 0.7f;
    else if (end->densityE == 3 || end->densityE == 4)
        x *= 1.2f;
    if (end->paperWidthE >= 126 && end->paperWidthE <= 174)
        x *= 1.5f;
    else if (end->paperWidthE <= 124)
        x *= 2.0f;
    x /= 1000.0f;
    const uint64_t points = static_cast<uint64_t>(x);
    return static_cast<uint16_t>(points % 65536);
}

// GDI_COVERAGE_C, 6 bytes: printedPoints u16 (3-4).
int GetCoverageCmd_C(GDI_END_PAGE_PARAM* end, GdiCommand* cmd) {
    const uint16_t points = coverage_value_C(gImageCoverage, end);
    end->dotCnt = points;
    frame(cmd, 6, 0x1E);
    put_le16(cmd, 3, points);
    seal(cmd);
    return 1;
}

void coverage_bytes_Z(uint64_t coverage, int blankPage, uint8_t out[3]) {
    if (blankPage) {
        out[0] = 1;
        out[1] = 0;
        out[2] = 0;
        return;
    }
    const uint64_t t = coverage / 1000;
    out[0] = static_cast<uint8_t>(t % 64);
    out[1] = static_cast<uint8_t>((t / 64) % 64);
    out[2] = static_cast<uint8_t>((t / 4096) % 16);
}

// GDI_COVERAGE_Z, 7 bytes: printedPoints as three bytes (3-5).
int GetCoverageCmd_Z(GdiCommand* cmd, int page) {
    frame(cmd, 7, 0x19);
    coverage_bytes_Z(gImageCoverage, page, cmd->data() + 3);
    seal(cmd);
    return 1;
}

// GDI_JOB_SPEC_M header, 16 bytes big-endian: cmdLen (0-3), cmdType (4-7),
// cmdParamNumber (8-11), cmdParamNumberLen (12-13), signature 5A 5A (14-15).
void SetCmdType(GdiCommand* cmd, uint32_t cmdLen, uint32_t cmdType, uint32_t cmdParamNumber,
                uint16_t cmdParamNumberLen) {
    cmd->assign(kMHeaderSize, 0);
    put_be32(cmd, 0, cmdLen);
    put_be32(cmd, 4, cmdType);
    put_be32(cmd, 8, cmdParamNumber);
    put_be16(cmd, 12, cmdParamNumberLen);
    (*cmd)[14] = 0x5A;
    (*cmd)[15] = 0x5A;
}

// GDI_SET_PARAM, 12 bytes big-endian, appended: paramLen 12 (0-3),
// paramCmd (4-5), paramType (6), reserve 0 (7), value (8-11).
void SetCmdParam(GdiCommand* cmd, uint16_t ParamCmd, uint8_t ParamType, uint32_t value) {
    const size_t at = cmd->size();
    cmd->resize(at + kMParamSize, 0);
    put_be32(cmd, at, kMParamSize);
    put_be16(cmd, at + 4, ParamCmd);
    (*cmd)[at + 6] = ParamType;
    (*cmd)[at + 7] = 0;
    put_be32(cmd, at + 8, value);
}

// GDI_TONER_PARAM_PLATFORM_M, 88 bytes: header and 36 big-endian u16 values.
int GetTonerParamCmdForPlatformM(GdiCommand* cmd) {
    static const uint16_t values[36] = {
        0,   81,  115, 110, 150,                 // paramVer, densityLow/High, highSpeedPageSize1/2
        122, 100, 150, 200,                      // lowSpeedBase, lowSpeedPageSzie1..3
        100, 81,  100, 100, 100,                 // warmUp, tonerSave, temperaLow/High, duplex
        100, 100, 100, 100, 100, 100, 100,       // cartridgeCnt_1..7
        100, 100, 100,                           // printSpeed_1..3
        120, 135, 150, 180, 200,                 // highSpeedCoverRate_1..5
        120, 150, 190, 350, 400,                 // lowSpeedCoverRate_1..5
        100, 100,                                // idle, dpi1200
    };
    SetCmdType(cmd, 88, M_TONER_PARAM, 0, 0);
    for (uint16_t v : values) {
        const size_t at = cmd->size();
        cmd->resize(at + 2);
        put_be16(cmd, at, v);
    }
    return 1;
}

// GDI_SET_JBIG_PARAM, 36 bytes: header, then Dl, D, P, reserved (16-19),
// Xd (20-23), Yd (24-27), L0 (28-31), Mx, My, Order, Options (32-35).
int SetJBIGCmdAndParam(GdiCommand* cmd, const JBIG_BIH* bih, int qeGroup, int colorBit) {
    SetCmdType(cmd, 36, M_JBIG_PARAM, 0, 0);
    cmd->resize(36, 0);
    (*cmd)[16] = bih->ParamDl;
    (*cmd)[17] = bih->ParamD;
    (*cmd)[18] = bih->ParamP;
    (*cmd)[19] = bih->ParamReserved;
    const uint64_t xd = qeGroup && colorBit > 0 ? bih->ParamImgWidth / static_cast<uint64_t>(colorBit)
                                                : bih->ParamImgWidth;
    put_be32(cmd, 20, static_cast<uint32_t>(xd));
    put_be32(cmd, 24, static_cast<uint32_t>(bih->ParamImgHeight));
    put_be32(cmd, 28, static_cast<uint32_t>(bih->ParamL0));
    (*cmd)[32] = bih->ParamMx;
    (*cmd)[33] = bih->ParamMy;
    (*cmd)[34] = bih->ParamOrder;
    (*cmd)[35] = bih->ParamOption;
    return 1;
}

// Band command bytes 0-22: 0B 30 1A, then Dl 0, D 0, P 1, reserved 0,
// width (7-10), lines (11-14), lines (15-18), Mx 0, My 0, Order 3,
// Options 0x58 (19-22); all little-endian.
void jbig_band_header(uint8_t* out, uint32_t widthPixels, uint32_t lines) {
    out[0] = 0x0B;
    out[1] = 0x30;
    out[2] = 0x1A;
    out[3] = 0;
    out[4] = 0;
    out[5] = 1;
    out[6] = 0;
    put_le32(out + 7, widthPixels);
    put_le32(out + 11, lines);
    put_le32(out + 15, lines);
    out[19] = 0;
    out[20] = 0;
    out[21] = 3;
    out[22] = 0x58;
}

// Band command bytes 23-47: compDataSize (23-26), compDataSizePadded
// (27-30), posHorz 0 (31-34), posVert (35-38), plane 3 (39-42),
// bitSlicePane 0 (43-46), checksum (47).
void jbig_band_info(uint8_t* band, uint32_t compDataSize, uint32_t posVert) {
    put_le32(band + 23, compDataSize);
    put_le32(band + 27, compDataSize);
    put_le32(band + 31, 0);
    put_le32(band + 35, posVert);
    put_le32(band + 39, 3);
    put_le32(band + 43, 0);
    band[47] = CalcChecksum(band, 47);
}
