// The SNMP search: running the CUPS SNMP backend and parsing its device lines.
#include "snmpdiscovery.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <chrono>

#include "common/ProgramPaths.h"
#include "common/ProgramRunner.h"
#include "common/ProgramRunnerQt.h"
#include "discovery_clock.h"
#include "discovery_log.h"
#include "interface.h"

namespace {

// Runs the CUPS SNMP backend once per search and turns its device lines into printer records.
// executeSearch calls snmpCmd, which passes the program's output piece by piece through
// BackendOutput, and hands the text kept there to parsePrinterInfo. The shared flag isRunning must
// be true before the command starts: snmpCmd polls it to end the program early and checks it again
// afterwards. executeSearch clears the flag as its last step, whatever the outcome.
constexpr int kBackendLimitMs = 30000;
constexpr int kPollMs = 100;

// The device id's items: "key:value" pieces between ";", both trimmed.
QMap<QString, QString> deviceIdItems(const QString& id)
{
    QMap<QString, QString> items;
    for (const QString& part : id.split(QLatin1Char(';'))) {
        const QStringList pieces = part.split(QLatin1Char(':'));
        // A piece without a colon, or with more than one, is skipped, and a repeated key keeps its
        // last value. "MFG:Acme;MDL:X1;" gives two items; the empty piece after the last semicolon
        // falls out here.
        if (pieces.size() == 2)
            items.insert(pieces[0].trimmed(), pieces[1].trimmed());
    }
    return items;
}

// Tries three sources in order and returns the first that is complete: MFG with MDL, MANUFACTURER
// with DES, then MODEL for one manufacturer. Empty text means that none fitted.
QString identifierOf(const QMap<QString, QString>& items)
{
    const QString mfg = items.value(QStringLiteral("MFG"));
    const QString mdl = items.value(QStringLiteral("MDL"));
    if (!mfg.isEmpty() && !mdl.isEmpty())
        return QStringLiteral("%1 %2").arg(mfg, mdl);
    const QString des = items.value(QStringLiteral("DES"));
    const QString manufacturer = items.value(QStringLiteral("MANUFACTURER"));
    if (!des.isEmpty() && !manufacturer.isEmpty()) {
        // DES often repeats the maker's name, so each word is kept only at its first occurrence:
        // "Acme" and "Acme X1 Printer" give "Acme X1 Printer". The comparison is case-sensitive.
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

SNMPDiscovery::SNMPDiscovery() = default;

SNMPDiscovery::~SNMPDiscovery()
{
    // The search uses lastResult and this class's executeSearch, both gone once a base destructor
    // runs, so the call belongs here.
    finish();
}

void SNMPDiscovery::executeSearch()
{
    QString output;
    QString error;
    const int result =
        snmpCmd(QString::fromStdString(kovrel::programPath(kovrel::Program::CupsSnmpBackend)), output, error,
                kBackendLimitMs);
    // A failed, timed-out or stopped run leaves lastResult as it was and emits nothing. A
    // successful run with no output clears it, also without a signal.
    if (result == 0) {
        lastResult.clear();
        if (output.isEmpty()) {
            DLOG << "SNMPDiscovery isEmpty---------------------------------";
        } else {
            DLOG << "snmp reply:" << output;
            lastResult = parsePrinterInfo(output);
            // Text without a usable device line still sends the signal, with an empty list.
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

void BackendOutput::feed(const char* data, size_t size)
{
    size_t at = 0;
    while (at < size && !m_ended) {
        const char* start = data + at;
        // Pieces may break anywhere, so a line can span several calls; m_line holds its beginning
        // until a line feed or NUL arrives.
        const char* stop = std::find_if(start, data + size, [](char c) { return c == '\n' || c == '\0'; });
        const size_t length = static_cast<size_t>(stop - start);
        if (!m_overlong) {
            // Checked before appending, so m_line never grows past the limit: 16000 bytes held
            // plus 500 new ones exceed 16384 and drop the line. The swap gives the buffer back,
            // which clear() need not do.
            if (m_line.size() + length > kLineLimit) {
                m_overlong = true;
                std::string().swap(m_line);
            } else {
                m_line.append(start, length);
            }
        }
        at += length;
        if (at == size)
            break;  // the line goes on in the next piece
        // Here at is the index of the terminator, below size. A NUL closes the current line
        // without a line feed and ends the loop for good.
        m_ended = data[at] == '\0';
        endLine(!m_ended);
        ++at;
    }
}

void BackendOutput::endLine(bool withLineEnd)
{
    if (m_overlong) {
        ++m_dropped;
    } else if (!m_full) {
        // The extra 1 reserves room for the line feed. m_full stays set, so a shorter line that
        // would still fit is not kept after a gap.
        if (m_kept.size() + m_line.size() + 1 > kKeptLimit) {
            m_full = true;
        } else {
            m_kept += m_line;
            if (withLineEnd)
                m_kept += '\n';
        }
    }
    m_line.clear();
    m_overlong = false;
}

QString BackendOutput::text() const
{
    // Adds the unfinished last line without changing any state. It is not counted against
    // kKeptLimit, so the text can exceed that by up to kLineLimit bytes.
    const bool partial = !m_ended && !m_overlong && !m_full && !m_line.empty();
    const std::string all = partial ? m_kept + m_line : m_kept;
    return QString::fromUtf8(all.data(), static_cast<int>(all.size()));
}

int SNMPDiscovery::snmpCmd(const QString& command, QString& output, QString& error, int timeoutMs)
{
    const QStringList words = QProcess::splitCommand(command);
    kovrel::CommandSpec spec;
    for (const QString& word : words)
        spec.argv.push_back(QFile::encodeName(word).toStdString());
    spec.timeoutMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(discovery_clock().real(std::chrono::milliseconds(timeoutMs)))
            .count());
    // The cast truncates to whole milliseconds, so a short converted interval could become 0; the
    // lower bound of 1 prevents that.
    spec.pollMs = static_cast<int>(std::max<long>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(discovery_clock().real(std::chrono::milliseconds(kPollMs)))
               .count()));
    // The output is taken line by line as it comes, within bounds: a backend
    // that writes without end costs time up to its limit, not memory.
    BackendOutput lines;
    spec.onOutput = [&lines](const char* data, size_t size) { lines.feed(data, size); };
    spec.keepGoing = [this]() { return isRunning.load(); };
    const kovrel::CommandResult run = kovrel::runBounded(spec);
    if (lines.droppedLines() > 0)
        DLOG << "SNMP backend lines over" << BackendOutput::kLineLimit << "bytes dropped:" << lines.droppedLines();
    if (lines.full())
        DLOG << "SNMP backend output over" << BackendOutput::kKeptLimit << "bytes; the rest is dropped";
    switch (run.end) {
    case kovrel::CommandResult::End::NotStarted:
        error = QStringLiteral("Failed to start process");
        return -1;
    case kovrel::CommandResult::End::Stopped:
        error = QStringLiteral("Process stopped manually");
        qWarning().noquote() << error;
        return -3;
    case kovrel::CommandResult::End::TimedOut:
        error = QStringLiteral("Process timeout");
        DLOG << error;
        return -2;
    case kovrel::CommandResult::End::Exited:
    case kovrel::CommandResult::End::Crashed:
        break;
    }
    // Catches a stop that came after the program had already ended, so its output is not reported
    // as a result.
    if (!isRunning.load()) {
        error = QStringLiteral("Process stopped manually");
        qWarning().noquote() << error;
        return -3;
    }
    output = lines.text();
    // The output is handed over before this test, so a caller gets it even with -1. A crash is
    // treated like a non-zero exit code.
    if (run.end != kovrel::CommandResult::End::Exited || run.exitCode != 0) {
        error = QStringLiteral("Error: %1").arg(kovrel::commandOutputText(QByteArray::fromStdString(run.err)));
        DLOG << error;
        return -1;
    }
    return 0;
}

QList<SNMPInfo> SNMPDiscovery::parsePrinterInfo(const QString& output)
{
    static const QRegularExpression address(QStringLiteral("socket://(\\d+\\.\\d+\\.\\d+\\.\\d+)"));
    // The lazy match ends at the next quote, and "" still counts as an empty field, which keeps
    // the later fields at their positions.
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
        // Three quoted fields make a record; the second is the summary and the third the device
        // id. The record under construction is reset only after being appended.
        if (fields.size() < 3)
            continue;
        if (!fields[1].isEmpty())
            record.keyValueMap.insert(QStringLiteral("SUMMARYINFO"), fields[1]);
        if (!fields[2].isEmpty())
            record.keyValueMap.insert(QStringLiteral("MODEL"), fields[2]);
        // MODEL holds the entire device id here, not the item of that name: "MFG:Acme;MDL:X1;"
        // yields the identifier "Acme X1".
        record.identifier = identifierOf(deviceIdItems(record.keyValueMap.value(QStringLiteral("MODEL"))));
        result.append(record);
        record = SNMPInfo();
    }
    return result;
}
