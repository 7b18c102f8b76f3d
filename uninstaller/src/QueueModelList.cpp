// The embedded list of the maker's PPD make-and-model texts, and the rule that tells the maker's queues from others.
#include "QueueModelList.h"

#include <cups/cups.h>

#include <QDebug>
#include <QSettings>

#include "common/ProgramPaths.h"

namespace {

// Length of the UTF-8 sequence at data[i] when it is a well-formed one
// (shortest form, no surrogate, at most U+10FFFF); 0 otherwise.
int utf8SequenceAt(const unsigned char* data, int size, int i, uint* code)
{
    // The caller must pass i below size, since this byte is read before the length check.
    const unsigned char lead = data[i];
    int length = 0;
    uint value = 0;
    uint least = 0;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // The lead byte's low bits start the value and each later byte adds six: C3 A9 gives 3,
        // then (3 << 6) | 0x29 = 0xE9.
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is not well-formed, and its missing bytes must not
    // be read.
    if (i + length > size)
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((data[i + k] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (data[i + k] & 0x3F);
    }
    // C0 AF would give 0x2F, below the least value 0x80 for two bytes. Surrogates must fail too:
    // ED B3 BF would give U+DCFF, the same unit that stands for a lone byte FF, and the way back
    // to bytes would be ambiguous.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return length;
}

// ASCII bytes always decode, so only bytes from 0x80 up are escaped and the units used are U+DC80
// to U+DCFF.
constexpr ushort kEscapeBase = 0xDC00;

}  // namespace

QString queueNameText(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int size = bytes.size();
    QString text;
    text.reserve(size);
    for (int i = 0; i < size;) {
        uint code = 0;
        const int length = utf8SequenceAt(data, size, i, &code);
        if (length == 0) {
            // Only this one byte is escaped and decoding resumes at the next: 61 FF 62 becomes
            // "a", U+DCFF, "b".
            text.append(QChar(static_cast<ushort>(kEscapeBase + data[i])));
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(code)) {
            text.append(QChar(QChar::highSurrogate(code)));
            text.append(QChar(QChar::lowSurrogate(code)));
        } else {
            text.append(QChar(static_cast<ushort>(code)));
        }
        i += length;
    }
    return text;
}

QByteArray queueNameBytes(const QString& name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    for (int i = 0; i < name.size(); ++i) {
        const ushort unit = name[i].unicode();
        // Pairs must be tested before escapes: U+10080 is D800 DC80, and its second half alone
        // would look like the escaped byte 80.
        if (QChar::isHighSurrogate(unit) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            bytes.append(QString(name.constData() + i, 2).toUtf8());
            ++i;
        } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            bytes.append(static_cast<char>(unit - kEscapeBase));
        } else {
            bytes.append(QString(name[i]).toUtf8());
        }
    }
    return bytes;
}

QString queueNameShown(const QString& name)
{
    return QString::fromUtf8(queueNameBytes(name));
}

std::vector<std::string> lpadminDelete(const QString& name)
{
    return {kovrel::programPath(kovrel::Program::Lpadmin), "-x", queueNameBytes(name).toStdString()};
}

QStringList queueModelValues(const QString& listPath)
{
    QSettings list(listPath, QSettings::IniFormat);
    // Set before anything is read; without a codec QSettings takes the file's non-ASCII text as
    // Latin-1.
    list.setIniCodec("UTF-8");
    QStringList values;
    for (const QString& group : list.childGroups()) {
        list.beginGroup(group);
        values.append(list.value("ppdModel").toString());
        list.endGroup();
    }
    return values;
}

// Counts groups instead of stopping at the first hit: a value held by two groups gives 2, and
// forEachMakerQueue then reports the queue twice.
int matchingGroupCount(const QStringList& values, const QString& makeAndModel, const QString& uri)
{
    if (uri.isEmpty())
        return 0;
    int count = 0;
    for (const QString& value : values) {
        if (makeAndModel.compare(value, Qt::CaseInsensitive) == 0)
            ++count;
    }
    return count;
}

QVector<CupsQueue> cupsQueues()
{
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    QVector<CupsQueue> queues;
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& dest = dests[i];
        CupsQueue queue;
        queue.name = queueNameText(QByteArray(dest.name));
        if (const char* model = cupsGetOption("printer-make-and-model", dest.num_options, dest.options))
            queue.model = QString::fromLatin1(model);
        if (const char* uri = cupsGetOption("printer-uri-supported", dest.num_options, dest.options))
            queue.uri = QString::fromLatin1(uri);
        queues.append(queue);
    }
    // CUPS allocated the array and its strings; they can go now because each queue holds its own
    // converted texts.
    cupsFreeDests(count, dests);
    return queues;
}

void forEachMakerQueue(const QStringList& values, const std::function<void(const QString&)>& onMatch)
{
    // The whole list is fetched before the first onMatch call, so a callback may delete queues
    // without disturbing this loop.
    const QVector<CupsQueue> queues = cupsQueues();
    for (int i = 0; i < queues.size(); ++i) {
        const CupsQueue& queue = queues[i];
        qDebug() << "i:" << i << "destName:" << queue.name << "printerMakeAndModel:" << queue.model
                 << "printer_uri_isupported:" << queue.uri;
        const int matches = matchingGroupCount(values, queue.model, queue.uri);
        for (int m = 0; m < matches; ++m)
            onMatch(queue.name);
    }
}
