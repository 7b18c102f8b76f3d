// Command builders and fixed pieces of the printer command stream.
//
// Platforms C and Z frame every binary command as 0x0B, total length, code,
// parameters (little-endian), checksum. Platform M uses 16-byte big-endian
// record headers with 12-byte parameter records.
#pragma once

#include <cstdint>
#include <string>

#include "gdi_types.h"

// Fixed framed commands (complete byte strings).
extern const uint8_t abortCmd[4];
extern const uint8_t resetCmd[4];
extern const uint8_t formFeedCmd[4];
extern const uint8_t manualDuplexCmd_Z[4];
extern const uint8_t manualDuplexCmd_C[4];
extern const uint8_t queryStatusCmd[5];
extern const uint8_t hostUseCmd[4];
extern const uint8_t machineDuplexCmd[4];

// PJL and text pieces.
extern const std::string UEL_CMD;     // ESC "%-12345X"
extern const std::string UEL_CMD_C;   // ESC 0xFF "-12345X"
extern const std::string PJLheader;   // ESC "%-12345X@PJL\r\n"
extern const std::string pjlVersion;  // "@PJL LANGUAGEVERSION=1.0\r\n"
extern const std::string pjlPreSendTime;      // "@PJL JOBTIME="
extern const std::string pjlPreComputerName;  // "@PJL JOBOWNER="
extern const std::string CRLF;
extern const std::string pjlCmd;  // "@PJL ENTER LANGUAGE=PL\r\n"
extern const std::string fwVer;   // "versions=3.1.2.1"
extern const std::string endOfJobCmd;
extern const std::string endOfJobCmd4796;
extern const std::string pjlJZJZ_T5836;
extern const std::string pjlBlankSuppressEnable;
extern const std::string pjlBlankSuppressDisable;
extern const std::string pjlManualFeedOn;

// Record types of platform M.
enum {
    M_START_DOC = 0,
    M_END_DOC = 1,
    M_START_PAGE = 2,
    M_END_PAGE = 3,
    M_JBIG_PARAM = 4,
    M_JBIG_DATA = 5,
    M_JBIG_END = 6,
    M_MANUAL_DUPLEX = 0x0B,
    M_TONER_PARAM = 0x11,
};
constexpr uint32_t kMHeaderSize = 16;
constexpr uint32_t kMParamSize = 12;
constexpr uint32_t kMMaxDataPiece = 65536;

// Builders of the framed commands; each fills `cmd` and returns 1.
int GetJobSpecCmd_Z(const GDI_START_DOC_PARAM* doc, GdiCommand* cmd);
int GetJobSpecCmd_C(const GDI_START_DOC_PARAM* doc, GdiCommand* cmd);
int GetTonerSaveCmd(const GDI_START_DOC_PARAM* doc, GdiCommand* cmd);
int GetFineModeCmd(const GDI_START_DOC_PARAM* doc, GdiCommand* cmd);
int GetDensityCmd(uint8_t densityLevel, GdiCommand* cmd);
// Today's local date; 0 for an absent record.
int GetSysTimeCmd(GdiCommand* cmd);
int GetSleepCmd(GdiCommand* cmd);
int GetTonerParamCmdForT6047(GdiCommand* cmd);
int GetTonerParamCmdForW7426(GdiCommand* cmd);
int GetPageSpecCmd(const GDI_START_PAGE_PARAM* page, GdiCommand* cmd, int platform);
int GetCustomPaperCmd(const GDI_START_PAGE_PARAM* page, GdiCommand* cmd, int platform);
int GetRasterImageCmd(const GDI_SEND_PAGE_PARAM* send, GdiCommand* cmd);
int GetImageDataChenksumCmd(GdiCommand* cmd);
// Computes the coverage value of platform C, stores it in dotCnt.
int GetCoverageCmd_C(GDI_END_PAGE_PARAM* end, GdiCommand* cmd);
int GetCoverageCmd_Z(GdiCommand* cmd, int page);

// The job-specification param byte shared by platforms C and Z.
uint8_t job_spec_param(const GDI_START_DOC_PARAM* doc);
// The coverage values alone (for tests and the commands above).
uint16_t coverage_value_C(uint64_t coverage, const GDI_END_PAGE_PARAM* end);
void coverage_bytes_Z(uint64_t coverage, int blankPage, uint8_t out[3]);

// Platform M records.
void SetCmdType(GdiCommand* cmd, uint32_t cmdLen, uint32_t cmdType, uint32_t cmdParamNumber,
                uint16_t cmdParamNumberLen);
void SetCmdParam(GdiCommand* cmd, uint16_t ParamCmd, uint8_t ParamType, uint32_t value);
int GetTonerParamCmdForPlatformM(GdiCommand* cmd);
int SetJBIGCmdAndParam(GdiCommand* cmd, const JBIG_BIH* bih, int qeGroup, int colorBit);

// Platform Z band command: bytes 0-22 (header and band image header).
void jbig_band_header(uint8_t* out, uint32_t widthPixels, uint32_t lines);
// Bytes 23-47: band information and the checksum over bytes 0-46.
void jbig_band_info(uint8_t* band, uint32_t compDataSize, uint32_t posVert);
constexpr size_t kBandCommandSize = 48;
