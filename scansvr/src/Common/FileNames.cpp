// File names as the file system holds them: any bytes, carried exactly in a QString, and shown readably.
#include "Common/FileNames.h"

#include <QStringView>
#include <QTextCodec>
#include <QVector>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

// Byte b that is no UTF-8 stands for the character kEscapeBase + b; only bytes 0x80-0xFF ever do.
constexpr char16_t kEscapeBase = 0xF700;
constexpr char16_t kFirstEscape = kEscapeBase + 0x80;
constexpr char16_t kLastEscape = kEscapeBase + 0xFF;
// A number of its own among the codecs' MIBenum values (not 106: Qt would take it for its own UTF-8).
constexpr int kFileNameMib = -7170;

bool isEscape(char32_t c)
{
    return c >= kFirstEscape && c <= kLastEscape;
}

bool inRange(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence at p (no overlong form, no surrogate, nothing above U+10FFFF) and
// its value; 0 when the bytes there are none.
int utf8Sequence(const unsigned char* p, const unsigned char* end, char32_t* value)
{
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        *value = lead;
        return 1;
    }
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (inRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (inRange(lead, 0xE0, 0xEF)) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (inRange(lead, 0xF0, 0xF4)) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || end - p < length || !inRange(p[1], low, high))
        return 0;
    char32_t c = lead & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i) {
        if (!inRange(p[i], 0x80, 0xBF))
            return 0;
        c = c << 6 | (p[i] & 0x3F);
    }
    *value = c;
    return length;
}

// Whether the bytes from p to end are well-formed UTF-8.
bool isUtf8(const unsigned char* p, const unsigned char* end)
{
    char32_t c = 0;
    while (p < end) {
        const int length = utf8Sequence(p, end, &c);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

// Whether the bytes from p to end are well-formed UTF-8 holding no character that stands for a byte: their text is
// then what any UTF-8 decoder gives. ASCII is passed eight bytes at a time.
bool isPlainUtf8(const unsigned char* p, const unsigned char* end)
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    while (p < end) {
        if (end - p >= 8) {
            std::uint64_t eight = 0;
            std::memcpy(&eight, p, sizeof(eight));
            if ((eight & kHighBits) == 0) {
                p += 8;
                continue;
            }
        }
        char32_t c = 0;
        const int length = utf8Sequence(p, end, &c);
        if (length == 0 || isEscape(c))
            return false;
        p += length;
    }
    return true;
}

// Whether the text holds neither a character that stands for a byte nor a surrogate: its bytes are then its
// UTF-8. (A pair of surrogates is left to the careful road too: it is rare in a name.)
bool isPlainText(QStringView text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0xD800 && (QChar::isSurrogate(u) || isEscape(u)))
            return false;
    }
    return true;
}

void appendUtf8(QByteArray& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The length of the GB18030 character of two or four bytes at p; 0 when the bytes there are none.
int gb18030Length(const unsigned char* p, const unsigned char* end)
{
    if (end - p < 2 || !inRange(p[0], 0x81, 0xFE))
        return 0;
    if (inRange(p[1], 0x40, 0x7E) || inRange(p[1], 0x80, 0xFE))
        return 2;
    if (end - p >= 4 && inRange(p[1], 0x30, 0x39) && inRange(p[2], 0x81, 0xFE) && inRange(p[3], 0x30, 0x39))
        return 4;
    return 0;
}

QTextCodec* gb18030()
{
    static QTextCodec* const codec = QTextCodec::codecForName("GB18030");
    return codec;
}

// One part of a name's bytes as a person reads it, and where its characters begin.
struct Piece {
    QString text;
    QVector<int> starts;  // offsets of its characters in the name's bytes
};

// The pieces of a name: runs of ASCII and of UTF-8 as they are; the bytes of each run that is no UTF-8 as
// GB18030 (gb) or as Latin-1. With gb, false when a run does not decode as GB18030.
bool piecesOf(const QByteArray& bytes, bool gb, QVector<Piece>* pieces)
{
    const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* const end = begin + bytes.size();
    const auto* p = begin;
    while (p < end) {
        Piece piece;
        const auto* run = p;
        while (run < end && (*run >= 0x80) == (*p >= 0x80))
            ++run;
        char32_t c = 0;
        if (*p < 0x80 || isUtf8(p, run)) {
            for (const auto* q = p; q < run; q += utf8Sequence(q, run, &c))
                piece.starts.append(int(q - begin));
            piece.text = QString::fromUtf8(reinterpret_cast<const char*>(p), int(run - p));
        } else if (!gb) {
            for (const auto* q = p; q < run; ++q)
                piece.starts.append(int(q - begin));
            piece.text = QString::fromLatin1(reinterpret_cast<const char*>(p), int(run - p));
        } else {
            // A GB18030 character may end in an ASCII byte: the run goes on as far as its characters go.
            run = p;
            while (run < end && *run >= 0x80) {
                const int length = gb18030Length(run, end);
                if (length == 0 || gb18030() == nullptr)
                    return false;
                piece.starts.append(int(run - begin));
                run += length;
            }
            QTextCodec::ConverterState state;
            piece.text = gb18030()->toUnicode(reinterpret_cast<const char*>(p), int(run - p), &state);
            if (state.invalidChars != 0 || state.remainingChars != 0)
                return false;
        }
        pieces->append(piece);
        p = run;
    }
    return true;
}

// The pieces of a name as readableName shows it.
QVector<Piece> readablePieces(const QByteArray& bytes)
{
    QVector<Piece> pieces;
    if (!piecesOf(bytes, true, &pieces)) {
        pieces.clear();
        piecesOf(bytes, false, &pieces);
    }
    return pieces;
}

bool hasEscapes(const QString& text)
{
    for (const QChar c : text) {
        if (isEscape(c.unicode()))
            return true;
    }
    return false;
}

// fileNameText of the length bytes at in.
QString textOf(const char* in, int length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    const auto* const end = p + length;
    // Most names are UTF-8 without a character that stands for a byte: Qt's own conversion gives their text (but
    // for a byte order mark at the start, which it drops).
    const bool orderMark = length >= 3 && std::memcmp(in, "\xef\xbb\xbf", 3) == 0;
    if (!orderMark && isPlainUtf8(p, end))
        return QString::fromUtf8(in, length);
    QString text;
    text.reserve(length);
    while (p < end) {
        char32_t c = 0;
        const int sequence = utf8Sequence(p, end, &c);
        if (sequence == 0 || isEscape(c)) {
            text += QChar(char16_t(kEscapeBase + *p));
            ++p;
            continue;
        }
        if (c < 0x10000) {
            text += QChar(char16_t(c));
        } else {
            text += QChar(QChar::highSurrogate(c));
            text += QChar(QChar::lowSurrogate(c));
        }
        p += sequence;
    }
    return text;
}

// fileNameBytes of the length characters at in.
QByteArray bytesOf(const QChar* in, int length)
{
    const QStringView text(in, length);
    if (isPlainText(text))
        return text.toUtf8();
    QByteArray bytes;
    bytes.reserve(length * 3);
    for (int i = 0; i < length; ++i) {
        const char16_t c = in[i].unicode();
        if (isEscape(c)) {
            bytes += static_cast<char>(c - kEscapeBase);
        } else if (QChar::isHighSurrogate(c) && i + 1 < length && in[i + 1].isLowSurrogate()) {
            appendUtf8(bytes, QChar::surrogateToUcs4(c, in[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            // Half a pair is no character; no name of the file system gives one.
            bytes += '?';
        } else {
            appendUtf8(bytes, c);
        }
    }
    return bytes;
}

// Qt's locale codec over fileNameText and fileNameBytes. Every byte has its character: nothing is invalid and
// nothing is held back between calls.
class FileNameCodec : public QTextCodec {
public:
    QByteArray name() const override { return QByteArrayLiteral("x-kovrel-file-names"); }
    int mibEnum() const override { return kFileNameMib; }

protected:
    QString convertToUnicode(const char* in, int length, ConverterState*) const override
    {
        return textOf(in, length);
    }
    QByteArray convertFromUnicode(const QChar* in, int length, ConverterState*) const override
    {
        return bytesOf(in, length);
    }
};

}  // namespace

QString fileNameText(const QByteArray& bytes)
{
    return textOf(bytes.constData(), bytes.size());
}

QByteArray fileNameBytes(const QString& text)
{
    return bytesOf(text.constData(), text.size());
}

bool isUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    return isUtf8(p, p + bytes.size());
}

void installFileNameCodec()
{
    static std::once_flag installed;
    // Qt keeps every codec made for the life of the program.
    std::call_once(installed, []() { QTextCodec::setCodecForLocale(new FileNameCodec); });
}

namespace {

// Whether a character is shown as the stand-in: it cannot be seen, or it changes how the text around it is shown
// (controls, line and paragraph separators, format characters such as the direction marks, embeddings, overrides
// and isolates). The joiners stay: they are part of how a word or a symbol is written.
bool shownAsStandIn(char32_t c)
{
    if (c >= 0x20 && c < 0x7F)
        return false;
    if (c == 0x200C || c == 0x200D)
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// The text with every character shownAsStandIn replaced by kReadableStandIn.
QString withStandIns(const QString& text)
{
    QString shown;
    int copied = 0;
    for (int i = 0; i < text.size(); ++i) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        if (shownAsStandIn(c)) {
            shown.append(text.constData() + copied, i - copied);
            shown += QChar(kReadableStandIn);
            copied = i + (pair ? 2 : 1);
        }
        if (pair)
            ++i;
    }
    if (copied == 0)
        return text;
    shown.append(text.constData() + copied, text.size() - copied);
    return shown;
}

}  // namespace

QString readableName(const QString& text)
{
    if (!hasEscapes(text))
        return withStandIns(text);
    QString readable;
    for (const Piece& piece : readablePieces(fileNameBytes(text)))
        readable += piece.text;
    return withStandIns(readable);
}

QString fittedName(const QString& stem, const QString& tail, int maxBytes)
{
    const QByteArray bytes = fileNameBytes(stem);
    const int room = maxBytes - fileNameBytes(tail).size();
    if (bytes.size() <= room)
        return stem + tail;
    // The last character that begins where the rest still fits ends the stem.
    int cut = 0;
    for (const Piece& piece : readablePieces(bytes)) {
        for (const int start : piece.starts) {
            if (start <= room)
                cut = start;
        }
    }
    return fileNameText(bytes.left(cut)) + tail;
}
