// Names of the receiver's working files: suffix changes on the file name only, time stamps, unique name families.
#include "Common/WorkNames.h"

#include <QDateTime>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace {

// Index of the dot that starts the file name's last extension, or -1.
int suffixDot(const QString& path)
{
    const int slash = path.lastIndexOf('/');
    const int dot = path.lastIndexOf('.');
    return dot > slash + 1 ? dot : -1;
}

QMutex g_reservedMutex;
QSet<QString> g_reserved;

bool stemTakenInFolder(const QStringList& entries, const QString& stem)
{
    for (const QString& entry : entries) {
        if (entry == stem)
            return true;
        if (entry.size() > stem.size() && entry.startsWith(stem)) {
            const QChar next = entry.at(stem.size());
            if (next == '.' || next == '_')
                return true;
        }
    }
    return false;
}

}  // namespace

QString fileSuffix(const QString& path)
{
    const int dot = suffixDot(path);
    return dot < 0 ? QString() : path.mid(dot + 1);
}

QString fileStem(const QString& path)
{
    const int slash = path.lastIndexOf('/');
    const int dot = suffixDot(path);
    return dot < 0 ? path.mid(slash + 1) : path.mid(slash + 1, dot - slash - 1);
}

QString replaceSuffix(const QString& path, const QString& suffix)
{
    const int dot = suffixDot(path);
    return (dot < 0 ? path : path.left(dot)) + "." + suffix;
}

QString insertBeforeSuffix(const QString& path, const QString& text)
{
    const int dot = suffixDot(path);
    if (dot < 0)
        return path + text;
    return path.left(dot) + text + path.mid(dot);
}

QString removeFinalExtension(const QString& path, const QString& ext)
{
    if (path.endsWith(ext) && path.size() > ext.size() && path.at(path.size() - ext.size() - 1) != '/')
        return path.left(path.size() - ext.size());
    return path;
}

QString timeStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("_yyyyMMddhhmmss"));
}

QString workStem(const QString& kind)
{
    return kind + timeStamp();
}

QString reserveWorkStem(const QString& folder, const QString& stem)
{
    QMutexLocker lock(&g_reservedMutex);
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QString candidate = stem;
    for (int n = 2; g_reserved.contains(folder + "/" + candidate) || stemTakenInFolder(entries, candidate); ++n)
        candidate = stem + "-" + QString::number(n);
    g_reserved.insert(folder + "/" + candidate);
    return candidate;
}

void releaseWorkStem(const QString& folder, const QString& stem)
{
    QMutexLocker lock(&g_reservedMutex);
    g_reserved.remove(folder + "/" + stem);
}
