// "Config.dat" with the FTP settings and folders, the debug switch file and the debug log.
#include "Common/Config.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSettings>

#include "Common/FileNames.h"
#include "Common/Globals.h"
#include "Common/LogFiles.h"

namespace {

const char* const kConfigFile = "/Config.dat";
const char* const kSwitchFile = "/kovrelscanserver.conf";
const char* const kSwitchGroup = "KovrelScanServer";
const char* const kSwitchKey = "OpenDebug";
const char* const kVersionKey = "Version";

QString switchFilePath()
{
    return g_strDataPath + kSwitchFile;
}

// The value of OpenDebug in the group KovrelScanServer, read straight from the
// INI text on every call so that a change takes effect with the next record.
QString readSwitchValue()
{
    // A missing or unreadable switch file gives a null text, which DebugLogEnabled takes as off.
    QFile file(switchFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    bool inGroup = false;
    while (!file.atEnd()) {
        // Trimming drops the line end, so a header ending in CR LF still equals
        // "[KovrelScanServer]" below.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith('[')) {
            // Any other header ends the group, so an OpenDebug under a different group is not
            // taken.
            inGroup = line == QStringLiteral("[%1]").arg(kSwitchGroup);
            continue;
        }
        // Splits at the first '=' only: OpenDebug = "true" gives the key OpenDebug and, once its
        // quotes are removed, the value true. The first matching line wins.
        const int eq = line.indexOf('=');
        if (!inGroup || eq < 0 || line.left(eq).trimmed() != QLatin1String(kSwitchKey))
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return QString();
}

}  // namespace

// The order of the fields is the file format: DecodeConfig reads them back by position, so both
// must change together, along with g_nConfigVer. The version has to be streamed as 32 bits, the
// width read there.
QByteArray EncodeConfig()
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    // The empty fields are written as empty texts (count 0), never as null texts.
    auto text = [](const QString& s) { return s.isNull() ? QStringLiteral("") : s; };
    out << g_nConfigVer << text(g_strUserName) << text(g_strPassword) << text(g_strPort) << text(g_strSavePath)
        << text(g_strLastPath) << text(g_strRootPath);
    return data;
}

bool DecodeConfig(const QByteArray& data)
{
    QDataStream in(data);
    qint32 version = 0;
    in >> version;
    // An empty file fails here on the stream status. On false, main sets the defaults and saves
    // them, so a file of another version is overwritten at startup.
    if (in.status() != QDataStream::Ok || version != g_nConfigVer)
        return false;
    QString fields[6];
    for (QString& field : fields) {
        in >> field;
        if (field.isNull())
            field = QStringLiteral("");
    }
    g_strUserName = fields[0];
    g_strPassword = fields[1];
    g_strPort = fields[2];
    g_strSavePath = fields[3];
    g_strLastPath = fields[4];
    g_strRootPath = fields[5];
    return true;
}

bool LoadConfig()
{
    QFile file(g_strDataPath + kConfigFile);
    if (!file.open(QIODevice::ReadOnly)) {
        OutputString(QStringLiteral("LoadConfig: open file false"), 3);
        return false;
    }
    const QByteArray data = file.readAll();
    file.close();
    return DecodeConfig(data);
}

void SaveConfig()
{
    QSaveFile file(g_strDataPath + kConfigFile);
    if (!file.open(QIODevice::WriteOnly)) {
        OutputString(QStringLiteral("SaveConfig: open file false"), 3);
        return;
    }
    // Set before the first write, so the password never lies in a file with wider permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray data = EncodeConfig();
    // A short write skips the commit, and the previous file stays in place. Callers get no result;
    // the failure goes only to the debug log.
    if (file.write(data) != data.size() || !file.commit()) {
        file.cancelWriting();
        OutputString(QStringLiteral("SaveConfig: open file false"), 3);
    }
}

bool CreateLogFlagFile()
{
    const QString path = switchFilePath();
    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            OutputString(QStringLiteral("create KovrelScanServer.conf file: open file false"), 3);
            return false;
        }
    }
    // QSettings loads what the file already holds, so other keys in it survive the two set here.
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    settings.setValue(QStringLiteral("%1/%2").arg(kSwitchGroup, kSwitchKey), QStringLiteral("true"));
    settings.setValue(QStringLiteral("%1/%2").arg(kSwitchGroup, kVersionKey), QLatin1String(KOVREL_SCANSVR_VERSION));
    // Writes the file now, so that the status covers the write and the next OutputString finds the
    // switch on.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool DebugLogEnabled()
{
    return readSwitchValue().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

void OutputString(const QString& text, int level)
{
    // Level 0 is tested first and costs no file read; all other levels are treated alike.
    if (level == 0 || !DebugLogEnabled())
        return;
    // Taken before the time is read, so records from several threads stand in the log in the order
    // of their stamps.
    QMutexLocker lock(&logfile_mutex);
    const QString stamp = QStringLiteral("(%1)").arg(QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss"));
    // A person reads the log: names in it as the browser shows them. A record the log has no room for is dropped.
    appendToLog(g_strDataPath + g_strLogFileName,
                QStringLiteral("Debug: %1\t%2\r\n").arg(stamp, readableName(text)).toUtf8());
}

void OutputString_Hex(const QByteArray& data)
{
    QString text;
    // The cast keeps bytes from 0x80 up from turning negative where char is signed: 0x0A 0xFF
    // gives "0a ff ".
    for (const char byte : data)
        text += QStringLiteral("%1 ").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0'));
    OutputString(text, 3);
}
