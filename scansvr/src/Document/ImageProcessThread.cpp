// Page processing thread: prepares one received file (background removal, black-and-white) and opens it into its document.
#include "Document/ImageProcessThread.h"

#include <QFile>

#include "Common/Config.h"
#include "Common/Globals.h"
#include "Common/Startup.h"
#include "Common/Utils.h"
#include "Common/WorkNames.h"
#include "Document/ImageProcess.h"
#include "Document/SaveNames.h"
#include "Records/Thumbnails.h"
#include "Image/PageImage.h"

namespace {

constexpr int kMaxWorkingThreads = 4;
constexpr int kTurnPollMs = 500;

}  // namespace

ImageProcessThread::ImageProcessThread(QObject* parent)
    : QThread(parent)
{
    qRegisterMetaType<ImageProcess*>("ImageProcess*");
}

void ImageProcessThread::SetInfo(ImageProcess* process, const QString& path, bool jpegBw, bool removeBackground)
{
    m_pImageProcess = process;
    m_strFilePath = path;
    m_strRootPath = g_strRootPath;
    m_strType = fileSuffix(path).toUpper();
    m_bJpegBw = jpegBw;
    m_bRemoveBackground = removeBackground;
    m_nPageCount = 0;
    g_bSaveImageCancle = false;
}

void ImageProcessThread::StartInTurn()
{
    QueueWorkerTurn(
        g_nImageProcessThreadNum, kMaxWorkingThreads,
        [this]() {
            m_bTurnTaken = true;
            start();
        },
        turnOrder());
}

void ImageProcessThread::run()
{
    // A thread started by itself waits for its turn here.
    const TurnOrder order = m_bTurnTaken ? turnOrder() : TurnOrder::AsAsked;
    if (!m_bTurnTaken)
        TakeWorkerTurn(g_nImageProcessThreadNum, kMaxWorkingThreads, kTurnPollMs);
    if (g_bSaveImageCancle) {
        ReleaseWorkerTurn(g_nImageProcessThreadNum, order);
        return;
    }
    const bool ok = ProcessScanFile();
    emit Finished_sig(m_pImageProcess, m_strFilePath, ok, m_nPageCount);
    ReleaseWorkerTurn(g_nImageProcessThreadNum, order);
    // The last page of a batch is done: the memory kept for decoding pages goes.
    if (g_nImageProcessThreadNum.load() == 0 && WaitingWorkers(g_nImageProcessThreadNum) == 0)
        releaseKeptPageMemory();
}

bool ImageProcessThread::ProcessScanFile()
{
    if (m_pImageProcess == nullptr)
        return false;
    m_pImageProcess->setQuiet(m_bRetry);
    if (!m_file.open(m_strRootPath, m_strFilePath))
        return fileGone();
    // Whether the document holds the received file's pages as the file now has them.
    bool opened = false;
    if (m_bRemoveBackground) {
        opened = DoRemoveBackground();
        if (!opened && m_pImageProcess->failureHasBox())
            return false;
    }
    // A file the tool did not turn black and white (a PDF) is as the removal's opening found it.
    if (m_bJpegBw && !m_file.lost() && blackAndWhite())
        opened = false;
    if (m_file.lost())
        return fileGone();
    if (opened) {
        m_nPageCount = m_pImageProcess->GetPageNumber();
    } else {
        m_pImageProcess->ClearFile();
        m_nPageCount = m_pImageProcess->OpenExistFile(m_file, m_strType, false);
    }
    if (m_nPageCount > 0) {
        const tagTImageInfo& first = m_pImageProcess->m_listImages.first();
        const QSize box = thumbnailBox(first.nWidth, first.nHeight);
        if (m_bPreparePage) {
            // The GUI thread then only puts the pictures up instead of reading the page image back.
            const auto prepared = std::make_shared<const PreparedPage>(preparePage(first.strImagePath, box));
            m_pImageProcess->m_preparedFirstPage = prepared;
            m_pImageProcess->m_firstThumbnail = thumbnails::encode(prepared->thumbnail);
        } else {
            // The browser keeps the thumbnail with the file's record, apart from the page images.
            m_pImageProcess->m_firstThumbnail =
                thumbnails::encode(loadScaledPageImage(first.strImagePath, box));
        }
    }
    return m_nPageCount > 0;
}

bool ImageProcessThread::fileGone()
{
    OutputString(QStringLiteral("%1 is not the received file any more").arg(m_strFilePath), 3);
    m_pImageProcess->markFileGone(m_strFilePath);
    return false;
}

bool ImageProcessThread::blackAndWhite()
{
    EnsureWorkPath();
    const QString stem = reserveWorkStem(g_strWorkPath, workStem(QStringLiteral("bw")));
    const QString copy = g_strWorkPath + "/" + stem + "." + fileSuffix(m_strFilePath);
    const bool turned = m_file.copyTo(copy) && ExecuteJPEG2BW(copy);
    if (turned)
        m_file.replaceWith(copy);
    QFile::remove(copy);
    releaseWorkStem(g_strWorkPath, stem);
    return turned;
}

bool ImageProcessThread::DoRemoveBackground()
{
    ImageProcess* document = m_pImageProcess;
    document->ClearFile();
    const int n = document->OpenExistFile(m_file, m_strType, true);
    if (n < 1 || document->wasCancelled())
        return false;
    // A document that lacks pages of its file is never written over it: the file keeps them (a later opening may
    // draw them), and this opening stands, its pages as they are.
    if (!document->pagesLeftOut().isEmpty())
        return true;
    // A page that fails (a blank one) ends the removal; the file then keeps every page as it is.
    for (int i = 0; i < n; ++i) {
        if (!document->RemoveCurrBK(i))
            return !document->IsFileChange();
    }
    // No page changed (black-and-white pages): nothing is written back, and the opening stands.
    if (!document->IsFileChange())
        return true;
    // The cleaned pages are written in the working folder; that file then replaces the received one beside it.
    EnsureWorkPath();
    const QString stem = reserveWorkStem(g_strWorkPath, workStem(QStringLiteral("clean")));
    const QString backup = savedName(g_strWorkPath + "/" + stem, m_strType);
    if (document->saveFile(backup, m_strType))
        m_file.replaceWith(backup);
    QFile::remove(backup);
    releaseWorkStem(g_strWorkPath, stem);
    return false;
}
