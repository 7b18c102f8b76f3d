// Field-by-field comparison of the data model's records and stream helpers for the tests.
#pragma once

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QString>

#include <string>

#include "Common/Device/SimpleScannerInfo.h"
#include "Common/ImageInfo.h"
#include "Common/ScanParams.h"

namespace kovrel_test {

inline void expectSame(const kovrel::ImageInfo& a, const kovrel::ImageInfo& b)
{
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.filePath, b.filePath);
    EXPECT_EQ(a.oldFilePath, b.oldFilePath);
    EXPECT_EQ(a.scanSource, b.scanSource);
    EXPECT_EQ(a.colorMode, b.colorMode);
    EXPECT_EQ(a.resolution, b.resolution);
    EXPECT_EQ(a.paperType, b.paperType);
    EXPECT_EQ(a.dataFormat, b.dataFormat);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.bytesPerLine, b.bytesPerLine);
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.isBlankImage, b.isBlankImage);
}

// Every field, the in-memory flags included when withMemoryFlags is set.
inline void expectSame(const kovrel::ScanParams& a, const kovrel::ScanParams& b, bool withMemoryFlags = true)
{
    kovrel::ScanTemplate ta, tb;
    ta.params = a;
    tb.params = b;
    EXPECT_TRUE(ta == tb);  // every compared field
    EXPECT_EQ(a.mixedSize, b.mixedSize);
    EXPECT_EQ(a.unit, b.unit);
    if (withMemoryFlags) {
        EXPECT_EQ(a.preview, b.preview);
        EXPECT_EQ(a.pushScan, b.pushScan);
        EXPECT_EQ(a.pushMerge, b.pushMerge);
    }
}

inline void expectSame(const kovrel::SimpleScannerInfo& a, const kovrel::SimpleScannerInfo& b)
{
    EXPECT_EQ(a.m_name, b.m_name);
    EXPECT_EQ(a.m_platform, b.m_platform);
    EXPECT_EQ(a.m_addr, b.m_addr);
    EXPECT_EQ(a.m_usbVPID, b.m_usbVPID);
    EXPECT_EQ(a.m_connType, b.m_connType);
}

// The bytes a value writes to a data stream.
template <typename T>
QByteArray streamBytes(const T& value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << value;
    return bytes;
}

// Reads a value from bytes; returns the stream status.
template <typename T>
QDataStream::Status readFromBytes(const QByteArray& bytes, T& value)
{
    QDataStream in(bytes);
    in >> value;
    return in.status();
}

// A text fixture of this test folder.
inline QByteArray fixture(const char* name)
{
    QFile f(QString::fromUtf8(KOVREL_COMMON_FIXTURES) + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// A 32-bit integer in the data-stream form: big-endian.
inline QByteArray int32Form(qint32 v)
{
    const quint32 n = static_cast<quint32>(v);
    QByteArray out;
    out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return out;
}

// The data-stream form of a byte array: a 32-bit big-endian length, then the bytes.
inline QByteArray byteArrayForm(const QByteArray& bytes)
{
    return int32Form(bytes.size()) + bytes;
}

// The data-stream form of a QString: byte length (32-bit), then UTF-16 big-endian.
inline QByteArray stringForm(const QString& s)
{
    QByteArray body;
    for (QChar c : s)
        body.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    return int32Form(body.size()) + body;
}

}  // namespace kovrel_test
