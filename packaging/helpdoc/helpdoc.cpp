// Help document writer: lays out an HTML text on A4 pages and writes it as PDF,
// with a font that has the Chinese glyphs, so that the document shows the same
// on every machine; its text layer (search, copy, pdftotext) holds the very
// characters the document shows.
//   kovrel_helpdoc <source.html> <output.pdf> <title>
#include <QFile>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QFont>
#include <QHash>
#include <QMap>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QRawFont>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QtEndian>

#include <cstdio>

namespace {

// Families with Simplified Chinese glyphs, the preferred ones first.
QString chineseFamily()
{
    const QStringList families = QFontDatabase().families(QFontDatabase::SimplifiedChinese);
    for (const char* preferred : {"Noto Sans CJK SC", "Source Han Sans CN", "Noto Sans SC"}) {
        if (families.contains(QLatin1String(preferred)))
            return QLatin1String(preferred);
    }
    return families.isEmpty() ? QString() : families.first();
}

// The PostScript name of a font (name id 6 of its 'name' table), as the PDF's /BaseFont gives it.
QString postScriptName(const QRawFont& font)
{
    const QByteArray table = font.fontTable("name");
    if (table.size() < 6)
        return QString();
    const auto u16 = [&table](int at) { return qFromBigEndian<quint16>(table.constData() + at); };
    const int count = u16(2);
    const int strings = u16(4);
    for (int i = 0; i < count && 6 + 12 * (i + 1) <= table.size(); ++i) {
        const int record = 6 + 12 * i;
        const int platform = u16(record);
        const int nameId = u16(record + 6);
        const int length = u16(record + 8);
        const int offset = strings + u16(record + 10);
        if (nameId != 6 || offset + length > table.size())
            continue;
        const QByteArray text = table.mid(offset, length);
        if (platform == 3 || platform == 0) {
            QString name;
            for (int at = 0; at + 1 < text.size(); at += 2)
                name += QChar(qFromBigEndian<quint16>(text.constData() + at));
            return name;
        }
        return QString::fromLatin1(text);
    }
    return QString();
}

// For each font the laid-out document uses (by PostScript name): which character of the
// document text each glyph shows.
struct DocumentGlyphs {
    QRawFont font;
    QHash<quint32, QString> characters;
};

QHash<QString, DocumentGlyphs> documentGlyphs(const QTextDocument& document)
{
    QHash<QString, DocumentGlyphs> fonts;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            for (const QGlyphRun& run : it.fragment().glyphRuns()) {
                const QString name = postScriptName(run.rawFont());
                if (!name.isEmpty() && !fonts.contains(name))
                    fonts.insert(name, DocumentGlyphs{run.rawFont(), {}});
            }
        }
    }
    const QString text = document.toPlainText();
    for (DocumentGlyphs& glyphs : fonts) {
        for (int i = 0; i < text.size(); ++i) {
            const int length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            const QString character = text.mid(i, length);
            i += length - 1;
            const QVector<quint32> indexes = glyphs.font.glyphIndexesForString(character);
            if (indexes.size() == 1 && indexes.first() != 0 && !glyphs.characters.contains(indexes.first()))
                glyphs.characters.insert(indexes.first(), character);
        }
    }
    return fonts;
}

QString fromHexUtf16(const QByteArray& hex)
{
    QString text;
    for (int at = 0; at + 4 <= hex.size(); at += 4)
        text += QChar(static_cast<char16_t>(hex.mid(at, 4).toUInt(nullptr, 16)));
    return text;
}

QByteArray toHexUtf16(const QString& text)
{
    QByteArray hex;
    for (const QChar c : text)
        hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return hex;
}

// The entries of a ToUnicode CMap: character code -> text.
QMap<uint, QString> readCMap(const QByteArray& cmap)
{
    QMap<uint, QString> map;
    static const QRegularExpression blocks(QStringLiteral("beginbf(char|range)(.*?)endbf\\1"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tokens(QStringLiteral("<([0-9A-Fa-f]*)>|\\[|\\]"));
    const QString text = QString::fromLatin1(cmap);
    for (auto block = blocks.globalMatch(text); block.hasNext();) {
        const QRegularExpressionMatch b = block.next();
        const bool range = b.captured(1) == QLatin1String("range");
        QStringList items;
        for (auto token = tokens.globalMatch(b.captured(2)); token.hasNext();) {
            const QRegularExpressionMatch t = token.next();
            items << (t.captured(0).startsWith('<') ? t.captured(1) : t.captured(0));
        }
        for (int i = 0; i < items.size();) {
            if (!range && i + 1 < items.size()) {
                map.insert(items[i].toUInt(nullptr, 16), fromHexUtf16(items[i + 1].toLatin1()));
                i += 2;
                continue;
            }
            if (i + 2 >= items.size())
                break;
            const uint first = items[i].toUInt(nullptr, 16);
            const uint last = items[i + 1].toUInt(nullptr, 16);
            if (items[i + 2] == QLatin1String("[")) {
                int at = i + 3;
                for (uint code = first; code <= last && at < items.size() && items[at] != QLatin1String("]"); ++code)
                    map.insert(code, fromHexUtf16(items[at++].toLatin1()));
                while (at < items.size() && items[at] != QLatin1String("]"))
                    ++at;
                i = at + 1;
            } else {
                const QString base = fromHexUtf16(items[i + 2].toLatin1());
                for (uint code = first; code <= last && !base.isEmpty(); ++code) {
                    QString value = base;
                    value[value.size() - 1] = QChar(static_cast<char16_t>(base.back().unicode() + (code - first)));
                    map.insert(code, value);
                }
                i += 3;
            }
        }
    }
    return map;
}

// The CMap again with its entries as single codes (the writer's header and trailer kept).
QByteArray writeCMap(const QByteArray& original, const QMap<uint, QString>& map)
{
    const int begin = original.indexOf("endcodespacerange");
    const int end = original.indexOf("endcmap");
    if (begin < 0 || end < begin)
        return QByteArray();
    QByteArray out = original.left(begin + int(qstrlen("endcodespacerange"))) + "\n";
    const QList<uint> codes = map.keys();
    for (int at = 0; at < codes.size(); at += 100) {
        const int n = qMin(100, codes.size() - at);
        out += QByteArray::number(n) + " beginbfchar\n";
        for (int i = at; i < at + n; ++i)
            out += "<" + QByteArray::number(codes[i], 16).rightJustified(4, '0').toUpper() + "> <" +
                   toHexUtf16(map.value(codes[i])) + ">\n";
        out += "endbfchar\n";
    }
    return out + original.mid(end);
}

// The PDF writer names each glyph in the text layer by the lowest code point that the font maps to
// it: a glyph that a radical (U+2F64) shares with its ideograph (U+7528) becomes the radical, the
// space glyph the tab. Where the document's own text has a character of that glyph, the text
// layer gets that character instead. The corrected maps are added as an update of the file.
bool mendTextLayer(const QString& path, const QHash<QString, DocumentGlyphs>& fonts)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pdf = file.readAll();
    file.close();

    QByteArray update;
    QList<QPair<int, qint64>> written;
    // Each font dictionary with a text layer map: "/BaseFont /<name>" ... "/ToUnicode <n> 0 R".
    for (int at = pdf.indexOf("/ToUnicode "); at >= 0; at = pdf.indexOf("/ToUnicode ", at + 1)) {
        const int dict = pdf.lastIndexOf("obj", at);
        const int base = pdf.lastIndexOf("/BaseFont /", at);
        if (dict < 0 || base < dict)
            continue;
        const int nameStart = base + int(qstrlen("/BaseFont /"));
        int nameEnd = nameStart;
        while (nameEnd < pdf.size() && !QChar(pdf.at(nameEnd)).isSpace() && pdf.at(nameEnd) != '/')
            ++nameEnd;
        QString name = QString::fromLatin1(pdf.mid(nameStart, nameEnd - nameStart));
        // A subset's tag ("ABCDEF+") is not part of the font's name.
        if (name.size() > 7 && name.at(6) == '+')
            name = name.mid(7);
        const int object = pdf.mid(at + int(qstrlen("/ToUnicode ")), 12).split(' ').value(0).toInt();
        const auto glyphs = fonts.constFind(name);
        if (glyphs == fonts.constEnd())
            continue;
        const QByteArray head = "\n" + QByteArray::number(object) + " 0 obj";
        const int objectAt = pdf.indexOf(head);
        const int lengthAt = objectAt < 0 ? -1 : pdf.indexOf("/Length ", objectAt);
        const int streamAt = lengthAt < 0 ? -1 : pdf.indexOf("stream\n", lengthAt);
        if (streamAt < 0)
            return false;
        const int length = pdf.mid(lengthAt + int(qstrlen("/Length ")), 12).split(' ').value(0).trimmed().toInt();
        const QByteArray cmap = pdf.mid(streamAt + int(qstrlen("stream\n")), length);
        QMap<uint, QString> map = readCMap(cmap);
        bool changed = false;
        for (auto entry = map.begin(); entry != map.end(); ++entry) {
            const QVector<quint32> indexes = glyphs->font.glyphIndexesForString(entry.value());
            if (indexes.size() != 1)
                continue;
            const QString shown = glyphs->characters.value(indexes.first());
            if (!shown.isEmpty() && shown != entry.value()) {
                entry.value() = shown;
                changed = true;
            }
        }
        if (!changed)
            continue;
        const QByteArray mended = writeCMap(cmap, map);
        if (mended.isEmpty())
            return false;
        written.append({object, qint64(pdf.size() + update.size())});
        update += QByteArray::number(object) + " 0 obj\n<< /Length " + QByteArray::number(mended.size()) +
                  " >>\nstream\n" + mended + "\nendstream\nendobj\n";
    }
    if (written.isEmpty())
        return true;

    // The last trailer: the update names the same catalogue and information and points back to it.
    const int trailerAt = pdf.lastIndexOf("trailer");
    const int startxrefAt = pdf.lastIndexOf("startxref");
    if (trailerAt < 0 || startxrefAt < trailerAt)
        return false;
    const QString trailer = QString::fromLatin1(pdf.mid(trailerAt, startxrefAt - trailerAt));
    const QByteArray previous = pdf.mid(startxrefAt + int(qstrlen("startxref"))).trimmed().split('\n').value(0).trimmed();
    static const QRegularExpression size(QStringLiteral("/Size (\\d+)"));
    static const QRegularExpression root(QStringLiteral("/Root (\\d+ \\d+ R)"));
    static const QRegularExpression info(QStringLiteral("/Info (\\d+ \\d+ R)"));
    const QRegularExpressionMatch s = size.match(trailer);
    const QRegularExpressionMatch r = root.match(trailer);
    const QRegularExpressionMatch i = info.match(trailer);
    if (!s.hasMatch() || !r.hasMatch() || previous.isEmpty())
        return false;

    QByteArray tail = pdf.endsWith('\n') ? QByteArray() : QByteArray("\n");
    const qint64 shift = tail.size();
    tail += update;
    const qint64 xref = pdf.size() + tail.size();
    tail += "xref\n0 1\n0000000000 65535 f \n";
    for (const auto& object : written)
        tail += QByteArray::number(object.first) + " 1\n" +
                QByteArray::number(object.second + shift).rightJustified(10, '0') + " 00000 n \n";
    tail += "trailer\n<< /Size " + s.captured(1).toLatin1() + " /Root " + r.captured(1).toLatin1();
    if (i.hasMatch())
        tail += " /Info " + i.captured(1).toLatin1();
    tail += " /Prev " + previous + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    if (!file.open(QIODevice::Append))
        return false;
    return file.write(tail) == tail.size() && file.flush();
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: kovrel_helpdoc SOURCE.html OUTPUT.pdf TITLE\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kovrel_helpdoc: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString html = QString::fromUtf8(source.readAll());
    const QString family = chineseFamily();
    if (family.isEmpty()) {
        std::fprintf(stderr, "kovrel_helpdoc: no installed font has Chinese glyphs (install fonts-noto-cjk)\n");
        return 1;
    }

    const QString output = QString::fromLocal8Bit(argv[2]);
    QTextDocument document;
    QFont font(family);
    font.setPointSizeF(11);
    // Latin text unshaped: the CJK font's contextual forms (the digits of "IPv4") and ligatures
    // ("fi") have no code point of their own, and the writer would leave them out of the text layer.
    font.setStyleStrategy(QFont::PreferNoShaping);
    document.setDefaultFont(font);
    document.setHtml(html);
    {
        QPdfWriter writer(output);
        writer.setTitle(QString::fromUtf8(argv[3]));
        writer.setCreator(QStringLiteral("kovrel_helpdoc"));
        writer.setResolution(300);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                         QPageLayout::Millimeter));
        // Without a page size of its own the document is laid out on the writer's pages, with page numbers.
        document.print(&writer);
    }
    if (QFile(output).size() == 0) {
        std::fprintf(stderr, "kovrel_helpdoc: nothing was written to %s\n", argv[2]);
        return 1;
    }
    if (!mendTextLayer(output, documentGlyphs(document))) {
        std::fprintf(stderr, "kovrel_helpdoc: cannot mend the text layer of %s\n", argv[2]);
        return 1;
    }
    return 0;
}
