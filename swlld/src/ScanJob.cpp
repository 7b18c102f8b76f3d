// The scan job skeleton that both dialects run: the start of a job, the body
// of the scan thread and the device exchange loop; the dialects supply the
// steps that speak to their devices (ScanJob hooks in CScannerBase.h).
#include "CScannerBase.h"
#include "scani_debug.h"

// Starts the job in state 0 with parameters set: the dialect prepares the
// device and the buffers, then the scan thread runs Scan().
int CScannerBase::StartScan()
{
    const int state = m_state.load();
    scani_debug_msg("%s::StartScan, m_state: %d\n", m_className, state);
    if (state == State_Start)
        return ERROR_None;
    if (state != State_Open)
        return refuseStart(state);
    if (!m_bJobParams)
        return refuseStartWithoutParameters();
    // A job's code tells how the job went: failures of commands before it
    // (a feeder query, a lock retry) are not carried into it.
    m_nLastError.store(ERROR_None);
    const int prepared = prepareJob();
    if (prepared != ERROR_None)
        return prepared;
    return startScanThread();
}

int CScannerBase::refuseStart(int)
{
    m_nLastError.store(ERROR_ParameterInvalid);
    return ERROR_ParameterInvalid;
}

// The body of the scan thread: the device lock, the job's settings, both
// pools' job around the device exchange, the data thread, the unlock.
int CScannerBase::Scan()
{
    // The cancel flag is left as StartScan cleared it: a cancel that came
    // between the start and this point must not be lost.
    m_bScanning.store(false);
    startJobCounters();
    if (cmdGetScannerStatus() == 0) {
        const int lock = cmdLockScanner();
        if (lock != ERROR_None)
            return lockFailedAtJobStart(lock);
    }
    const JobSetup setup = setUpJob();
    if (setup.ended)
        return setup.result;
    m_DataPoolToTwain.StartJob();
    m_DataPoolFormMFP.StartJob();
    const int result = runExchange(setup);
    m_DataPoolFormMFP.EndJob();
    // Without the data thread the output pool's job would never end.
    if (dataThreadAfterExchange(setup, result))
        startDataAdjThread();
    const int unlocked = unlockAfterExchange();
    scani_debug_msg("%s::Scan: cmdUnlockScanner return %d, m_state = %d, m_nLastError = %d\n", m_className, unlocked,
                    m_state.load(), m_nLastError.load());
    return result;
}

int CScannerBase::lockFailedAtJobStart(int lock)
{
    m_nLastError.store(lock);
    m_state.store(State_Stop);
    scani_debug_msg("%s::Scan: mvLockScanner error: %d\n", m_className, lock);
    return lock;
}

CScannerBase::JobSetup CScannerBase::setUpJob()
{
    return JobSetup{false, ERROR_None, ERROR_None};
}

int CScannerBase::runExchange(const JobSetup&)
{
    return cmdStartScan();
}

bool CScannerBase::dataThreadAfterExchange(const JobSetup&, int result) const
{
    return result == ERROR_None;
}

int CScannerBase::unlockAfterExchange()
{
    return unlockAfterJob();
}

// The device exchange of one job: the dialect starts the job on the
// device and opens its image stream; every pass looks for a cancel and
// takes one event of the stream, until the job ends.
int CScannerBase::cmdStartScan()
{
    m_bCancelSent.store(false);
    m_bCancelAccepted.store(false);
    const int start = startDeviceJob();
    if (start != ERROR_None)
        return start;
    ScanExchange x;
    if (!openImageStream(x))
        return x.result;
    while (x.running) {
        checkCancel(cancelLogLine());
        readStreamEvent(x);
    }
    closeImageStream(x);
    return x.result;
}

int CScannerBase::startDeviceJob()
{
    return ERROR_Unsupported;
}

void CScannerBase::readStreamEvent(ScanExchange& x)
{
    x.running = false;
}

void CScannerBase::endRawPage(ScanExchange& x, bool whole)
{
    m_DataPoolFormMFP.EndData();
    if (x.pageOpen && whole)
        rawPageClosed();
    x.pageOpen = false;
}

void CScannerBase::endOfJob(ScanExchange& x)
{
    x.running = false;
    endManualDuplexWait();
    m_bScanning.store(false);
}

void CScannerBase::logInvalidResponse(UINT32 response)
{
    scani_debug_msg("ScanDevice::Scan: Invalid response: , response = %u\n", response);
}
