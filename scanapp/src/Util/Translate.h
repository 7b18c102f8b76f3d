// UI string tables of the scanner application: texts by key, option value texts and scan status texts.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include "Common/ScanOptions.h"
#include "Common/ScanTypes.h"

namespace kovrel {

// Key of a UI text, 0 to 443; 426 to 429 have no text. Keys are referred to
// by number: GetStr(kovrel::StrEnum(139)).
enum StrEnum : int {
    StrEnumFirst = 0,
    StrEnumLast = 443,
};

}  // namespace kovrel

// The process-wide text tables, built during static initialisation and never
// changed afterwards, so lookups from any thread need no lock.
class Translate : public QObject {
public:
    // The one instance, made on the first call (during static initialisation).
    static Translate* getTrans();
    ~Translate() override;

    void initAllString();
    void initStrMap();
    // The text of a key; a null text for a key without one; the empty text and
    // one INFO record for a key outside 0 .. largest key.
    QString getString(kovrel::StrEnum key) const;

    QMap<kovrel::StrEnum, QString> m_strMap;

    QMap<kovrel::UnderColorRemoval, QString> m_ucrStrMap;
    QMap<kovrel::ImgSplit, QString> m_splitStrMap;
    QMap<kovrel::MultiType, QString> m_multiStrMap;
    QMap<kovrel::ImgMerge, QString> m_mergeStrMap;
    QMap<kovrel::PaperType, QString> m_paperStrMap;
    QMap<kovrel::Resolution, QString> m_dpiStrMap;
    QMap<kovrel::OriDirection, QString> m_oriDirecStrMap;
    QMap<kovrel::FlipDirection, QString> m_flipDirecStrMap;
    QMap<kovrel::ColorMode, QString> m_colorModeStrMap;
    QMap<kovrel::ScanSrc, QString> m_sourceStrMap;
    QMap<kovrel::Format, QString> m_formatStrMap;
    QMap<kovrel::CompressLevel, QString> m_compModeStrMap;
    QMap<kovrel::ColorCorrect, QString> m_colorCorrectStrMap;
    QMap<kovrel::OriDocSeq, QString> m_oriDocSeqStrMap;
    QMap<kovrel::NoiseOPT, QString> m_noiseStrMap;
    QMap<kovrel::AdjustMode, QString> m_adjustModeStrMap;
    QMap<kovrel::FilterType, QString> m_filterStrMap;
    QMap<kovrel::MassConvert, QString> m_massConvertStrMap;
    // Full message and short (scan log) title of a scan status.
    QMap<kovrel::ScanStatus, QString> m_statusMsgMap;
    QMap<kovrel::ScanStatus, QString> m_statusTitleMap;

    static Translate* trans;

private:
    Translate();
};

// The tables, set once during static initialisation.
extern Translate* trObj;
// The empty (not null) text of an out-of-range lookup.
extern const QString EmptyStr;

// The text of a key, as Translate::getString.
QString GetStr(kovrel::StrEnum key);

// Texts of option values; a null text for a value without a row.
QString GetSourceStr(kovrel::ScanSrc value);
QString GetUcrStr(kovrel::UnderColorRemoval value);
QString GetSplitStr(kovrel::ImgSplit value);
QString GetMultiStr(kovrel::MultiType value);
QString GetMergeStr(kovrel::ImgMerge value);
QString GetPaperStr(kovrel::PaperType value);
QString GetOriDirecStr(kovrel::OriDirection value);
QString GetFlipDirecStr(kovrel::FlipDirection value);
QString GetColorModeStr(kovrel::ColorMode value);
QString GetFormatStr(kovrel::Format value);
QString GetCompModeStr(kovrel::CompressLevel value);
QString GetColorCorrectStr(kovrel::ColorCorrect value);
QString GetOriDocSeqStr(kovrel::OriDocSeq value);
QString GetNoiseStr(kovrel::NoiseOPT value);
QString GetAdjustModeStr(kovrel::AdjustMode value);
QString GetFilterStr(kovrel::FilterType value);
QString GetMassConvertStr(kovrel::MassConvert value);
// Texts of resolutions, found by the length of the (x, y) vector.
QString GetDpiStr(kovrel::Resolution value);
// Millimetre, Inch and Pixel have a text; any other value gives the empty text.
QString GetUnitStr(kovrel::PaperUnit unit);
