// File names as the file system holds them: any bytes, carried exactly in a QString, and shown readably.
#pragma once

#include <QByteArray>
#include <QString>
#include <qnamespace.h>

// The text of a name's bytes. Well-formed UTF-8 gives its characters; every other byte b gives the private-use
// character U+F700 + b (bytes 0x80-0xFF only: an ASCII byte is always text). The UTF-8 forms of those 128
// characters are themselves taken byte by byte, so fileNameBytes(fileNameText(b)) == b for every byte string b.
QString fileNameText(const QByteArray& bytes);
// The bytes of a name's text: UTF-8, with each character U+F780-U+F7FF as the one byte it stands for.
QByteArray fileNameBytes(const QString& text);

// Whether the bytes are well-formed UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
bool isUtf8(const QByteArray& bytes);

// Makes fileNameText and fileNameBytes Qt's locale codec, so that QFile, QDir, QFileInfo, QImageReader, QProcess's
// arguments and QFile::encodeName/decodeName carry a name's exact bytes. Called first thing by every program of
// the receiver; later calls change nothing.
void installFileNameCodec();

// What a readable name shows in place of a character that cannot be seen or that would change how the text
// around it is shown: a control (C0, C1), a line or paragraph separator, a format character (direction marks,
// embeddings, overrides, isolates).
constexpr char16_t kReadableStandIn = 0xFFFD;

// How a name, or a text that holds names, is shown to a person, the same in every view and log: UTF-8 as it is;
// bytes that are no UTF-8 decoded as GB18030 where every such part of the text decodes so, otherwise each of them
// as Latin-1; then every character that cannot be seen or would change how the text around it is shown (a
// control, a separator, a format character but the joiners) as kReadableStandIn. For display and logs only: the
// text no longer gives the name's bytes.
QString readableName(const QString& text);

// The name stem + tail, its stem cut at a character boundary where it must be so that the name takes at most
// maxBytes bytes on the file system: a name the user sees keeps its start when a suffix grows it past the limit.
QString fittedName(const QString& stem, const QString& tail, int maxBytes = 255);

// The path of name in folder dir: one slash between them, whatever dir ends with.
inline QString joinPath(const QString& dir, const QString& name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// Where an item of a view keeps the name it stands for, as the file system holds it; the item's text shows the name
// readably (readableName), which may not give its bytes back.
constexpr int kNameRole = Qt::UserRole + 1;
