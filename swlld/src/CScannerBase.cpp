// The protocol classes' shared frame: transport, first-error rule, job threads, cancel, manual duplex.
#include "CScannerBase.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "CNetworkStream.h"
#include "CUSBStream.h"
#include "lld_env.h"
#include "scani_debug.h"
#include "searchMFP.h"

namespace {

// While set, recordError on this thread keeps the first code here instead.
thread_local int* t_heldError = nullptr;

// CancelScan waits at most 80 steps of 100 ms, so 8 seconds, for a job that is about to start.
constexpr int kCancelStartWaitSteps = 80;
constexpr UINT32 kCancelStartWaitStepMs = 100;
constexpr UINT32 kManualDuplexNotifyPauseMs = 1500;
// waitNextPageStatus gives up after these two minutes. The two values below set how long one round
// of its loop may wait on the output pool.
constexpr UINT64 kNextPageWaitMs = 120000;
constexpr UINT32 kNextPagePoolWait = 1000;
constexpr UINT32 kNextPagePauseMs = 100;

}  // namespace

// The object starts idle and without a stream. m_bUSB is only a starting value that
// createTransport settles; until then usbStream returns null because the stream pointer is empty.
CScannerBase::CScannerBase(ScannerFamily family)
    : m_family(family),
      m_className(family == ScannerFamily::A3 ? "CTScanner_A3" : family == ScannerFamily::M ? "CTScanner_M"
                                                                                             : "CTScanner"),
      m_bUSB(true),
      m_usbVid(0),
      m_usbPid(0),
      m_platform(0),
      m_nLastError(ERROR_None),
      m_state(State_Idle),
      m_nLockState(0),
      m_ScanCallBackFun(nullptr),
      m_pCallbackContext(nullptr),
      m_bUseJpegtool(false),
      m_bCancelScan(false),
      m_bCancelSent(false),
      m_bCancelAccepted(false),
      m_bScanning(false),
      m_bLockingInStartScan(false),
      m_bDataAdjRunning(false),
      m_bDataAdjChecking(false),
      m_nHeldError(ERROR_None),
      m_PageNum(0),
      m_ReadPages(0),
      m_ReadImageLength(0),
      m_nCurLineNum(0),
      m_nCurDataType(0),
      m_iSendDataLineLen(0),
      m_iMannalDuplexADFWaitState(0),
      m_bMannalDuplexWaitSeen(false),
      m_nRawPagesClosed(0),
      m_nRawPagesTaken(0),
      m_nPageCounter(0),
      m_pReadImageBuffer(nullptr),
      m_nReadImageBufferSize(0),
      m_nColorMode(0),
      m_nScanSrc(0),
      m_nResolution(0),
      m_outWidth(0),
      m_outLenght(0),
      m_inWidth(0),
      m_inLength(0),
      m_iLineBytesIn(0),
      m_iLineBytesOut(0),
      m_nBitsPerPixel(0),
      m_nImageDataSize(0),
      m_bImageScale(false),
      m_nResMFP(0),
      m_iWidthMFP(0),
      m_iLengthMFP(0),
      m_pImageBuffer(nullptr),
      m_nImageBufferSize(0),
      m_pageBufferLimit(0),
      m_bManualDuplex(false),
      m_bModelGroupB(false),
      m_bJobParams(false),
      m_nADFPaperStatus(3)
{
    memset(m_modelName, 0, sizeof m_modelName);
    memset(m_modelAddress, 0, sizeof m_modelAddress);
    memset(m_deviceName, 0, sizeof m_deviceName);
    memset(m_deviceAddress, 0, sizeof m_deviceAddress);
    memset(m_szJpegtoolPath, 0, sizeof m_szJpegtoolPath);
    memset(&m_param, 0, sizeof m_param);
    memset(&m_adjust, 0, sizeof m_adjust);
}

CScannerBase::~CScannerBase()
{
    // The classes join their threads in Close; an object destroyed without
    // Close still must not leave a joinable thread behind.
    joinThreads();
    // The buffers may be released only now that the threads have been joined, since a running job
    // could still be using them.
    freeBuffers();
    if (m_pStream)
        m_pStream->Close();
}

// The stream type and m_bUSB are set together, and usbStream relies on that for its cast. When a
// network stream cannot be allocated the result is still ERROR_None, so Open has to test the
// pointer as well as the status.
int CScannerBase::createTransport(tagDevice* device)
{
    if (device->connection == LLD_CONNECTION_USB) {
        auto* usb = new (std::nothrow) CUSBStream();
        m_pStream.reset(usb);
        m_bUSB = true;
        return usb != nullptr ? usb->GetUSBMfpDev(device) : ERROR_NoEnoughMemory;
    }
    m_pStream.reset(new (std::nothrow) CNetworkStream());
    m_bUSB = false;
    return ERROR_None;
}

// The order matters: the transport object is created, the model identified, and only then is the
// connection opened. State_Open is set after that has succeeded, so a failed Open neither changes
// the state nor reaches transportOpened.
int CScannerBase::Open(tagDevice* device)
{
    if (device == nullptr)
        return ERROR_NULL_Point;
    scani_debug_msg("int %s::Open(%s)\n", m_className, device->name);
    m_nLastError.store(ERROR_None);
    memset(m_modelName, 0, sizeof m_modelName);
    memset(m_modelAddress, 0, sizeof m_modelAddress);
    memset(m_deviceName, 0, sizeof m_deviceName);
    memset(m_deviceAddress, 0, sizeof m_deviceAddress);
    // The fields are zeroed above; a longer text is cut, its end stays NUL.
    memcpy(m_modelName, device->name, strnlen(device->name, sizeof m_modelName - 1));
    memcpy(m_modelAddress, device->address, strnlen(device->address, sizeof m_modelAddress - 1));
    memcpy(m_deviceName, device->name, strnlen(device->name, sizeof m_deviceName - 1));
    memcpy(m_deviceAddress, device->address, strnlen(device->address, sizeof m_deviceAddress - 1));

    int status = createTransport(device);
    // The ids are taken after createTransport, which may have changed m_bUSB. fillModelName and
    // applyModelList look the model up by them.
    if (m_bUSB) {
        m_usbVid = device->vid;
        m_usbPid = device->pid;
    }
    if (!m_pStream)
        return ERROR_NoEnoughMemory;
    identifyModel(device);
    if (status == ERROR_None)
        status = openTransport(device);
    if (status != ERROR_None) {
        scani_debug_msg("int %s::Open(%s): fail(%d)\n", m_className, device->name, status);
        // Without a stream later transfers answer ERROR_NoConnet instead of using a connection
        // that is only half open.
        m_pStream.reset();
        return status;
    }
    m_state.store(State_Open);
    m_platform = device->platform;
    transportOpened();
    return ERROR_None;
}

void CScannerBase::identifyModel(tagDevice* device)
{
    m_effect.SetDevicePlatform(device->platform);
}

int CScannerBase::openTransport(tagDevice* device)
{
    return m_pStream->Open(device);
}

// The unlock request travels over the stream, so it comes before Close, and the pointer is dropped
// last. The threads are not joined here although the page buffers are freed, so the job must have
// ended before the call.
void CScannerBase::releaseConnection()
{
    if (m_nLockState.load() != 0 && m_pStream)
        cmdUnlockScanner();
    freeBuffers();
    if (CUSBStream* usb = usbStream())
        usb->UnLockScanner();
    if (m_pStream) {
        m_pStream->Close();
        m_pStream.reset();
    }
}

// Unlike releaseConnection this joins the threads itself and leaves the buffers to the destructor.
// It empties m_pStream, so a second call, or the destructor after it, finds nothing left to close.
void CScannerBase::closeOnDestruction()
{
    joinThreads();
    if (m_pStream) {
        if (m_nLockState.load() != 0)
            cmdUnlockScanner();
        m_pStream->Close();
        m_pStream.reset();
    }
}

// Only a USB stream has a lock to take here; over the network the call succeeds without doing
// anything.
int CScannerBase::LockScanner()
{
    scani_debug_msg("%s::LockScanner\n", m_className);
    if (CUSBStream* usb = usbStream()) {
        int ret = usb->LockScanner();
        if (ret != ERROR_None)
            return ret;
    }
    return ERROR_None;
}

int CScannerBase::UnlockScanner()
{
    if (CUSBStream* usb = usbStream())
        usb->UnLockScanner();
    // The state goes to idle for network devices too. GetADFStatus then returns ERROR_None without
    // asking the device or waiting for a page.
    m_state.store(State_Idle);
    scani_debug_msg("%s::UnlockScanner()\n", m_className);
    return ERROR_None;
}

// The cast holds because createTransport sets m_bUSB together with the type of the stream. Callers
// must test for null, which stands for a network device as well as for no stream at all.
CUSBStream* CScannerBase::usbStream() const
{
    return m_bUSB ? static_cast<CUSBStream*>(m_pStream.get()) : nullptr;
}

// The first code wins: after ERROR_PaperJam, the ERROR_Abortscanjob of a following cancel changes
// nothing. Inside unlockAfterJob the code goes to that call's own variable, under the same rule.
void CScannerBase::recordError(int result)
{
    if (result == ERROR_None)
        return;
    if (t_heldError != nullptr) {
        if (*t_heldError == ERROR_None)
            *t_heldError = result;
        return;
    }
    int expected = ERROR_None;
    // Test and store are one atomic step, so of two threads that fail at the same moment only one
    // sets the code.
    m_nLastError.compare_exchange_strong(expected, result);
}

// Takes back a code that a step has recorded, given the value before the step and the one it left.
// Nothing happens if an error was there already, and the exchange fails if the stored code is no
// longer the recorded one, so another error is not wiped out.
void CScannerBase::forgetError(int before, int recorded)
{
    if (before != ERROR_None || recorded == ERROR_None)
        return;
    int expected = recorded;
    m_nLastError.compare_exchange_strong(expected, ERROR_None);
}

int CScannerBase::SetReadTimeout(int seconds)
{
    if (!m_pStream)
        return ERROR_NoConnet;
    return m_pStream->SetMFPTimeOut(seconds);
}

// ---- operations a class answers only when it speaks them -------------------

int CScannerBase::GetDeviceAbility(tagScannerAbility*)
{
    return ERROR_Unsupported;
}
int CScannerBase::ResetTimeOut()
{
    return ERROR_Unsupported;
}
int CScannerBase::LapControl(UINT8)
{
    return ERROR_Unsupported;
}
int CScannerBase::SetSerialNumber(UINT8*, UINT16)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetSerialNumber(UINT8*, UINT16)
{
    return ERROR_Unsupported;
}
int CScannerBase::SetSleepMode(UINT16, UINT16, UINT16)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetSleepMode(UINT16*, UINT16*, UINT16*)
{
    return ERROR_Unsupported;
}
int CScannerBase::SetLanguage(UINT32)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetLanguage(UINT32*)
{
    return ERROR_Unsupported;
}
int CScannerBase::CheckVersion(UINT32*)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetFWVersion(UINT8*, UINT16)
{
    return ERROR_Unsupported;
}
int CScannerBase::SetPIDVID(UINT16, UINT16)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetPIDVID(UINT16*, UINT16*)
{
    return ERROR_Unsupported;
}
int CScannerBase::SetOemName(UINT8*, UINT16)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetOemName(UINT8*, UINT16)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetDeviceInfo(UINT32*, UINT32*)
{
    return ERROR_Unsupported;
}
int CScannerBase::SetTime(UINT16, UINT8, UINT8, UINT8, UINT8, UINT8)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetTime(UINT16*, UINT8*, UINT8*, UINT8*, UINT8*, UINT8*)
{
    return ERROR_Unsupported;
}

// Raw bytes to the device, no framing.
int CScannerBase::SendData(void* data, UINT32 len)
{
    if (!m_pStream)
        return ERROR_NoConnet;
    return m_pStream->Write(static_cast<char*>(data), len);
}

// Raw bytes from the device, no framing.
int CScannerBase::RecieveData(void* data, UINT32 len)
{
    return readStream(data, len);
}

int CScannerBase::readStream(void* out, UINT32 count)
{
    if (!m_pStream)
        return ERROR_NoConnet;
    return m_pStream->Read(static_cast<char*>(out), count);
}

// The type serves only the log; the request has to be complete in the buffer. Whatever code the
// write fails with, the caller sees ERROR_ConnectionLost.
int CScannerBase::sendWithoutReply(UINT32 type, BYTE* request, UINT32 size)
{
    scani_debug_msg(" %s::CommandNoResponse: message %d\n", m_className, static_cast<int>(type));
    if (!m_pStream) {
        scani_debug_msg("CommandNoResponse: No open device\n");
        return ERROR_NoConnet;
    }
    if (m_pStream->Write(reinterpret_cast<char*>(request), size) != ERROR_None) {
        scani_debug_msg("CommandNoResponse:IO Write Error...\n");
        return ERROR_ConnectionLost;
    }
    return ERROR_None;
}

int CScannerBase::readPacket(BYTE* bytes, UINT32 count, const char* failLog)
{
    int result = readStream(bytes, count);
    // The text is passed as an argument and not as the format, so a percent sign in it does no
    // harm.
    if (result != ERROR_None)
        scani_debug_msg("%s", failLog);
    return result;
}

// A null callback switches the manual duplex notifications off. The context is handed back
// unchanged as the first argument of each call.
int CScannerBase::SetScanCallBackFun(pScanCallBackFun callback, void* context)
{
    m_ScanCallBackFun = callback;
    m_pCallbackContext = context;
    scani_debug_msg("%s::SetScanCallBackFun()\n", m_className);
    return ERROR_None;
}

// The outside decoder is run with its path as the program, never through a
// shell; a path that does not fit the member is refused rather than cut,
// since a cut path would name another program.
int CScannerBase::SetJpegtoolPath(const char* path)
{
    if (path == nullptr)
        return ERROR_NULL_Point;
    // The comparison includes equality because the closing NUL needs a byte too. A refused path
    // leaves the earlier path and m_bUseJpegtool as they were.
    if (strlen(path) >= sizeof m_szJpegtoolPath)
        return ERROR_InvalidPath;
    memset(m_szJpegtoolPath, 0, sizeof m_szJpegtoolPath);
    memcpy(m_szJpegtoolPath, path, strlen(path));
    m_bUseJpegtool = true;
    return ERROR_None;
}

// ---- capability record -----------------------------------------------------------

void CScannerBase::fillModelName(tagScannerAbility* a, char (&name)[64], const char* fallback)
{
    // The record is zeroed first and one byte is held back from the copy, since strncpy writes no
    // NUL when the text fills the space.
    auto setName = [&](const char* text) {
        memset(a->ModelName, 0, sizeof a->ModelName);
        strncpy(a->ModelName, text, sizeof a->ModelName - 1);
    };
    // The record gets a name before the lookup, so it is filled even when the device gives no
    // answer. The lookup below replaces it when it succeeds.
    setName(name[0] != '\0' ? name : fallback);

    char answer[64];
    memset(answer, 0, sizeof answer);
    int found = 0;
    if (m_bUSB) {
        found = searchMFP::getUSBDeviceName(m_usbVid, m_usbPid, answer, sizeof answer);
    } else {
        tagDevice probe;
        memset(&probe, 0, sizeof probe);
        memcpy(probe.address, m_deviceAddress, strnlen(m_deviceAddress, sizeof probe.address - 1));
        // The query runs on a temporary stream and not on m_pStream, so it does not mix with the
        // traffic of the open connection.
        found = CNetworkStream().GetDeviceName(&probe);
        if (found)
            memcpy(answer, probe.name, sizeof answer);
    }
    if (found) {
        // The answer is kept in name as well, so a later call starts from it instead of the
        // fallback.
        memcpy(name, answer, sizeof name);
        name[sizeof name - 1] = '\0';
        setName(name);
    }
    // Every family logs this line under the same name.
    scani_debug_msg("CTScanner_M::GetDeviceAbility: ModelName=%s(%s)\n", a->ModelName, name);
}

void CScannerBase::fillCommonAbility(tagScannerAbility* a) const
{
    a->Platform = m_platform;
    a->Always1 = 1;
    a->Always7 = 7;
    a->Always3 = 3;
    a->Const46 = 10500;
    a->Const48 = 3300;
    a->Const50 = 14800;
    a->Const52 = 3300;
}

// applyModelList writes three of the same fields, so its model values last only when it runs after
// this method.
void CScannerBase::fillPlatformAbility(tagScannerAbility* a) const
{
    const CapabilityFacts& c = facts().capabilities;
    a->ScanSources = c.scanSources;
    a->A3Family = c.a3Family;
    a->MaxFlatbedRes = c.maxFlatbedRes;
    a->MaxFeederRes = 600;
    a->FlatbedResSet = c.flatbedResSet;
    a->FeederResSet = c.feederResSet;
    a->DuplexResSet = c.duplexResSet;
    if (c.letterAreas)
        setLetterAreas(a);
    else
        setA3Areas(a);
}

// The first matching rule wins, so narrower rules have to stand before wider ones. Without a match
// the list's general entry for the connection type applies, and without a list the record keeps
// its platform values.
void CScannerBase::applyModelList(tagScannerAbility* a, const char* name, bool namesOverUsb) const
{
    const ModelList* list = facts().capabilities.models;
    if (list == nullptr)
        return;
    auto idsMatch = [&](const ModelRule& rule) {
        // Ids count only over USB, and a vendorId of 0 in a rule matches any vendor. The product
        // ranges include both ends; a rule without ranges cannot match by id.
        if (!m_bUSB || (rule.vendorId != 0 && rule.vendorId != m_usbVid))
            return false;
        for (const auto& range : rule.productIds) {
            if (m_usbPid >= range.first && m_usbPid <= range.second)
                return true;
        }
        return false;
    };
    const ModelRule* found = m_bUSB ? &list->otherUsbModels : &list->otherNetworkModels;
    for (const ModelRule& rule : list->rules) {
        // Over the network the name decides alone. Over USB it is looked at only if the caller
        // asks for it with namesOverUsb.
        if (idsMatch(rule) || ((!m_bUSB || namesOverUsb) && nameHasAny(name, rule.names))) {
            found = &rule;
            break;
        }
    }
    // Zero sources mean that the rule leaves the platform's value alone. The resolution sets use a
    // negative number for that, so 0 can be stored there.
    if (found->scanSources != 0)
        a->ScanSources = found->scanSources;
    if (found->feederResSet >= 0)
        a->FeederResSet = static_cast<UINT16>(found->feederResSet);
    if (found->duplexResSet >= 0)
        a->DuplexResSet = static_cast<UINT16>(found->duplexResSet);
}

void CScannerBase::setLetterAreas(tagScannerAbility* a)
{
    a->FlatbedMaxWidth = 21590;
    a->FlatbedMaxLength = 29700;
    a->FeederMaxWidth = 21590;
    a->FeederMaxLength = 35560;
}

void CScannerBase::setA3Areas(tagScannerAbility* a)
{
    a->FlatbedMaxWidth = 30000;
    a->FlatbedMaxLength = 43200;
    a->FeederMaxWidth = 30000;
    a->FeederMaxLength = 43200;
}

// One hit is enough, and an empty list matches nothing, so a rule without names can be found only
// by its product ids.
bool CScannerBase::nameHasAny(const char* name, std::initializer_list<const char*> models)
{
    for (const char* m : models) {
        if (stristr(name, m) != nullptr)
            return true;
    }
    return false;
}

bool CScannerBase::nameHasAny(const char* name, const std::vector<const char*>& models)
{
    for (const char* m : models) {
        if (stristr(name, m) != nullptr)
            return true;
    }
    return false;
}

// ---- job frame ---------------------------------------------------------------

int CScannerBase::GetCurScanLineNum(UINT32* lineNum, UINT32* dataType)
{
    // ERROR_None is returned even when the outputs are not written, which is the case for a null
    // pointer or a job that is neither open nor started. Callers should give both variables a
    // value first.
    int state = m_state.load();
    if (lineNum != nullptr && dataType != nullptr && (state == State_Open || state == State_Start)) {
        *lineNum = m_nCurLineNum.load();
        *dataType = m_nCurDataType.load();
    }
    return ERROR_None;
}

int CScannerBase::GetCurTransferSize(int*, int*)
{
    return ERROR_None;
}

int CScannerBase::AbortScan()
{
    CancelScan();
    return ERROR_None;
}

int CScannerBase::CancelScan()
{
    // startScanThread clears m_bCancelScan, so a cancel set just before the start would be lost.
    // Waiting for the state to leave State_Open avoids that, and after 8 seconds the cancel is set
    // anyway.
    if (m_state.load() == State_Open) {
        scani_debug_msg("%s::CancelScan  wait scan start\n", m_className);
        for (int i = 0; i < kCancelStartWaitSteps && m_state.load() == State_Open; ++i)
            Sleep(kCancelStartWaitStepMs);
        scani_debug_msg("%s::CancelScan  wait scan end\n", m_className);
    }
    m_bCancelScan.store(true);
    m_state.store(State_Stop);
    // Recorded before the device is told, so that the abort with which it
    // answers is taken for this cancel and not for the device's own.
    recordError(ERROR_Abortscanjob);
    // Threads waiting on the pools see the stop at once.
    m_DataPoolFormMFP.Wake();
    m_DataPoolToTwain.Wake();
    if (m_family == ScannerFamily::A3) {
        scani_debug_msg("CTScanner_A3::CancelScan  A3_State_Stop\n");
        // Some devices are sent the cancel at once; the scan thread may be
        // waiting in a read on the same transport.
        if (facts().has(Fact::SendsCancelItself) && m_bScanning.load() && !m_bCancelAccepted.load()) {
            scani_debug_msg("CTScanner_A3::CancelScan:CommandNoResponse( e_A3_CancelScanJob )\n");
            m_bCancelSent.store(true);
            // Only a message that was written counts as accepted. After a failure the flag stays
            // false and the next checkCancel sends the cancel again.
            m_bCancelAccepted.store(sendCancelMessage() == ERROR_None);
        }
    } else {
        scani_debug_msg("%s::CancelScan  State_Stop\n", m_className);
    }
    return ERROR_None;
}

// Does nothing without a pending cancel or once the device has been told, so it can be called
// repeatedly during a job. A failed send leaves m_bCancelAccepted false, and the next call tries
// again.
void CScannerBase::checkCancel(const char* logLine)
{
    if (!m_bCancelScan.load() || m_bCancelAccepted.load())
        return;
    scani_debug_msg("%s", logLine);
    // A cancel that the driver made because of a failure keeps that failure's
    // code; recorded before the device is told, as in CancelScan.
    recordError(ERROR_Abortscanjob);
    m_bCancelSent.store(true);
    if (sendCancelMessage() == ERROR_None)
        m_bCancelAccepted.store(true);
}

// Narrows the feeder status to three answers. Everything but success and the manual duplex wait
// becomes ERROR_CancelByDevice, including ERROR_PaperJam and ScanDrv_STATUS_NO_DOCS.
int CScannerBase::GetNextPushStatus()
{
    int ret = GetADFStatus();
    if (ret == ERROR_None)
        return ERROR_None;
    if (ret == ERROR_ManualDuplexWait)
        return ERROR_ManualDuplexWait;
    return ERROR_CancelByDevice;
}

// The code is stored directly and not through recordError, so it also replaces an error that is
// already there.
int CScannerBase::refuseStartWithoutParameters()
{
    scani_debug_msg("%s::StartScan: no scan parameters were set\n", m_className);
    m_nLastError.store(ERROR_ParameterInvalid);
    return ERROR_ParameterInvalid;
}

int CScannerBase::startScanThread()
{
    // State and cancel flag are set before the thread exists, so that Scan cannot find the values
    // of the previous job.
    m_state.store(State_Start);
    m_bCancelScan.store(false);
    // Assigning to a std::thread that is still joinable ends the program, so the earlier thread is
    // joined first. This blocks until its Scan has returned.
    if (m_hThread.joinable())
        m_hThread.join();
    try {
        m_hThread = std::thread([this]() { Scan(); });
    } catch (const std::system_error&) {
        scani_debug_msg("CTScanner::StartScan  State_Stop NULL == m_hThread\n");
        m_state.store(State_Stop);
        m_nLastError.store(ERROR_NoEnoughMemory);
        return ERROR_ParameterInvalid;
    }
    return ERROR_None;
}

void CScannerBase::startDataAdjThread()
{
    // A thread that has finished but was not joined is still joinable, so a new one starts only
    // after joinThreads. Repeated calls during one job do nothing.
    if (m_hDataAdjThread.joinable())
        return;
    m_nRawPagesTaken = 0;
    // Both flags are raised before the thread starts; otherwise unlockAfterJob could find the
    // checks already over and record its error too early.
    m_bDataAdjChecking.store(true);
    m_bDataAdjRunning.store(true);
    try {
        m_hDataAdjThread = std::thread([this]() { DataAdj(); });
    } catch (const std::system_error&) {
        // Without the thread no page would ever reach the caller: stop the job.
        m_bDataAdjRunning.store(false);
        // An error held back by unlockAfterJob is recorded first and then has priority over
        // ERROR_NoEnoughMemory. The abort code that CancelScan adds changes neither.
        endPageChecks();
        scani_debug_msg("%s: data-adjustment thread cannot be started\n", m_className);
        recordError(ERROR_NoEnoughMemory);
        CancelScan();
    }
}

// Must not be called from one of these threads, since a thread cannot join itself. The decode
// helpers are stopped after both job threads have ended.
void CScannerBase::joinThreads()
{
    if (m_hThread.joinable())
        m_hThread.join();
    if (m_hDataAdjThread.joinable())
        m_hDataAdjThread.join();
    m_decodeAhead.stop();
}

int CScannerBase::waitNextPageStatus()
{
    const char* state = m_family == ScannerFamily::A3 ? "A3_State_Start" : "State_Start";
    scani_debug_msg("GetADFStatus %s, wait for new page or end job event\n", state);
    UINT64 start = GetTickCount();
    for (;;) {
        // The code is read once per round, so the tests, the log line and the returned value all
        // refer to the same error.
        int error = m_nLastError.load();
        if (error == ERROR_CancelByDevice)
            return ERROR_CancelByDevice;
        if (GetTickCount() - start >= kNextPageWaitMs || error != ERROR_None) {
            scani_debug_msg("GetADFStatus: get next page TIMEOUT or m_nLastError = %d\n", error);
            scani_debug_msg("GetADFStatus, m_PageNum = %d, m_ReadPages = %d\n", static_cast<int>(m_PageNum.load()),
                            static_cast<int>(m_ReadPages.load()));
            // Only these four conditions reach the caller under their own code. The time-out and
            // the remaining errors are reported as no more documents.
            if (error == ERROR_PaperJam || error == ERROR_ADFCoverOpen || error == ERROR_MisPick ||
                error == ERROR_FlatbedCoverOpen)
                return error;
            return ScanDrv_STATUS_NO_DOCS;
        }
        scani_debug_msg("GetADFStatus, m_PageNum = %d, m_ReadPages = %d\n", static_cast<int>(m_PageNum.load()),
                        static_cast<int>(m_ReadPages.load()));
        int w = m_DataPoolToTwain.WaitForDateLen(kNextPagePoolWait);
        scani_debug_msg("GetADFStatus:WaitForDateLen(error=%d)<<<\n", w);
        if (w == ERROR_SCAN_END) {
            scani_debug_msg("%s::GetADFStatus:  scan finished.\n", m_className);
            return ScanDrv_STATUS_NO_DOCS;
        }
        // A page is ready when more pages have been counted than read: with m_PageNum 3 and
        // m_ReadPages 2 the wait ends at once.
        if (m_PageNum.load() > m_ReadPages.load())
            return ERROR_None;
        // This pause keeps the loop from spinning when WaitForDateLen returns early without a new
        // page.
        m_DataPoolToTwain.WaitForChange(kNextPagePauseMs);
    }
}

void CScannerBase::noteRawPageDone()
{
    // The pointer is loaded once, so it cannot become null between the test and the call.
    if (RawPageWatcher* watcher = m_rawPageWatcher.load())
        watcher->rawPageDone();
}

// noteRawPageStart takes an empty list for the start of a job. Entries left from the last job
// would keep startDecodeAhead from running and would shift the page indexes.
void CScannerBase::clearRawPageFacts()
{
    std::lock_guard<std::mutex> lock(m_rawPageFactsMutex);
    m_rawPageFacts.clear();
}

void CScannerBase::noteRawPageStart()
{
    bool first;
    {
        std::lock_guard<std::mutex> lock(m_rawPageFactsMutex);
        first = m_rawPageFacts.empty();
        // The values are copied when the page begins, because both can move on with later pages
        // before this one is processed.
        m_rawPageFacts.push_back(RawPageFacts{m_nPageCounter.load(), m_bMannalDuplexWaitSeen.load()});
    }
    // The lock is released by now, so startDecodeAhead runs without holding the mutex.
    if (first)
        startDecodeAhead();
    m_decodeAhead.pageBegins();
}

void CScannerBase::startDecodeAhead()
{
    // Only pages that go from the decoder straight to the output pool, in
    // the job's output size, are decoded ahead.
    JpegDecodeAhead::Shape shape;
    // Depth is in bytes: 24 bits give 3 and 8 bits give 1. One bit gives 0, and then no line that
    // holds bytes passes the length test below.
    const int depth = m_nBitsPerPixel / 8;
    // Line length must equal width times depth, so only rows without padding qualify: 2480 pixels
    // at depth 3 need exactly 7440 bytes. If a test fails, startJob gets the shape as it was
    // constructed.
    if (decodesPages() && fitsAsDecoded(0) && depth == expectedPageDepth(false) && m_outWidth > 0 &&
        m_outLenght > 0 && static_cast<INT64>(m_iLineBytesOut) == static_cast<INT64>(m_outWidth) * depth) {
        shape.width = m_outWidth;
        shape.height = m_outLenght;
        shape.depth = depth;
    }
    // One core stays for the data thread itself.
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown; that counts as one core and
    // gives no helpers. With 8 cores the limit is the smaller of kMaxHelpers and 7.
    const unsigned helpers = cores <= 1 ? 0 : std::min(JpegDecodeAhead::kMaxHelpers, cores - 1);
    m_decodeAhead.startJob(shape, helpers, &CScannerBase::decodeJpegPage, &CScannerBase::allocatePageMemory);
}

CScannerBase::RawPageFacts CScannerBase::factsOfRawPage(UINT32 index)
{
    std::lock_guard<std::mutex> lock(m_rawPageFactsMutex);
    if (index < m_rawPageFacts.size())
        return m_rawPageFacts[index];
    // For a page that was never noted the current values stand in, so any index gets an answer.
    return RawPageFacts{m_nPageCounter.load(), m_bMannalDuplexWaitSeen.load()};
}

// ---- device lock and feeder status ----------------------------------------------

int CScannerBase::cmdLockScanner()
{
    return ERROR_Unsupported;
}

// Answers from the stored state without asking the device. State 2, a lock whose connection was
// lost, also counts as locked.
int CScannerBase::cmdGetScannerStatus()
{
    return m_nLockState.load() != 0 ? 1 : 0;
}

// Runs the unlock with this thread's errors held back, so that a failing unlock does not become
// the job's first error while DataAdj may still find one in the pages.
int CScannerBase::unlockAfterJob()
{
    int held = ERROR_None;
    t_heldError = &held;
    const int result = cmdUnlockScanner();
    // The pointer refers to a local variable and has to be cleared before the method returns.
    t_heldError = nullptr;
    if (held == ERROR_None)
        return result;
    // Whichever of the two threads sees the other done records the code;
    // the exchange lets only one of them record it.
    m_nHeldError.store(held);
    if (!m_bDataAdjChecking.load())
        recordError(m_nHeldError.exchange(ERROR_None));
    return result;
}

void CScannerBase::endPageChecks()
{
    m_bDataAdjChecking.store(false);
    recordError(m_nHeldError.exchange(ERROR_None));
}

int CScannerBase::cmdUnlockScanner()
{
    scani_debug_msg("%s::Unlock scanner\n", m_className);
    // CTScanner_M sets the read time-out even when there is nothing to unlock.
    const bool isM = m_family == ScannerFamily::M;
    if (isM)
        SetReadTimeout(30);
    if (m_nLockState.load() == 0) {
        scani_debug_msg("%s::scanner has been unlocked\n", m_className);
        return ERROR_None;
    }
    // State 2 means that an earlier unlock found no connection, so the request is not sent again.
    if (m_nLockState.load() == 2) {
        scani_debug_msg("%s::scanner unlock fail with ERROR_NoConnet\n", m_className);
        return ERROR_NoConnet;
    }
    if (!isM)
        SetReadTimeout(30);
    // Errors other than ERROR_NoConnet leave the state as it is, and a later call can repeat the
    // request.
    int result = sendUnlockRequest();
    if (result == ERROR_None)
        m_nLockState.store(0);
    else if (result == ERROR_NoConnet)
        m_nLockState.store(2);
    return result;
}

int CScannerBase::Dev_GetADFStatus()
{
    return ERROR_Unsupported;
}

// In State_Open the device is asked; in State_Start the call blocks until a page is ready, the job
// ends or the wait runs out. In other states it returns ERROR_None at once.
int CScannerBase::GetADFStatus()
{
    int result = ERROR_None;
    int state = m_state.load();
    if (state == State_Open)
        result = Dev_GetADFStatus();
    else if (state == State_Start)
        result = waitNextPageStatus();
    m_nADFPaperStatus = 0;
    scani_debug_msg("GetADFStatus ret:%d\n", result);
    return result;
}

// ---- manual duplex -------------------------------------------------------------

void CScannerBase::manualDuplexWaitBegins()
{
    // Set before the early returns, so it is noted even without a callback. noteRawPageStart
    // copies it into the facts of each page.
    m_bMannalDuplexWaitSeen.store(true);
    if (m_iMannalDuplexADFWaitState.load() != 0)
        return;
    // The wait state runs from 0 (none) over 1 (begun) and 2 (caller told) to 3 (end reported).
    // Without a callback it stays at 1, and no end is reported later.
    m_iMannalDuplexADFWaitState.store(1);
    if (m_ScanCallBackFun == nullptr)
        return;
    Sleep(kManualDuplexNotifyPauseMs);
    scani_debug_msg("Scan parser: calling HandleStartMannalDuplexWait\n");
    // The callback runs on this thread. State 2 follows only after it has returned, so an end is
    // not reported before that.
    m_ScanCallBackFun(m_pCallbackContext, e_NotifyStartMannalDuplexWait, 0, nullptr);
    m_iMannalDuplexADFWaitState.store(2);
}

void CScannerBase::manualDuplexWaitEndedByDevice()
{
    if (m_ScanCallBackFun == nullptr || m_iMannalDuplexADFWaitState.load() != 2)
        return;
    // State 3 is set before the callback, so endManualDuplexWait does not report the same end
    // again.
    m_iMannalDuplexADFWaitState.store(3);
    scani_debug_msg("Scan parser: calling HandleEndMannalDuplexWait\n");
    m_ScanCallBackFun(m_pCallbackContext, e_NotifyEndMannalDuplexWait, 0, nullptr);
    // The A3 family keeps the state until its exchange ends, so that a later
    // wait start of the same job raises no second notification.
    if (m_family != ScannerFamily::A3)
        m_iMannalDuplexADFWaitState.store(0);
}

// Closes the wait in whatever state it is. Only state 2 still owes the caller an end notification;
// 1 and 3 are just reset to 0 for the next job.
void CScannerBase::endManualDuplexWait()
{
    if (m_iMannalDuplexADFWaitState.load() == 2 && m_ScanCallBackFun != nullptr) {
        scani_debug_msg("Scan parser: calling HandleEndMannalDuplexWait\n");
        m_ScanCallBackFun(m_pCallbackContext, e_NotifyEndMannalDuplexWait, 0, nullptr);
    }
    m_iMannalDuplexADFWaitState.store(0);
}

// ---- buffers -------------------------------------------------------------------

void CScannerBase::freeBuffers()
{
    // free accepts null, so repeated calls do no harm. The sizes are zeroed with the pointers, so
    // ensureImageBuffer allocates anew.
    free(m_pReadImageBuffer);
    m_pReadImageBuffer = nullptr;
    m_nReadImageBufferSize = 0;
    free(m_pImageBuffer);
    m_pImageBuffer = nullptr;
    m_nImageBufferSize = 0;
}

// Memory for a page buffer, released with free(). A large buffer is asked
// for in huge pages where the system allows it: its first use then costs
// one page fault per 2 MiB instead of one per 4 KiB.
BYTE* CScannerBase::allocatePageMemory(UINT64 size)
{
    constexpr size_t kHuge = 2u * 1024 * 1024;
    // Buffer sizes are kept in 32 bits, so nothing larger is allocated.
    if (size > 0xFFFFFFFFull)
        return nullptr;
    // A size of 0 asks for one byte, since malloc(0) may return null and would look like a
    // failure.
    if (size < kHuge)
        return static_cast<BYTE*>(malloc(size > 0 ? static_cast<size_t>(size) : 1));
    void* p = nullptr;
    // The size is rounded up to whole 2 MiB blocks: 3,000,000 bytes become 4,194,304.
    const size_t rounded = (static_cast<size_t>(size) + kHuge - 1) / kHuge * kHuge;
    if (posix_memalign(&p, kHuge, rounded) != 0)
        return nullptr;
    // The result is ignored because this is only a hint; the memory is usable without huge pages.
    madvise(p, rounded, MADV_HUGEPAGE);
    return static_cast<BYTE*>(p);
}

// Makes m_pImageBuffer hold at least size bytes, within the job's limit. A refused size leaves the
// present buffer alone, but growing discards its content, so callers must not expect old data.
// After a failed allocation the pointer is null and the size 0.
bool CScannerBase::ensureImageBuffer(UINT64 size)
{
    if (size > 0xFFFFFFFFull || size > m_pageBufferLimit) {
        scani_debug_msg("%s: page buffer of %llu bytes beyond the job's %llu refused\n", m_className,
                        static_cast<unsigned long long>(size), static_cast<unsigned long long>(m_pageBufferLimit));
        return false;
    }
    if (size == 0)
        size = 1;
    if (m_pImageBuffer != nullptr && m_nImageBufferSize >= size)
        return true;
    // The old buffer is released before the new one is requested, so the two never take up memory
    // together.
    if (m_pImageBuffer != nullptr) {
        free(m_pImageBuffer);
        m_pImageBuffer = nullptr;
        m_nImageBufferSize = 0;
        Sleep(100);
    }
    m_pImageBuffer = allocatePageMemory(size);
    if (m_pImageBuffer == nullptr) {
        scani_debug_msg("%s: page buffer of %llu bytes cannot be allocated\n", m_className,
                        static_cast<unsigned long long>(size));
        return false;
    }
    // The cast loses nothing, because sizes beyond 32 bits were refused above. The requested size
    // is stored, not the rounded one.
    m_nImageBufferSize = static_cast<UINT32>(size);
    return true;
}

// Returns a copy of the values as they stand; it does not follow later changes to the job.
CScannerBase::Geometry CScannerBase::geometry() const
{
    Geometry g;
    g.inWidth = m_inWidth;
    g.inLength = m_inLength;
    g.outWidth = m_outWidth;
    g.outLenght = m_outLenght;
    g.lineBytesIn = m_iLineBytesIn;
    g.lineBytesOut = m_iLineBytesOut;
    g.bitsPerPixel = m_nBitsPerPixel;
    g.imageScale = m_bImageScale;
    g.resMFP = m_nResMFP;
    g.widthMFP = m_iWidthMFP;
    g.lengthMFP = m_iLengthMFP;
    g.imageBufferSize = m_nImageBufferSize;
    return g;
}
