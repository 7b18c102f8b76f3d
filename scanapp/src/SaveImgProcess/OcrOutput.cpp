// OCR output of the save job: recognised text and searchable PDF through the OCR engine program.
#include <signal.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>
#include <QTextStream>

#include "SaveImgProcess/SaveImgProcess.h"
#include "SaveImgProcess/SaveJobCommon.h"
#include "SaveImgProcess/StagedFile.h"
#include "Util/AppPaths.h"
#include "Util/FileHelper.h"
#include "Util/ImageFiles.h"
#include "common/FixedPath.h"
#include "common/ProgramRunner.h"
#include "common/ProgramRunnerQt.h"

namespace kovrel {

namespace {

// Library folder of the engine's own libraries; replaces LD_LIBRARY_PATH for the engine.
constexpr char kEngineLibraryPath[] = "/opt/kovrel/com.kovrel.kovrel/opt/lib/";
// How often a running engine looks at a cancel.
constexpr int kCancelPollMs = 20;

// The engine's input image beside the page file: only the file name's
// ".bmp" suffix becomes "_tmp.bmp" (any other name gets "_tmp.bmp" added),
// so the input is never the page file itself.
QString ocrInputPath(const QString& pageFile)
{
    const QLatin1String bmp(".bmp");
    const QString stem = pageFile.endsWith(bmp) ? pageFile.left(pageFile.size() - bmp.size()) : pageFile;
    return stem + QStringLiteral("_tmp.bmp");
}

// The engine's input of a page, recorded in inputs when the job made it:
// for the searchable PDF a plain copy of the page (a stale input is
// replaced), for text a grey copy, or the page file itself when the grey
// conversion fails.
QString makeOcrInput(const QString& pageFile, bool pdf, QStringList& inputs)
{
    const QString input = ocrInputPath(pageFile);
    if (pdf) {
        inputs.append(input);
        RemoveFile(input, false);
        QFile::copy(pageFile, input);
        return input;
    }
    if (ColorBmpToGray(pageFile, input)) {
        inputs.append(input);
        return input;
    }
    return pageFile;
}

}  // namespace

QString SaveImgProcess::getLang(int lang)
{
    switch (lang) {
    case 0:
        return QStringLiteral("chi_sim");
    case 1:
        return QStringLiteral("eng");
    default:
        return QStringLiteral("chi_sim+eng");
    }
}

int SaveImgProcess::saveAsText()
{
    return m_info.merge ? ocrMerged(false) : ocrPerPage(false);
}

int SaveImgProcess::saveAsOcrPdf()
{
    return m_info.merge ? ocrMerged(true) : ocrPerPage(true);
}

void SaveImgProcess::onOcrFinished(int exitCode)
{
    SAVE_LOG("%s", QStringLiteral("QProcess exitCode = %1").arg(exitCode).toUtf8().constData());
    if (exitCode != 0)
        m_ocrResult.store(WriteFailed);
}

bool SaveImgProcess::runOcrEngine(const QString& input, const QString& outputBase, const QString& lang, bool pdf)
{
    const QStringList arguments{input,
                                outputBase,
                                QStringLiteral("-l"),
                                lang,
                                QStringLiteral("--tessdata-dir"),
                                g_OcrDataPath,
                                QStringLiteral("-c"),
                                pdf ? QStringLiteral("tessedit_create_pdf=true")
                                    : QStringLiteral("tessedit_create_txt=true")};
    // A cancel that came first starts no run; a later one kills this run.
    if (cancelled())
        return false;
    CommandSpec engine;
    engine.argv = programArgv(g_OcrProcPath, arguments);
    engine.timeoutMs = kNoTimeLimit;
    engine.pollMs = kCancelPollMs;
    engine.keepGoing = [this]() { return !cancelled(); };
    engine.environment = {"LD_LIBRARY_PATH=" + fixedPath(kEngineLibraryPath), kOneThreadEnvironment};
    // What the engine writes on its channels is read and dropped.
    const CommandResult run = runBounded(engine);
    switch (run.end) {
    case CommandResult::End::NotStarted:
        SAVE_LOG("ocr engine not started: %s", g_OcrProcPath.toUtf8().constData());
        m_ocrResult.store(OcrNotStarted);
        return false;
    case CommandResult::End::Exited:
        onOcrFinished(run.exitCode);
        break;
    case CommandResult::End::Crashed:
    case CommandResult::End::TimedOut:
    case CommandResult::End::Stopped:
        // An engine that crashed or was killed has failed, whatever its exit code.
        onOcrFinished(run.end == CommandResult::End::Crashed ? run.exitCode : SIGKILL);
        m_ocrResult.store(WriteFailed);
        break;
    }
    return true;
}

int SaveImgProcess::ocrPerPage(bool pdf)
{
    const QString lang = getLang(m_info.ocrLang);
    const QString suffix = pdf ? QStringLiteral(".pdf") : QStringLiteral(".txt");
    m_ocrResult.store(Done);
    QStringList inputs;  // input images made by the job, removed again
    ScopeExit end([&inputs]() { RemoveFileList(inputs); });
    for (int i = 0; i < m_info.images.size() && !cancelled() && m_ocrResult.load() == Done; ++i) {
        const QString input = makeOcrInput(m_info.images.at(i).filePath, pdf, inputs);
        // The engine writes beside the page's output (it adds the suffix to the base it is given);
        // only a finished run replaces the output.
        StagedFile output(pageBase(i), suffix);
        if (!output.isValid())
            m_ocrResult.store(WriteFailed);
        else if (runOcrEngine(input, output.base(), lang, pdf) && m_ocrResult.load() == Done && !output.commit())
            m_ocrResult.store(WriteFailed);
        if (pdf) {
            RemoveFileList(inputs);
            inputs.clear();
        }
        SAVE_LOG("%s", pdf ? "saveAsOcrPdf end." : "saveastext end.");
        emit currSavePage_sig(i + 1);
    }
    return m_ocrResult.load();
}

int SaveImgProcess::ocrMerged(bool pdf)
{
    m_ocrResult.store(Done);
    QStringList inputs;
    ScopeExit removeInputs([&inputs]() { RemoveFileList(inputs); });
    QString text;
    const int count = m_info.images.size();
    for (int i = 0; i < count; ++i) {
        if (cancelled())
            return m_ocrResult.load();
        text += makeOcrInput(m_info.images.at(i).filePath, pdf, inputs);
        if (i + 1 < count)
            text += QLatin1Char('\n');
    }
    if (cancelled())
        return m_ocrResult.load();
    const char* const listFailed = pdf ? "saveAsOcrPdf: list file false" : "SaveText: list file false";
    if (text.isEmpty()) {
        SAVE_LOG("%s", listFailed);
        return WriteFailed;
    }

    // The job's own list file: a unique name, so that no two saves share one.
    QTemporaryFile list(g_DataPath + QStringLiteral("/list-XXXXXX.txt"));
    if (!list.open()) {
        SAVE_LOG("SaveText: open file false");
        return WriteFailed;
    }
    {
        QTextStream stream(&list);
        stream.setCodec("UTF-8");
        stream << text << '\n';
    }
    SAVE_LOG("strText = %s", text.toUtf8().constData());
    list.close();
    const QFileInfo written(list.fileName());
    if (!written.exists() || written.size() == 0) {
        SAVE_LOG("%s", listFailed);
        return WriteFailed;
    }

    StagedFile output(mergedBase(), pdf ? QStringLiteral(".pdf") : QStringLiteral(".txt"));
    if (!output.isValid())
        return WriteFailed;
    const bool ran = runOcrEngine(list.fileName(), output.base(), getLang(m_info.ocrLang), pdf);
    list.remove();
    RemoveFileList(inputs);
    inputs.clear();
    if (ran && m_ocrResult.load() == Done && !output.commit())
        m_ocrResult.store(WriteFailed);
    SAVE_LOG("%s", pdf ? "saveAsOcrPdf end." : "savealltotext end.");
    return m_ocrResult.load();
}

}  // namespace kovrel
