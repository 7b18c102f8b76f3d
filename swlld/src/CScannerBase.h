// What the three protocol classes share: the connection frame (open, close,
// the USB lock, the device lock and the feeder-status frame), the transport
// and the first-error rule, the job members that the driver's threads share,
// the raw page blocks, the two page pools, the image engine, the skeletons
// of the scan parameters (ScanParameters.cpp) and of the scan job
// (ScanJob.cpp), and the page pipeline that runs the same frame in every
// family (page decoding, page fitting, device-resolution scaling, scan data
// delivery, the JPEG decoders). Everything that speaks a protocol dialect
// (its requests, replies and byte layouts) lives in the classes and is
// reached through the virtual steps below. Where the families differ in the
// pipeline the shared code asks family(); where the platforms of a family
// differ it asks facts(), the platform's row of the platform facts table.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CDataPoolFile.h"
#include "CImageEffect.h"
#include "IScanner.h"
#include "ITStream.h"
#include "JpegDecodeAhead.h"
#include "PlatformFacts.h"
#include "scan_wire.h"

class CUSBStream;
struct JpegLineSink;

// Job states shared by the protocol classes (the A3 class calls them A3_State_*).
enum : int { State_Open = 0, State_Start = 1, State_Stop = 4, State_Idle = 5 };
enum : int { A3_State_Open = 0, A3_State_Start = 1, A3_State_Stop = 4, A3_State_Idle = 5 };

// The protocol family of an object: it decides the per-family rules of the page pipeline.
enum class ScannerFamily { A3, M, Plain };

// Largest data block the driver accepts from a device in one piece; a
// larger announced length is taken as a damaged stream.
constexpr UINT32 kMaxDeviceBlock = 256u * 1024 * 1024;

// Pixels a device may add around the page a job asks for (window rounding,
// sensor alignment), on top of a tenth of the page.
constexpr UINT32 kPageOverscanPixels = 128;
// Most bytes per pixel of a page a decoder makes (a CMYK JPEG, a 32-bit bitmap).
constexpr UINT32 kMaxPageDepth = 4;

// The largest page a job can legitimately bring, in pixels at the resolution
// the device scans at. A page whose header (JPEG frame, raw block records,
// the outside tool's bitmap, the device's window) claims more is refused
// before any buffer is had for it.
struct PageBound {
    UINT64 width = 0;
    UINT64 height = 0;
    // A page of width x height pixels of depth bytes (1 to kMaxPageDepth) within it.
    bool admits(UINT64 pageWidth, UINT64 pageHeight, UINT64 depth) const
    {
        return pageWidth <= width && pageHeight <= height && depth >= 1 && depth <= kMaxPageDepth;
    }
};

// What the page bound of a job depends on.
struct PageBoundJob {
    UINT8 platform;
    int source;            // the job's source code (0 flatbed)
    int resolution;        // dpi the device scans at
    UINT64 width;          // the job's page at that resolution
    UINT64 height;
    bool deviceSizesPage;  // automatic paper size: the device's page decides
};

class CScannerBase : public IScanner {
    // One run of the data-adjustment thread (ScanDataAdjust.cpp).
    friend class DataAdjLoop;

public:
    explicit CScannerBase(ScannerFamily family = ScannerFamily::Plain);
    ~CScannerBase() override;
    CScannerBase(const CScannerBase&) = delete;
    CScannerBase& operator=(const CScannerBase&) = delete;

    // Opens the connection to the device of the record: keeps the record's
    // names and USB ids, makes and opens the transport (state 0 on success).
    int Open(tagDevice* device) override;
    // The USB lock file of the connection (nothing over the network).
    int LockScanner() override;
    int UnlockScanner() override;
    int SetScanParameter(int resX, int resY, int colorMode, UINT32 startX, UINT32 startY, UINT32 endX, UINT32 endY,
                         int reserved, int scanSrc) override;
    int GetScanParameter(UINT32* pPixelPerLine, UINT32* pTotalLines) override;
    int SetScanParameter(tagScanParameter* param) override;
    int GetScanParameter(tagScanParameter* param) override;
    int GetDeviceAbility(tagScannerAbility* ability) override;
    int StartScan() override;
    int AbortScan() override;
    int ReadScanData(LPBYTE buffer, int size, DWORD* bytesRead) override;
    int CancelScan() override;
    int GetNextPushStatus() override;
    int GetADFStatus() override;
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
    int SetScanCallBackFun(pScanCallBackFun callback, void* context) override;
    int SetJpegtoolPath(const char* path) override;

    // The device lock of this object: 1 while it holds the device, else 0.
    int cmdGetScannerStatus();
    // The dialect's lock request; the status of its reply.
    virtual int cmdLockScanner();
    // The device exchange of one job (ScanJob.cpp): the dialect's start of
    // the job, then its stream events until the job ends.
    int cmdStartScan();
    // Gives the device lock back; ERROR_None when none is held, and
    // ERROR_NoConnet (every time) once a connection was lost while held.
    int cmdUnlockScanner();
    // The feeder query while the device is open (a family answers it from
    // the device; ERROR_Unsupported here).
    virtual int Dev_GetADFStatus();
    int lockState() const { return m_nLockState.load(); }

    // Operations every class adds after the interface: the body of the scan
    // thread (ScanJob.cpp) and two progress queries that nothing in the
    // system calls.
    virtual int Scan();
    virtual int GetCurScanLineNum(UINT32* lineNum, UINT32* dataType);
    virtual int GetCurTransferSize(int* first, int* second);

    // The data-adjustment thread's loop (page decoding); always 0.
    long DataAdj();
    // The driver's temporary folder, with its trailing slash.
    std::string GetTempDir();
    // Decodes the JPEG file at path into the page buffer: width, height
    // (input: a line limit, 0 for none) and bytes per pixel; null on failure.
    BYTE* JpegToRawData(const char* path, int& width, int& height, int& depth);
    BYTE* JpegToRawData_jpegtool(const char* path, int& width, int& height, int& depth);
    // The layout of the outside JPEG tool's bitmap.
    struct BitmapLayout;
    // Outcomes of decoding a JPEG page file.
    enum { JpegFileDone = 1, JpegFileDeclined = 0, JpegFileFailed = -1, JpegFileStopped = 2 };
    // Decodes a page that fitting would leave as it is (fitsAsDecoded)
    // straight into the output pool, with its page record: done, declined
    // (the page does not have the job's output size: nothing was written),
    // failed (the code is recorded, as by JpegToRawData) or stopped (the
    // pool refused a write and keeps the error for its reader).
    int JpegToOutputPool(const char* path, int isDADFBackSide, int& width, int& height, int& depth);
    // Decodes a JPEG page held in memory into pixels of exactly the shape
    // (the decoder of the pages decoded ahead; any thread, logs nothing):
    // the lines libjpeg made at a time, 0 when the page was not decoded whole.
    static int decodeJpegPage(const std::vector<BYTE>& jpeg, const JpegDecodeAhead::Shape& shape, BYTE* pixels,
                               const std::atomic<bool>& stop);
    // The page bound of a job (the one place it is computed): the job's page,
    // or where the device sizes the page the model's largest page (its widest
    // and longest area, and away from the flatbed the longest paper of the
    // paper table: long paper), each a tenth larger and kPageOverscanPixels more.
    static PageBound pageBoundOf(const PageBoundJob& job);
    // The bound of this object's job, and the most bytes its page buffer may hold.
    const PageBound& pageBound() const { return m_pageBound; }
    UINT64 pageBufferLimit() const { return m_pageBufferLimit; }
    // Pages of the job decoded ahead of the data-adjustment thread and used by it.
    UINT32 pagesDecodedAhead() const { return m_decodeAhead.pagesUsed(); }
    // Told, on the data-adjustment thread, each time it is done with a raw page of the job: a page that came after
    // the data thread was done with the one ahead of it cannot have been decoded ahead. Tests install one to keep
    // such a record; the driver keeps none.
    class RawPageWatcher {
    public:
        virtual ~RawPageWatcher() = default;
        virtual void rawPageDone() = 0;
    };
    // Installs watcher (nullptr: none); it must outlive the job's threads.
    void watchRawPages(RawPageWatcher* watcher) { m_rawPageWatcher.store(watcher); }
    // Page fitting and device-resolution scaling of one decoded page in the
    // page buffer; both write the page into the output pool.
    void FitData(BYTE** pData, int nDataLen, int isDADFBackSide = 0);
    // True when fitting leaves every decoded page of the job as it is (no
    // turn, scaling, effect or tone change) once it has the output size.
    bool fitsAsDecoded(int isDADFBackSide) const;
    void FitDataScale(BYTE** pData, int nDataLen);

    // Views for the lld_ layer and tests.
    ITStream* transport() const { return m_pStream.get(); }
    int lastError() const { return m_nLastError.load(); }
    int state() const { return m_state.load(); }
    std::string jpegToolPath() const { return m_bUseJpegtool ? m_szJpegtoolPath : ""; }
    const char* className() const { return m_className; }
    ScannerFamily family() const { return m_family; }
    UINT8 platform() const { return m_platform; }
    // The row of the device's platform in the platform facts table.
    const PlatformFacts& facts() const { return platformFacts(m_platform); }

    // Views of the job geometry that the scan parameters derived.
    struct Geometry {
        int inWidth, inLength, outWidth, outLenght, lineBytesIn, lineBytesOut, bitsPerPixel;
        bool imageScale;
        int resMFP, widthMFP, lengthMFP;
        UINT32 imageBufferSize;
    };
    Geometry geometry() const;
    const AdjustParameter& adjustParameter() const { return m_adjust; }

    // The manual-duplex wait as the exchanges drive it (public for tests).
    void manualDuplexWaitBegins();
    void manualDuplexWaitEndedByDevice();
    void endManualDuplexWait();
    int manualDuplexWaitState() const { return m_iMannalDuplexADFWaitState.load(); }

protected:
    // ---- connection --------------------------------------------------
    // Creates the transport for the record (a USB stream takes its lock
    // file here); the status of that step.
    int createTransport(tagDevice* device);
    // Steps of Open a family adds to: the image engine's platform and the
    // model flags (the transport exists, not yet open); opening the
    // transport; what follows a successful open.
    virtual void identifyModel(tagDevice* device);
    virtual int openTransport(tagDevice* device);
    virtual void transportOpened() {}
    // Gives back a device lock this object holds, frees the buffers, gives
    // back the USB lock file and closes the transport (the threads are joined).
    void releaseConnection();
    // The end of a protocol object: joins the threads and closes the
    // transport, unlocking the device first when this object holds it. The
    // classes call it from their own destructors, where their unlock
    // request can still be sent.
    void closeOnDestruction();
    // Reads count bytes from the transport; ERROR_NoConnet without one.
    int readStream(void* out, UINT32 count);
    // Sends the request of message type without waiting for a reply, straight
    // to the transport (a cancel still goes out after a connection error).
    int sendWithoutReply(UINT32 type, BYTE* request, UINT32 size);
    // Reads count bytes of the device's stream in the family's way; a
    // failed read is logged with failLog.
    virtual int readPacket(BYTE* bytes, UINT32 count, const char* failLog);
    // Reads one record of the device's stream: N bytes, decoded by decode.
    template <size_t N, class Record>
    int readRecord(Record& out, Record (*decode)(const BYTE*), const char* failLog)
    {
        BYTE bytes[N];
        int result = readPacket(bytes, N, failLog);
        if (result == ERROR_None)
            out = decode(bytes);
        return result;
    }
    // Records result as the connection's error unless one is recorded.
    void recordError(int result);
    // Takes back the code `recorded` that a failure whose result is ignored
    // (or that a retry overcame) left, when no code was there before it.
    void forgetError(int before, int recorded);
    CUSBStream* usbStream() const;
    // Hands the read time-out to the transport; 1 without one.
    virtual int SetReadTimeout(int seconds);
    // Bits per pixel the device scans in (8 or 24).
    virtual int deviceBitsPerPixel() const { return m_nColorMode == 0 || m_nColorMode == 2 ? 8 : 24; }

    // ---- capability record ---------------------------------------------
    // The record's model name: the name the device gives (the USB id table,
    // or the device asked over the network), which is kept in name; without
    // an answer, name as it is, or fallback while name is empty.
    void fillModelName(tagScannerAbility* ability, char (&name)[64], const char* fallback);
    // The fields every family fills alike: platform, the fixed flags and constants.
    void fillCommonAbility(tagScannerAbility* ability) const;
    // The fields the platform's row gives: sources, resolutions, areas.
    void fillPlatformAbility(tagScannerAbility* ability) const;
    // Applies the rule of the row's model list that names this device: by
    // its USB ids, and by name (over the network, or always with
    // namesOverUsb); a device that none names gets the rule for its connection.
    void applyModelList(tagScannerAbility* ability, const char* name, bool namesOverUsb) const;
    // Letter-wide areas: A4-long flatbed, legal-long feeder (hundredths of a millimetre).
    static void setLetterAreas(tagScannerAbility* ability);
    // A3-wide areas of flatbed and feeder.
    static void setA3Areas(tagScannerAbility* ability);
    // True when name holds one of models, letter case ignored.
    static bool nameHasAny(const char* name, std::initializer_list<const char*> models);
    static bool nameHasAny(const char* name, const std::vector<const char*>& models);

    // ---- scan job skeleton (ScanJob.cpp) ---------------------------------
    // What the settings exchange before a job left: the job ended there
    // (result), or it goes on with the status of the settings command.
    struct JobSetup {
        bool ended;
        int result;
        int settingsStatus;
    };
    // One device exchange, as the skeleton and the dialect's steps share it.
    struct ScanExchange {
        bool running = true;
        bool pageOpen = false;
        int result = ERROR_None;
        bool mergeWait = false;  // the next merged flatbed page is waited for
    };
    // StartScan: a start in a state other than open (4 recorded and
    // returned); the dialect's checks and buffers before the scan thread.
    virtual int refuseStart(int state);
    virtual int prepareJob() { return ERROR_None; }
    // Scan: a lock that failed before the job (recorded, state 4; the
    // result of the thread); the settings exchange; the device exchange
    // with its settings status; whether the data thread starts after it;
    // the unlock after the job.
    virtual int lockFailedAtJobStart(int lock);
    virtual JobSetup setUpJob();
    virtual int runExchange(const JobSetup& setup);
    virtual bool dataThreadAfterExchange(const JobSetup& setup, int result) const;
    virtual int unlockAfterExchange();
    // cmdStartScan: the job's start request on the device; the image
    // stream opened; the log line of a cancel sent in the loop; one event
    // of the stream; the end of the stream.
    virtual int startDeviceJob();
    virtual bool openImageStream(ScanExchange&) { return true; }
    virtual const char* cancelLogLine() const { return ""; }
    virtual void readStreamEvent(ScanExchange& x);
    virtual void closeImageStream(ScanExchange&) {}
    // The raw page of the stream ended (whole: the device finished it).
    void endRawPage(ScanExchange& x, bool whole);
    // The device ended the job (or aborted it): the loop ends, a manual
    // duplex wait that the caller was told of is over.
    void endOfJob(ScanExchange& x);
    static void logInvalidResponse(UINT32 response);

    // ---- job frame -----------------------------------------------------
    // Sends the family's cancel message without waiting for a reply.
    virtual int sendCancelMessage() { return ERROR_Unsupported; }
    // Sends the family's unlock request; the status of its reply.
    virtual int sendUnlockRequest() { return ERROR_Unsupported; }
    // The cancel check of the exchanges: sends the cancel message once a
    // cancel was asked for and records 16.
    void checkCancel(const char* logLine);
    // Starts the scan thread in state 1; 0, or 4 with 14 recorded.
    int startScanThread();
    // A start before any scan parameters: 4 recorded and returned.
    int refuseStartWithoutParameters();
    // Starts the data-adjustment thread unless it runs or ran in this object.
    void startDataAdjThread();
    // Gives the device lock back after the job's last data. A failure of it
    // is recorded only once the data-adjustment thread has checked the pages
    // received before it, so that a fault in them keeps the job's code.
    int unlockAfterJob();
    // The data-adjustment thread's last check: records the code that
    // unlockAfterJob held back for it.
    void endPageChecks();
    // Joins the scan thread and then the data-adjustment thread.
    void joinThreads();
    // Waits for a new output page or the end of the job (GetADFStatus in state 1).
    int waitNextPageStatus();
    // A raw page that the exchange closed (the device finished it).
    void rawPageClosed()
    {
        m_nRawPagesClosed.fetch_add(1);
        m_decodeAhead.pageEnds();
    }
    // The scan thread's first raw page of a job: JPEG pages that fitting
    // leaves as decoded are from now on decoded ahead when they come faster
    // than the data thread decodes them.
    void startDecodeAhead();
    // Data thread: the page of the page file at path, when it was decoded
    // ahead (jpeg then holds the file's bytes); null otherwise.
    std::unique_ptr<JpegDecodeAhead::Page> decodedAhead(const char* path, std::vector<BYTE>& jpeg);
    // Puts a page decoded ahead into the output pool as JpegToOutputPool
    // puts the page of its file: the same outcomes, trace and writes.
    int putDecodedPage(const char* path, const std::vector<BYTE>& jpeg, const JpegDecodeAhead::Page& page,
                       int isDADFBackSide, int& width, int& height, int& depth);
    // The counters and page facts a job starts from.
    void startJobCounters();
    // ---- raw page blocks -------------------------------------------------
    // Notes the block's line number and type, and fills the raw pool's block
    // record and the page record of a data block of size image bytes.
    void noteBlock(UINT32 dataType, bool jpeg, UINT32 lines, UINT32 width, UINT32 lineNumber, UINT32 bytesPerPixel,
                   INT64 size, ScanDataInfo& info, TagPageInfo& record);
    // Reads a block of size bytes from the transport into the read buffer,
    // which grows to hold it (a first buffer holds at least minimum bytes).
    // A block over kMaxDeviceBlock or a failed read is recorded and returned;
    // a buffer that cannot be had cancels the job (14).
    int readBlock(INT64 size, UINT32 minimum);
    // Puts the block record and size bytes of data into the raw pool.
    void putRawBlock(const ScanDataInfo& info, const BYTE* data, UINT32 size);
    // An abort that answers the driver's own cancel keeps the code the job
    // was cancelled with (the user's 16, or the failure that stopped it).
    bool abortAnswersOwnCancel() const;
    // The stream ended inside a page: the page is closed, so that the pool
    // can move on, and reported as broken.
    void closeBrokenPage(bool pageOpen);
    // Frees the page and block buffers.
    void freeBuffers();
    // Keeps a page buffer of at least size bytes in m_pImageBuffer, growing
    // it (free, 100 ms pause, allocate) when it is smaller; false when none
    // can be had or size exceeds the job's page buffer limit.
    bool ensureImageBuffer(UINT64 size);
    static BYTE* allocatePageMemory(UINT64 size);
    // The page buffer a raw page of the job needs: its lines and lines' bytes with margins.
    UINT64 rawPageBufferSize() const;

    // ---- scan parameters -------------------------------------------------
    // Steps of SetScanParameter that the dialects supply (ScanParameters.cpp
    // runs them in order). Admission: logs the record and decides whether
    // it is taken; false with the result to return (a call during a scan is
    // ignored with 0, a resolution the class cannot scan is refused). A
    // class without a dialect takes no parameters (31).
    virtual bool admitParameters(tagScanParameter* p, int& result);
    // The dialect's corrections of the caller's record after the shared ones.
    virtual void correctForDialect(tagScanParameter*) {}
    // The page the device delivers, and the resolution it scans at.
    virtual void setDevicePage(tagScanParameter*) {}
    // The settings record the job sends, with its scan window.
    virtual void fillJobSettings(tagScanParameter*) {}
    // Sizes, flags and scan sources of the two page pools.
    virtual void sizePools(const tagScanParameter*) {}
    // The page buffer the job needs; false when none is allocated here.
    virtual bool jobPageBuffer(UINT64&) const { return false; }
    // What the class notes once it took parameters.
    virtual void parametersTaken() {}
    // The window form's steps: 0 or the refusal of the resolution, the
    // multiple of the width, and the settings record with its window.
    virtual int admitWindow(int resX) const;
    virtual UINT32 windowWidthMultiple() const { return 1; }
    virtual void fillWindowSettings(int, int, UINT32, UINT32, UINT32, UINT32, int) {}
    // The kept copy of the record and the job members it sets directly.
    void keepParameters(const tagScanParameter* p);
    // Line layout, kept depth and image size from the colour code.
    void setLineLayout();
    // The colour-adjustment record from the kept parameters.
    void setAdjustParameter();
    // Allocates the page buffer of the scan parameters unless one is held.
    int allocatePageBuffer(UINT64 size);
    // Keeps the page bound of the parameters just set (deviceSizesPage: the
    // device's page decides its size) and the page buffer limit that follows
    // from it, the job's own page buffer and its output page.
    void keepPageBound(bool deviceSizesPage);
    // A page of width x height x depth claimed by a header: true within the
    // job's page bound; otherwise refused as below (the job cancelled), false.
    bool admitPageOrCancel(UINT64 width, UINT64 height, UINT64 depth, const char* what);
    // Refuses a page beyond the bound: logged (what names the road), 3
    // recorded, the job cancelled.
    void refusePage(UINT64 width, UINT64 height, UINT64 depth, const char* what);
    // The corrections every family makes to the caller's record: edge-erase
    // widths of at most 5000, no noise removal outside black and white, the
    // ID card scan only on the flatbed and never deskewed, a width of whole
    // 4-pixel groups with automatic size.
    void correctParameters(tagScanParameter* p);
    // The device's size of the record's paper for a black-and-white feeder
    // scan at dpi, into inWidth and inLength (left as they are otherwise).
    static void feederPaperSize(const tagScanParameter* p, int dpi, UINT32& inWidth, UINT32& inLength);
    // The raw page of the job: width by length (at least 96 lines), scanned
    // at dpi unless device-resolution scaling follows.
    void setInputPage(UINT32 width, UINT32 length, int dpi);
    // Scans at the device resolution `from` and scales to dpi: the input
    // geometry at `from` of a page width pixels wide.
    void scaleFromDeviceResolution(int from, UINT32 width, int dpi);
    // Bytes of an output page and of a raw page of the job.
    UINT64 outputPageBytes() const;
    UINT64 rawPageBytes() const;
    // The page buffer of the job: a raw page, or with device-resolution
    // scaling the larger of it and an output page (the 1200-dpi rules of
    // the families aside).
    UINT64 pageBufferSize() const;
    // The window form of the scan parameters: the page between the corners,
    // at least 96 lines, its width rounded up to widthMultiple pixels.
    void setWindowGeometry(int resX, int colorMode, UINT32 startX, UINT32 startY, UINT32 endX, UINT32 endY,
                           int scanSrc, UINT32 widthMultiple);
    // Its line layout (the kept depth stays), pool sizes and scan source.
    void setWindowLayout(int scanSrc);

    // ---- the outside JPEG tool (JpegPageDecoder.cpp) ---------------------
    BYTE* jpegToolFailed();
    bool runJpegTool(const char* path, const char* bmpPath);
    bool loadBitmapLines(FILE* bmp, const BitmapLayout& layout);

    // ---- scan data delivery (ScanDataDelivery.cpp) ---------------------
    struct ReadCall;
    bool pagesStillComing() const;
    bool allPagesRead() const;
    bool lastBegunPageReached() const;
    bool deliveryStops(ReadCall& call, int& result);
    bool jobCodeEndsDelivery(ReadCall& call, int& result);
    bool poolAnswerEndsCall(ReadCall& call, int answer, int& result);
    int deliverPageRecord(ReadCall& call);
    bool pageEndedWithoutBytes(ReadCall& call, int& result);
    int readPageBytes(ReadCall& call);
    int waitAfterPage(UINT32 count, bool stopAtError);

    // ---- page pipeline -------------------------------------------------
    // Steps of page fitting (PageFitting.cpp) on the page on its way.
    struct FittedPage;
    bool fitGeometry(FittedPage& f);
    void turnPage(FittedPage& f, int isDADFBackSide);
    bool fitToOutputSize(FittedPage& f, BYTE** pData);
    bool scaleToOutputSize(FittedPage& f, UINT64 pageLen);
    void describeFittedPage(FittedPage& f);
    void eraseEdges(FittedPage& f);
    void findBlankAndBackground(FittedPage& f);
    void shapePage(FittedPage& f);
    void correctColours(FittedPage& f);
    void removeNoise(FittedPage& f);
    void deliverScaledPage(FittedPage& f);
    void deliverFittedPage(FittedPage& f);
    bool isMixedSizePage() const;
    // Bytes per pixel that fitting expects of a decoded page.
    int expectedPageDepth(bool scaleFit) const;
    bool decodesPages() const;
    bool usesFitDataScale() const;
    // Sends the finished page (page record, then bytes) to the output pool.
    void putPage(TagPageInfo& info, const BYTE* data, UINT64 length);
    // The turn of an A3 page in degrees (0, 90, 180, 270).
    int pageRotation(int isDADFBackSide) const;
    // A decoded page of width x height x depth that fitting leaves as it is:
    // false when it does not have the job's output size; otherwise fitting's
    // trace and its page record go out as FitData sends them (buffer: any
    // writable place, which the tone step leaves unchanged).
    bool beginDecodedPage(UINT32 width, UINT32 height, UINT32 depth, BYTE* buffer, int isDADFBackSide);
    // Rows of such a page into the output pool; false when the pool took less.
    bool putDecodedRows(const BYTE* data, UINT64 length);
    // Decodes the JPEG file at path into sink (at most lineLimit lines when
    // not 0, A3 only): one of the outcomes above; failures are recorded and
    // logged as JpegToRawData does.
    int decodeJpegFile(const char* path, int lineLimit, JpegLineSink* sink, int& width, int& height, int& depth);
    // Per-chunk finishing of the chunked scaling: gets the chunk, its output
    // rows and first output row; fills the descriptor of the chunk and
    // returns the bytes to write.
    typedef std::function<UINT64(BYTE* chunk, UINT32 outRows, UINT32 firstRow, UINT64 produced, ImageInfo& info)>
        ChunkFinish;
    // The chunked scaling into the output pool; false (with 14 recorded and
    // the job cancelled) when the chunk buffer cannot be had.
    bool scaleInChunks(BYTE* src, UINT32 B, UINT32 Wi, UINT32 Hi, UINT32 Wo, UINT32 Ho, float sx, float sy,
                       UINT64 total, UINT64 capacity, TagPageInfo record, const ChunkFinish& finish,
                       const char* endLog);
    // Copies the page rows into the output geometry in place (row copy of fitting).
    void copyRows(BYTE* page, UINT64 nDataLen, BYTE* rowBuf, int bytesPerPixel, int inWidth, int inLength,
                  int outWidth, int outLength, UINT32 lineBytesOut, int offsetX, const char* prefix,
                  bool skipShortRowsWhenWidening);
    void fillPageRecord(TagPageInfo& record, const ImageInfo& info, int isColor, UINT32 isBlank,
                        bool afterManualDuplexWait) const;
    // True when the caller set a black-and-white threshold (0 to 255).
    bool thresholdSet() const;
    // The descriptor of a page in the page buffer; in black and white the
    // A3 family passes the caller's threshold and the 32-pixel alignment on,
    // the others no threshold (0xFFFF).
    void describePage(ImageInfo& info, UINT32 width, UINT32 height, UINT32 lineBytes, UINT32 resolution,
                      UINT8 bitsPerPixel) const;
    // The platform-10 models of CTScanner_M tone black and white with their own gamma.
    void setModelGamma();
    // Describes a scaled chunk of rows output rows (from output row
    // firstRow, width pixels of B bytes) and gives it the tone adjustments;
    // black and white ends at one bit per pixel. The bytes to write.
    UINT64 adjustChunk(BYTE* chunk, ImageInfo& c, UINT32 width, UINT32 rows, UINT32 firstRow, UINT32 B,
                       UINT16 threshold, UINT64 produced);
    // Keeps the page *pData (dataLen bytes) in a page buffer of at least
    // bytes, white beyond the page; the page's place (also in *pData), or
    // null with the job cancelled (14) when no buffer can be had, or (3) when
    // it would exceed the job's page buffer limit. step names the pipeline
    // step in the log.
    BYTE* holdPage(BYTE** pData, UINT64 dataLen, UINT64 bytes, const char* step);
    void failPage(int code);

    // ---- members -----------------------------------------------------
    const ScannerFamily m_family;
    const char* m_className;

    std::unique_ptr<ITStream> m_pStream;
    bool m_bUSB;
    // The device record the object was opened with (names, address, USB ids).
    char m_modelName[64];
    char m_modelAddress[256];
    char m_deviceName[64];
    char m_deviceAddress[256];
    UINT16 m_usbVid;
    UINT16 m_usbPid;
    UINT8 m_platform;
    // First error of the connection and of the job; every thread reads it.
    std::atomic<int> m_nLastError;
    std::atomic<int> m_state;
    std::atomic<int> m_nLockState;
    pScanCallBackFun m_ScanCallBackFun;
    void* m_pCallbackContext;
    bool m_bUseJpegtool;
    char m_szJpegtoolPath[1024];

    // Job members shared by the caller's thread, the scan thread and the
    // data-adjustment thread.
    std::atomic<bool> m_bCancelScan;
    std::atomic<bool> m_bCancelSent;
    std::atomic<bool> m_bCancelAccepted;
    std::atomic<bool> m_bScanning;
    std::atomic<bool> m_bLockingInStartScan;
    std::thread m_hThread;
    std::thread m_hDataAdjThread;
    std::atomic<bool> m_bDataAdjRunning;
    // The data-adjustment thread has pages left to check, and the code
    // held back until it has.
    std::atomic<bool> m_bDataAdjChecking;
    std::atomic<int> m_nHeldError;
    std::atomic<UINT32> m_PageNum;
    std::atomic<UINT32> m_ReadPages;
    std::atomic<UINT32> m_ReadImageLength;
    std::atomic<UINT32> m_nCurLineNum;
    std::atomic<UINT32> m_nCurDataType;
    std::atomic<int> m_iSendDataLineLen;
    std::atomic<int> m_iMannalDuplexADFWaitState;
    std::atomic<bool> m_bMannalDuplexWaitSeen;
    // Raw pages that the device finished, and those the data thread took.
    std::atomic<UINT32> m_nRawPagesClosed;
    UINT32 m_nRawPagesTaken;
    std::atomic<RawPageWatcher*> m_rawPageWatcher{nullptr};
    // Data thread: it is done with a raw page (told to the watcher).
    void noteRawPageDone();
    // CTScanner's page counter for the turning of its duplex pages.
    std::atomic<int> m_nPageCounter;
    // What the scan thread knew when each raw page of the job started:
    // fitting reads the facts of the page it fits, not those of a page the
    // scan thread began since.
    struct RawPageFacts {
        int pageCounter;
        bool afterManualDuplexWait;
    };
    std::mutex m_rawPageFactsMutex;
    std::vector<RawPageFacts> m_rawPageFacts;
    void clearRawPageFacts();
    void noteRawPageStart();
    RawPageFacts factsOfRawPage(UINT32 index);
    BYTE* m_pReadImageBuffer;
    UINT32 m_nReadImageBufferSize;

    // Scan parameters (kept copy and derived members).
    tagScanParameter m_param;
    int m_nColorMode;
    int m_nScanSrc;
    int m_nResolution;
    int m_outWidth;
    int m_outLenght;
    int m_inWidth;
    int m_inLength;
    int m_iLineBytesIn;
    int m_iLineBytesOut;
    int m_nBitsPerPixel;
    UINT32 m_nImageDataSize;
    bool m_bImageScale;
    int m_nResMFP;
    int m_iWidthMFP;
    int m_iLengthMFP;
    BYTE* m_pImageBuffer;
    UINT32 m_nImageBufferSize;
    // The largest page the job can bring and the most bytes its page buffer
    // may hold (none before parameters are set).
    PageBound m_pageBound;
    UINT64 m_pageBufferLimit;
    // The band of lines a page decoded straight into the output pool passes
    // through (JpegToOutputPool); the data-adjustment thread's, like the page buffer.
    std::vector<BYTE> m_decodedBand;
    AdjustParameter m_adjust;
    bool m_bManualDuplex;
    bool m_bModelGroupB;
    // Parameters were set for this object's job (a start without them would
    // run with empty page sizes and lose every page).
    bool m_bJobParams;
    int m_nADFPaperStatus;

    CDataPoolFile m_DataPoolToTwain;
    CDataPoolFile m_DataPoolFormMFP;
    CImageEffect m_effect;
    // JPEG pages of the job decoded ahead of the data-adjustment thread.
    JpegDecodeAhead m_decodeAhead;
};
