// Scan parameters (kovrel::ScanParams, kovrel::ImgProcParams) and named scan templates, with their JSON and data-stream forms.
#pragma once

#include <QDataStream>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <memory>

#include "Common/ScanOptions.h"
#include "Common/ScanTypes.h"

namespace kovrel {

// Image-processing choices applied to the pages of a scan.
struct ImgProcParams {
    bool autoFillWhite = false;
    bool recogTextDirect = false;
    bool autoCut = false;
    bool autoDeskew = false;
    bool descreen = false;
    bool detectBlankPage = false;
    bool whitening = false;
    bool fillHoles = false;
    bool halftone = false;
    int manualAdj = 0;          // kovrel::AdjustMode
    bool mirror = false;
    bool reverseColor = false;
    bool sideBySide = false;
    short rotateAngle = 0;
    int gamma = 0;
    int threshold = 0;
    int brightness = 0;
    int contrast = 0;
    int noiseSize = 0;          // kovrel::NoiseOPT
    int colorCorrection = 0;    // kovrel::ColorCorrect
    int wipeColorType = 0;      // kovrel::UnderColorRemoval
    int imageScale = 0;         // percent
    int imgMerge = 0;           // kovrel::ImgMerge
    int imgMergeSize = 0;       // kovrel::PaperType of a merged sheet
    int imgSplit = 0;           // kovrel::ImgSplit
    int imgSplitOrient = 0;     // kovrel::OriDocSeq
    int multiOutput = 0;        // kovrel::MultiType
    WhiteningData whiteningData{2.5, 2.5, 2.5, 2.5};

    operator QJsonObject() const;
    // Overwrites every field; missing booleans are false, missing or non-integral numbers 0.
    ImgProcParams& operator=(const QJsonObject& json);
};

// Every choice of one scan job. A default record is all false/0 except the 2.5 mm margins.
struct ScanParams {
    bool idScan = false;
    bool rawData = false;     // high-quality original
    bool multiFeed = false;
    bool preview = false;     // not stored
    bool powerOff = false;
    bool mixedSize = false;
    bool pushScan = false;    // not stored: started by a push command
    bool pushMerge = false;   // not stored: the push command asks for a merged page
    ScanSrc source = ScanSrc::Auto;
    ColorMode colorMode = ColorMode::Auto;
    Resolution resolution;
    PaperType paper = PaperType::A3;
    OriDirection oriDirec = OriDirection::None;
    FlipDirection flipDirec = FlipDirection::None;
    PaperUnit unit = PaperUnit::Millimetre;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    CompressLevel comprLevel = CompressLevel::None;
    ImgProcParams imgProc;

    operator QJsonObject() const;
    // Reads every stored member except "rawData" and "mixedSize": those two, and the
    // in-memory flags preview, pushScan and pushMerge, keep their values.
    ScanParams& operator=(const QJsonObject& json);
};

// A named, saved parameter set.
struct ScanTemplate {
    enum class Role : int {
        Default = 0,  // built-in template of a capability profile
        User = 1,     // saved by the user
    };

    QString name;
    Role role = Role::Default;
    ScanParams params;
};

// Whether two templates hold the same settings (names, roles, unit, preview, mixedSize
// and the push flags are not compared; doubles are compared exactly).
bool operator==(const ScanTemplate& a, const ScanTemplate& b);
inline bool operator!=(const ScanTemplate& a, const ScanTemplate& b) { return !(a == b); }

// ScanParams: one QByteArray holding the JSON object as indented text.
QDataStream& operator<<(QDataStream& stream, const ScanParams& params);
QDataStream& operator>>(QDataStream& stream, ScanParams& params);

// ScanTemplate: name (QString), role (qint32), parameters.
QDataStream& operator<<(QDataStream& stream, const ScanTemplate& tpl);
QDataStream& operator>>(QDataStream& stream, ScanTemplate& tpl);
QDataStream& operator>>(QDataStream& stream, ScanTemplate::Role& role);

// Template list: count (qint32), then each template. Reading appends to the vector;
// a negative or damaged count appends nothing (and is logged).
QDataStream& operator<<(QDataStream& stream, const QVector<ScanTemplate>& list);
QDataStream& operator>>(QDataStream& stream, QVector<ScanTemplate>& list);

// Writes the one-line summary of the parameters to the log (INFO).
void printPara(ScanParams& params);

}  // namespace kovrel

Q_DECLARE_METATYPE(kovrel::ScanParams)
Q_DECLARE_METATYPE(kovrel::ScanTemplate)
Q_DECLARE_METATYPE(QVector<kovrel::ScanTemplate>)
Q_DECLARE_METATYPE(std::shared_ptr<kovrel::ScanParams>)
