// What CTScanner and CTScanner_M share: the 32-byte dialect, its settings
// record, the device lock and feeder query, the scan job and its packet
// exchange. CTScanner_M adds manual duplex and the interleaved back sides of
// its duplex feeders; the differences are asked of family().
#pragma once

#include <cstdio>
#include <string>

#include "CScannerBase.h"
#include "scan_wire.h"

class CScanner32 : public CScannerBase {
public:
    explicit CScanner32(ScannerFamily family);
    ~CScanner32() override;

    int Close() override;

    // The exchanges of the 32-byte dialect.
    int CommandNoResponse(UINT32 type);
    int CommandResponse(UINT32 type);
    int CommandResponseGetParam(UINT32 type, SCAN_HEADER* reply);
    int CommandResponseReadBuf(UINT32 type, void* out, UINT32 len);
    int CommandResponseWriteBuf(UINT32 type, const void* data, UINT32 len);
    int ReadScanHeaderPacket(SCAN_HEADER& header);
    int ReadScanJobSettings(SCAN_JOB_SETTINGS& settings);
    int ReadDataHeader(SCAN_DATA_HEADER& header);
    int DevErrToAPPErr(int deviceError);

    // Scan settings records.
    int cmdGetScanSetting(SCAN_JOB_SETTINGS* settings);
    int cmdSetScanSetting(SCAN_JOB_SETTINGS* settings);
    int cmdSetScanDefaultSetting();

    // Device lock and feeder status.
    int cmdLockScanner() override;
    int cmdGetADFPaperStatus(UINT32* status);
    int Dev_GetADFStatus() override;

    // Reads one image data packet's block into the raw pool.
    int cmdReadImageData(SCAN_HEADER& packet);

    const SCAN_JOB_SETTINGS& settings() const { return m_settings; }
    bool autoDuplex() const { return m_bAutoDuplex; }
    bool longPageModel() const { return m_bLongPageModel; }
    bool modelGroupB() const { return m_bModelGroupB; }

protected:
    // The request header of a message with dataLength payload bytes.
    static void encodeRequest(UINT32 type, UINT32 dataLength, BYTE* out);
    // ERROR_None with a transport; else records, logs under fn and returns ERROR_NoConnet.
    int requireStream(const char* fn);
    // Sends request (size bytes) and reads the reply header into reply (and
    // out, when given), which must carry the cookie and the request's
    // message type. A failure is logged under fn, recorded and returned;
    // cookieName is the word the log uses for the cookie.
    int exchange(const char* fn, BYTE* request, UINT32 size, UINT32 type, SCAN_HEADER& reply, SCAN_HEADER* out,
                 const char* cookieName);
    // A request without payload and its reply header: the driver status of
    // the reply, recorded (a busy answer to CTScanner_M's lock request only
    // when busyLockKeepsNoError is false).
    int headerExchange(const char* fn, UINT32 type, SCAN_HEADER* out, bool busyLockKeepsNoError);
    int sendCancelMessage() override;
    int sendUnlockRequest() override;
    // Steps of the scan job (CScanner32_Job.cpp).
    int prepareJob() override;
    JobSetup jobEndsBeforeExchange(int status, const char* log);
    JobSetup setUpJob() override;
    int startDeviceJob() override;
    const char* cancelLogLine() const override;
    void readStreamEvent(ScanExchange& x) override;
    void deviceAborted(ScanExchange& x, const SCAN_HEADER& packet);
    void startJobPacket(ScanExchange& x);
    void startPagePacket(ScanExchange& x);
    void endPagePacket(ScanExchange& x);
    void manualDuplexPacket(const SCAN_HEADER& packet);
    void closeImageStream(ScanExchange& x) override;
    // Steps of the scan parameters (CScanner32_Params.cpp).
    bool admitParameters(tagScanParameter* p, int& result) override;
    void setDevicePage(tagScanParameter* p) override;
    void fillJobSettings(tagScanParameter* p) override;
    void sizePools(const tagScanParameter* p) override;
    bool jobPageBuffer(UINT64& size) const override;
    int admitWindow(int resX) const override;
    void fillWindowSettings(int resX, int colorMode, UINT32 startX, UINT32 startY, UINT32 endX, UINT32 endY,
                            int scanSrc) override;
    // The scan window of the settings record from its corners (hundredths of
    // an inch): in order, within the source's area (longest: the flatbed's
    // length), at least a tenth of an inch wide and long.
    void setScanWindow(int32_t left, int32_t top, int32_t right, int32_t bottom, int source, int32_t longest);
    // The settings command tells the class what it sent (duplex flags, resolution).
    virtual void noteSettingsSent(const SCAN_JOB_SETTINGS& settings) = 0;

    // Back sides of CTScanner_M's duplex feeders.
    bool openBackSideFile();
    void writeBackSideBlock(const BYTE* record, const BYTE* data, UINT32 size, const SCAN_DATA_HEADER& header);
    void finishBackSidePage();
    void dropBackSideFile();

    SCAN_JOB_SETTINGS m_settings;
    bool m_bAutoDuplex;
    bool m_bLongPageModel;
    UINT32 m_nJobResolution;
    FILE* m_JpegFileB;
    std::string strFileNameB;
    int m_nBackPageCounter;
    UINT32 m_nBackWidth;
    UINT32 m_nBackBytesPerPixel;
    UINT32 m_nBackLines;
};
