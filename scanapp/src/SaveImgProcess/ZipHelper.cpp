// Zip archive writer of the package documents (OFD, XPS): the shared zip writer with this program's log texts.
#include "SaveImgProcess/ZipHelper.h"

#include <minizip/zip.h>

#include "Util/Logger.h"
#include "imaging/ZipArchive.h"

using kovrel::imaging::ZipArchive;

namespace {

// The log text of a failed step of adding a file, and whether it names the source file (else the entry).
struct StepText {
    // Must contain exactly one %s, which receives the name chosen by source.
    const char* format;
    bool source;
};

StepText fileStepText(ZipArchive::Step step)
{
    static const StepText texts[] = {
        {"error in opening %s in zipfile\n", false},     // OpenEntry
        {"error in opening %s for reading\n", true},     // OpenSource
        {"error in writing %s in the zipfile\n", false},  // Write
        {"error in reading %s\n", true},                  // Read
        {"error in closing %s in the zipfile\n", false},  // CloseEntry
    };
    // The step's number is the index, so the rows must stay in the order of the enum and a new
    // step needs its own row.
    return texts[static_cast<int>(step)];
}

}  // namespace

// Defined here rather than in the header, where ZipArchive is an incomplete type that unique_ptr
// could not delete.
ZipHelper::ZipHelper() = default;

ZipHelper::ZipHelper(QString path)
{
    open(path);
}

ZipHelper::~ZipHelper()
{
    close();
}

int ZipHelper::close()
{
    m_valid = false;
    // Reached also by the destructor after an explicit close, so a second close touches no archive
    // and merely returns the error code.
    if (m_zip == nullptr)
        return ZIP_PARAMERROR;
    const int err = m_zip->close();
    // Dropped even when closing failed, so a finished archive is neither closed again nor written
    // to.
    m_zip.reset();
    if (err != ZIP_OK)
        KLOG_INFO("error in closing \n");
    return err;
}

bool ZipHelper::setFile(QString path)
{
    m_valid = false;
    return open(path);
}

// Opens a new archive; an archive still open from before is finished first.
bool ZipHelper::open(const QString& path)
{
    if (m_zip != nullptr)
        close();
    const QByteArray name = path.toUtf8();
    m_zip.reset(new ZipArchive());
    m_valid = m_zip->create(name.toStdString());
    if (!m_valid) {
        // Without an object, later adds return ZIP_PARAMERROR through their null check instead of
        // writing to an archive that was never opened.
        m_zip.reset();
        KLOG_INFO("error opening %s\n", name.constData());
    }
    return m_valid;
}

int ZipHelper::addFileToZip(char* buf, int bufSize, QString srcPath, QString entryName)
{
    const QByteArray entry = entryName.toUtf8();
    // Both byte arrays are named locals so that the pointers passed to the log stay valid during
    // the call.
    const QByteArray source = srcPath.toUtf8();
    if (m_zip == nullptr) {
        KLOG_INFO("error in opening %s in zipfile\n", entry.constData());
        return ZIP_PARAMERROR;
    }
    // A zero or negative bufSize is passed as 0, because a negative int cast to size_t would claim
    // an enormous buffer.
    return m_zip->addFile(entry.toStdString(), source.toStdString(), buf, bufSize > 0 ? static_cast<size_t>(bufSize) : 0,
                          [&](ZipArchive::Step step) {
                              const StepText text = fileStepText(step);
                              KLOG_INFO(text.format, (text.source ? source : entry).constData());
                          });
}

int ZipHelper::addDataToZip(void* data, int size, QString entryName)
{
    const QByteArray entry = entryName.toUtf8();
    if (m_zip == nullptr) {
        KLOG_INFO("error in opening %s in the zipfile", entry.constData());
        return ZIP_PARAMERROR;
    }
    // The callback names the entry in its messages, as there is no source file; steps other than
    // OpenEntry and Write are logged as closing.
    return m_zip->addData(entry.toStdString(), data, size > 0 ? static_cast<unsigned>(size) : 0,
                          [&](ZipArchive::Step step) {
                              if (step == ZipArchive::Step::OpenEntry)
                                  KLOG_INFO("error in opening %s in the zipfile", entry.constData());
                              else if (step == ZipArchive::Step::Write)
                                  KLOG_INFO("error in writing %s in the zipfile", entry.constData());
                              else
                                  KLOG_INFO("error in closing %s in the zipfile", entry.constData());
                          });
}
