// Output documents written beside their final name and moved over it only when complete.
#include "SaveImgProcess/StagedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "SaveImgProcess/SaveJobCommon.h"

namespace kovrel {

namespace {

constexpr int kNameAttempts = 100;

QString randomText(int length)
{
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString text;
    for (int i = 0; i < length; ++i)
        text += QLatin1Char(chars[QRandomGenerator::global()->bounded(int(sizeof chars - 1))]);
    return text;
}

}  // namespace

StagedFile::StagedFile(const QString& finalBase, const QString& suffix)
    : m_final(finalBase + suffix), m_suffix(suffix)
{
    const QFileInfo output(m_final);
    const QString stem = output.path() + QStringLiteral("/.") + QFileInfo(finalBase).fileName() + QLatin1Char('-');
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QString candidate = stem + randomText(6) + suffix;
        // Created new, never through a name that exists; the mode follows the umask like any output.
        const int fd = open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            m_path = candidate;
            return;
        }
        if (errno != EEXIST) {
            SAVE_LOG("cannot create %s: %s", candidate.toUtf8().constData(), std::strerror(errno));
            return;
        }
    }
    SAVE_LOG("no free temporary name beside %s", m_final.toUtf8().constData());
}

StagedFile::~StagedFile()
{
    discard();
}

QString StagedFile::base() const
{
    return m_path.left(m_path.size() - m_suffix.size());
}

bool StagedFile::commit()
{
    if (m_path.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(m_path);
    // A disk that filled after the writer's last write shows here, before the old output goes.
    int error = 0;
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0)
        error = errno;
    if (fd >= 0)
        close(fd);
    if (error == 0 && std::rename(path.constData(), QFile::encodeName(m_final).constData()) != 0)
        error = errno;
    if (error != 0) {
        SAVE_LOG("cannot complete %s: %s", m_final.toUtf8().constData(), std::strerror(error));
        discard();
        return false;
    }
    m_path.clear();
    return true;
}

void StagedFile::discard()
{
    if (!m_path.isEmpty())
        QFile::remove(m_path);
    m_path.clear();
}

}  // namespace kovrel
