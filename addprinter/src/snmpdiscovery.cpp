// The SNMP search: running the CUPS SNMP backend and parsing its device lines.
#include "snmpdiscovery.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <chrono>

#include "Util/FixedPath.h"
#include "discovery_clock.h"
#include "discovery_log.h"
#include "interface.h"

namespace {

constexpr int kBackendLimitMs = 30000;
constexpr int kPollMs = 100;
constexpr std::chrono::milliseconds kPause(500);

// Text decoded as UTF-8 up to its first NUL byte.
QString textUpToNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

// The device id's items: "key:value" pieces between ";", both trimmed.
QMap<QString, QString> deviceIdItems(const QString& id)
{
    QMap<QString, QString> items;
    for (const QString& part : id.split(QLatin1Char(';'))) {
        const QStringList pieces = part.split(QLatin1Char(':'));
        if (pieces.size() == 2)
            items.insert(pieces[0].trimmed(), pieces[1].trimmed());
    }
    return items;
}

QString identifierOf(const QMap<QString, QString>& items)
{
    const QString mfg = items.value(QStringLiteral("MFG"));
    const QString mdl = items.value(QStringLiteral("MDL"));
    if (!mfg.isEmpty() && !mdl.isEmpty())
        return QStringLiteral("%1 %2").arg(mfg, mdl);
    const QString des = items.value(QStringLiteral("DES"));
    const QString manufacturer = items.value(QStringLiteral("MANUFACTURER"));
    if (!des.isEmpty() && !manufacturer.isEmpty()) {
        QStringList kept;
        const QStringList words =
            QStringLiteral("%1 %2").arg(manufacturer, des).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString& word : words) {
            if (!kept.contains(word))
                kept.append(word);
        }
        return kept.join(QLatin1Char(' '));
    }
    const QString model = items.value(QStringLiteral("MODEL"));
    if (!model.isEmpty() && manufacturer.compare(QLatin1String("kovrel"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("%1 %2").arg(manufacturer, model);
    return QString();
}

}  // namespace

SNMPDiscovery::SNMPDiscovery() : QThread(nullptr) {}

SNMPDiscovery::~SNMPDiscovery()
{
    isRunning.store(false);
    wait();
    m_end.joined();
}

void SNMPDiscovery::startThread()
{
    isRunning.store(true);
    if (!QThread::isRunning())
        start(QThread::InheritPriority);
}

void SNMPDiscovery::stopThread()
{
    DLOG << "SNMPDiscovery::stopThread";
    isRunning.store(false);
    wait();
    m_end.joined();
}

void SNMPDiscovery::run()
{
    scope_guard end([this]() { m_end.mark(); });
    if (!isRunning.load())
        return;
    do {
        executeSearch();
        discovery_sleep(kPause);
    } while (isRunning.load());
}

void SNMPDiscovery::executeSearch()
{
    QString output;
    QString error;
    const int result =
        snmpCmd(QString::fromStdString(fixedPath(kCupsSnmpBackend)), output, error, kBackendLimitMs);
    if (result == 0) {
        lastResult.clear();
        if (output.isEmpty()) {
            DLOG << "SNMPDiscovery isEmpty---------------------------------";
        } else {
            DLOG << "snmp reply:" << output;
            lastResult = parsePrinterInfo(output);
            emit completionSignal(lastResult);
            for (const SNMPInfo& info : lastResult) {
                DLOG << "ipAddress:" << info.ipAddress;
                DLOG << "identifier:" << info.identifier;
                DLOG << "keyValueMap:" << info.keyValueMap;
                DLOG << "SNMPDiscovery---------------------------------";
            }
        }
    }
    isRunning.store(false);
}

int SNMPDiscovery::snmpCmd(const QString& command, QString& output, QString& error, int timeoutMs)
{
    QStringList arguments = QProcess::splitCommand(command);
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    QProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);
    const int startMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(discovery_clock().real(std::chrono::milliseconds(timeoutMs)))
            .count());
    if (!process.waitForStarted(startMs)) {
        error = QStringLiteral("Failed to start process");
        return -1;
    }
    const int pollMs = static_cast<int>(std::max<long>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(discovery_clock().real(std::chrono::milliseconds(kPollMs)))
               .count()));
    auto stopped = [&process, &error]() {
        process.kill();
        process.waitForFinished(-1);
        error = QStringLiteral("Process stopped manually");
        qWarning().noquote() << error;
        return -3;
    };
    int elapsed = 0;
    for (;;) {
        if (!isRunning.load())
            return stopped();
        if (process.waitForFinished(pollMs) || process.state() == QProcess::NotRunning) {
            if (!isRunning.load())
                return stopped();
            output = textUpToNul(process.readAllStandardOutput());
            if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
                error = QStringLiteral("Error: %1").arg(textUpToNul(process.readAllStandardError()));
                DLOG << error;
                return -1;
            }
            return 0;
        }
        elapsed += kPollMs;
        if (elapsed >= timeoutMs) {
            process.kill();
            process.waitForFinished(-1);
            error = QStringLiteral("Process timeout");
            DLOG << error;
            return -2;
        }
    }
}

QList<SNMPInfo> SNMPDiscovery::parsePrinterInfo(const QString& output)
{
    static const QRegularExpression address(QStringLiteral("socket://(\\d+\\.\\d+\\.\\d+\\.\\d+)"));
    static const QRegularExpression quoted(QStringLiteral("\"(.*?)\""));
    QList<SNMPInfo> result;
    SNMPInfo record;
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("network socket:"))) {
            const QRegularExpressionMatch m = address.match(line);
            if (m.hasMatch())
                record.ipAddress = m.captured(1);
        }
        QStringList fields;
        QRegularExpressionMatchIterator it = quoted.globalMatch(line);
        while (it.hasNext())
            fields.append(it.next().captured(1));
        if (fields.size() < 3)
            continue;
        if (!fields[1].isEmpty())
            record.keyValueMap.insert(QStringLiteral("SUMMARYINFO"), fields[1]);
        if (!fields[2].isEmpty())
            record.keyValueMap.insert(QStringLiteral("MODEL"), fields[2]);
        record.identifier = identifierOf(deviceIdItems(record.keyValueMap.value(QStringLiteral("MODEL"))));
        result.append(record);
        record = SNMPInfo();
    }
    return result;
}
