// Protocol class of the 12-byte dialect (platforms 11, 13, 14, 15).
#pragma once

#include <atomic>
#include <ctime>

#include "CScannerBase.h"
#include "scan_wire.h"

// When the last A3 unlock request of the process was sent (seconds since
// the epoch): a new lock of any A3 object follows it by at least 8 s.
extern std::atomic<time_t> gA3UnlockTick;

class CTScanner_A3 : public CScannerBase {
public:
    CTScanner_A3();
    ~CTScanner_A3() override;

    // Connection.
    int Close() override;

    // Device information and capabilities.
    int GetDeviceAbility(tagScannerAbility* ability) override;
    int ResetTimeOut() override;
    int LapControl(UINT8 on) override;
    int SetSerialNumber(UINT8* data, UINT16 len) override;
    int GetSerialNumber(UINT8* out, UINT16 len) override;
    int SetSleepMode(UINT16 first, UINT16 second, UINT16 third) override;
    int GetSleepMode(UINT16* first, UINT16* second, UINT16* third) override;
    int SetLanguage(UINT32 language) override;
    int GetLanguage(UINT32* language) override;
    int CheckVersion(UINT32* version) override;
    int GetFWVersion(UINT8* out, UINT16 len) override;
    int SetPIDVID(UINT16 pid, UINT16 vid) override;
    int GetPIDVID(UINT16* pid, UINT16* vid) override;
    int SetOemName(UINT8* data, UINT16 len) override;
    int GetOemName(UINT8* out, UINT16 len) override;
    int GetDeviceInfo(UINT32* first, UINT32* second) override;
    int SetTime(UINT16 year, UINT8 month, UINT8 day, UINT8 hour, UINT8 minute, UINT8 second) override;
    int GetTime(UINT16* year, UINT8* month, UINT8* day, UINT8* hour, UINT8* minute, UINT8* second) override;
    int SendData(void* data, UINT32 len) override;
    int RecieveData(void* data, UINT32 len) override;

    // The protocol exchanges of the 12-byte dialect. Read and Write refuse
    // all traffic once the connection is lost.
    int Read(void* buffer, UINT32 count);
    int Write(void* buffer, UINT32 count);
    int CommandNoResponse(UINT16 type);
    int CommandResponse(UINT16 type);
    int CommandResponseGetParam(UINT16 type, void* out, UINT32 len);
    int CommandResponseReadBuf(UINT16 type, void* out, UINT32 len);
    int CommandResponseWriteBuf(UINT16 type, const void* data, UINT32 len);
    int ReadDataHeader(SCAN_DATA_HEADER_A3& header);
    int ReadScanHeaderPacket(SCAN_HEADER_A3& header);
    int ReadScanJobSettings(SCAN_JOB_SETTINGS_A3& settings);
    int DevStatusToLLDErr(UINT16 status);

    // Scan settings records.
    int cmdGetScanSetting(SCAN_JOB_SETTINGS_A3* settings);
    int cmdSetScanSetting(SCAN_JOB_SETTINGS_A3* settings);
    int cmdSetScanDefaultSetting();

    // Device lock and feeder status.
    int cmdLockScanner() override;
    int cmdGetADFPaperStatus(UINT32* status);
    int cmdGetADFPaperStatus(UINT32* status, UINT32 source);
    int Dev_GetADFStatus() override;
    int cmdResetXmitBuffers();

    // Reads one data block of the image stream into the raw pool.
    int cmdReadImageData(SCAN_DATA_HEADER_A3& header);
    int cmdEndScanJob();

    // The device-in-use marker for a model name and an address, inside the
    // temporary folder.
    static std::string MarkerPath(const char* name, const char* address);

    bool cardScanModel() const { return m_bCardScanModel; }
    const char* markerPath() const { return m_strDeviceInUse; }
    const SCAN_JOB_SETTINGS_A3& settings() const { return m_settings; }
    bool pushCustomSize() const { return m_bPushCustomSize; }
    bool paramSet() const { return m_bParamSet; }

protected:
    // The card-scan model flag; the image engine works as platform 11.
    void identifyModel(tagDevice* device) override;
    // Clears a device-in-use marker left by a broken run, then opens.
    int openTransport(tagDevice* device) override;
    // Leaves the device-in-use marker.
    void transportOpened() override;
    // Stream reads through the guarded access; a failed read becomes the job's code.
    int readPacket(BYTE* bytes, UINT32 count, const char* failLog) override;
    int SetReadTimeout(int seconds) override;
    int sendCancelMessage() override;
    // The unlock request; when it went out is noted for the lock spacing.
    int sendUnlockRequest() override;
    int deviceBitsPerPixel() const override { return m_settings.BitsPerPixel; }

    // Steps of the scan job (CTScanner_A3_Job.cpp).
    int refuseStart(int state) override;
    int prepareJob() override;
    int checkFeederBeforeJob();
    int feederCheckFailed(int status, const char* log);
    int lockFailedAtJobStart(int lock) override;
    JobSetup setUpJob() override;
    // Ends the job before the device exchange: status recorded, state 4,
    // the device unlocked; the job's code.
    int failBeforeExchange(int status, const char* log);
    bool takeDeviceWindow(const SCAN_JOB_SETTINGS_A3& device);
    int runExchange(const JobSetup& setup) override;
    bool dataThreadAfterExchange(const JobSetup& setup, int result) const override;
    int unlockAfterExchange() override;
    int startDeviceJob() override;
    bool openImageStream(ScanExchange& x) override;
    const char* cancelLogLine() const override;
    void readStreamEvent(ScanExchange& x) override;
    void waitForMergedPage(ScanExchange& x);
    void takeImageBlock(ScanExchange& x, SCAN_DATA_HEADER_A3& header);
    void endImagePage(ScanExchange& x, SCAN_DATA_HEADER_A3& header);
    void deviceAborted(ScanExchange& x, const SCAN_DATA_HEADER_A3& header);
    void closeImageStream(ScanExchange& x) override;

    // Steps of the scan parameters (CTScanner_A3_Params.cpp).
    bool admitParameters(tagScanParameter* p, int& result) override;
    void correctForDialect(tagScanParameter* p) override;
    void setDevicePage(tagScanParameter* p) override;
    void fillJobSettings(tagScanParameter* p) override;
    void sizePools(const tagScanParameter* p) override;
    bool jobPageBuffer(UINT64& size) const override;
    void parametersTaken() override;
    int admitWindow(int resX) const override;
    UINT32 windowWidthMultiple() const override { return 32; }
    void fillWindowSettings(int resX, int colorMode, UINT32 startX, UINT32 startY, UINT32 endX, UINT32 endY,
                            int scanSrc) override;
    // The device's page decides the size (mixed sizes, a panel-started job without a size).
    bool pageFromDevice(const tagScanParameter* p) const;
    // Narrows or widens the device's page to what the platform and the source allow.
    void limitPageSize(int source, UINT32& inWidth, UINT32& inLength) const;
    // The resolution the device scans at for dpi from source; 0 for dpi itself.
    int deviceResolution(int dpi, int source) const;
    void fillSettingsFields(tagScanParameter* p);
    void setSettingsSource(tagScanParameter* p);
    SCAN_DIMENSIONS_A3 deviceWindow(const tagScanParameter* p) const;
    UINT8 mediaType(const tagScanParameter* p, const SCAN_DIMENSIONS_A3& window) const;
    void setPoolSources(const tagScanParameter* p);

    // Copies the fields of m_settings that the device is told into record.
    void copySettingsForDevice(SCAN_JOB_SETTINGS_A3& record, bool withMediaAndFeatures) const;
    void logReplyBytes(const char* prefix, const BYTE* bytes, size_t count) const;
    // The request header of a message with dataLength payload bytes.
    static void encodeRequest(UINT16 type, UINT32 dataLength, BYTE* out);
    // ERROR_None, or the refusal of a transport access ("Read", "write"
    // in the log) without a transport or after a lost connection.
    int refusedAccess(const char* access) const;
    // Sends request (size bytes) and reads count reply bytes through the
    // guarded access; a transport failure is logged under fn, recorded and returned.
    int transact(const char* fn, BYTE* request, UINT32 size, BYTE* reply, UINT32 count);
    // True when the reply has the cookie and the reply direction (or, with
    // requestDirectionToo, the request's); else logs the wrong field under
    // fn (the cookie first, the direction as well with logEveryWrongField).
    bool replyFramed(const char* fn, const SCAN_HEADER_A3& answer, bool requestDirectionToo,
                     bool logEveryWrongField) const;
    // The driver status of a reply status (0 stays 0).
    int replyStatus(UINT16 message);

    // Settings of the information commands: a 32-bit word; a text of at
    // most 16 bytes (len of data); the first len of size reply bytes (size
    // at most 16) into out.
    int writeWord(UINT16 type, UINT32 value);
    int readWord(UINT16 type, UINT32* value);
    int writeText(UINT16 type, const UINT8* data, UINT16 len);
    int readBytes(UINT16 type, UINT8* out, UINT16 len, UINT16 size);

    char m_strDeviceInUse[512];
    bool m_bCardScanModel;
    bool m_bParamSet;
    bool m_bPushCustomSize;
    int m_nReadTimeout;
    SCAN_JOB_SETTINGS_A3 m_settings;
};
