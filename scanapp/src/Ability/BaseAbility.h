// The capability profile kovrel::BaseAbility of a device family: option lists, value ranges, flags and scan templates.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QStringList>
#include <QVector>

#include "Common/PaperGeometry.h"
#include "Common/ScanOptions.h"
#include "Common/ScanParams.h"
#include "Common/ScanTypes.h"

namespace kovrel {

// Abstract: one subclass per family fills the lists and flags, builds the default
// templates and parses the push-scan command. Used on the GUI thread only; shared
// by pointer (not copyable).
class BaseAbility {
public:
    explicit BaseAbility(int templateIndex);
    BaseAbility(const BaseAbility&) = delete;
    BaseAbility& operator=(const BaseAbility&) = delete;

    virtual ~BaseAbility();
    // Turns a push-scan command into scan parameters and a save format; false refuses
    // the command and leaves both unchanged.
    virtual bool parsePushCmd(QByteArray cmd, ScanParams& params, Format& format) = 0;
    // Adapts the lists that depend on the source. Here: nothing, false.
    virtual bool updateSource(ScanSrc source, ColorMode colorMode, PaperType paper);
    // Colour: multi-stream list [Single, ColorBlackWhite, ColorGray, ColorGrayBlackWhite];
    // Gray: [Single, GrayBlackWhite]; other modes keep it. Returns true.
    virtual bool updateColorMode(ColorMode colorMode, ScanSrc source, ScanArea area);
    // Nothing, false.
    virtual bool updatePaper(ScanArea area, ScanSrc source, ColorMode colorMode);
    // Adapts the resolution list. Here: nothing, false.
    virtual bool updateDpi(ScanSrc source, ScanArea area);
    // Adapts the split list. Here: nothing, false.
    virtual bool updateSplit(ScanSrc source);
    // A zero rectangle in millimetres on the whole flatbed (paper 57), resolution 0 x 0.
    virtual ScanArea getMaxPreviewArea(ScanSrc source);
    // Appends the family's default templates. Here: nothing.
    virtual void initDefTemp();
    // Adapts the lists to the current template. Here: nothing.
    virtual void initValueByCurTemp();

    // Template list. An index outside the list is refused with an ERROR log line:
    // getTemplate answers an empty default template, the changing operations do nothing.
    const QVector<ScanTemplate>& getTemplates() const { return m_templates; }
    const ScanTemplate& getTemplate(int index) const;
    const ScanTemplate& getCurTemplate() const;
    QStringList getTemplatesName() const;
    void appendTemplate(ScanTemplate tpl);
    void setTemplate(ScanTemplate tpl, int index);
    void replaceTemplate(int index, ScanTemplate tpl);
    void removeTemplate(int index);  // m_templateIndex is left for the caller to set
    void setTemplates(const QVector<ScanTemplate>& templates);
    void setTemplates(QVector<ScanTemplate>&& templates);
    // Whether index names a template of the list.
    bool hasTemplate(int index) const { return index >= 0 && index < m_templates.size(); }

    QVector<ScanSrc> getSource() const { return m_source; }
    void setSource(const QVector<ScanSrc>& list) { m_source = list; }
    QVector<ColorMode> getColorMode() const { return m_colorMode; }
    void setColorMode(const QVector<ColorMode>& list) { m_colorMode = list; }
    QVector<ColorCorrect> getColorCorrect() const { return m_colorCorrect; }
    void setColorCorrect(const QVector<ColorCorrect>& list) { m_colorCorrect = list; }
    QVector<Resolution> getResolution() const { return m_resolution; }
    void setResolution(const QVector<Resolution>& list) { m_resolution = list; }
    QVector<PaperType> getScanPaper() const { return m_scanPaper; }
    void setScanPaper(const QVector<PaperType>& list) { m_scanPaper = list; }
    QVector<CompressLevel> getCompQuality() const { return m_compQuality; }
    void setCompQuality(const QVector<CompressLevel>& list) { m_compQuality = list; }
    QVector<ImgMerge> getMerge() const { return m_merge; }
    void setMerge(const QVector<ImgMerge>& list) { m_merge = list; }
    QVector<PaperType> getMergeSize() const { return m_mergeSize; }
    void setMergeSize(const QVector<PaperType>& list) { m_mergeSize = list; }
    QVector<ImgSplit> getSplit() const { return m_split; }
    void setSplit(const QVector<ImgSplit>& list) { m_split = list; }
    QVector<MultiType> getMulti() const { return m_multi; }
    void setMulti(const QVector<MultiType>& list) { m_multi = list; }
    QVector<OriDocSeq> getOriginalDocSeq() const { return m_originalDocSeq; }
    void setOriginalDocSeq(const QVector<OriDocSeq>& list) { m_originalDocSeq = list; }
    RangValue getBrightness() const { return m_brightness; }
    void setBrightness(const RangValue& range) { m_brightness = range; }
    RangValue getContrast() const { return m_contrast; }
    void setCContrast(const RangValue& range) { m_contrast = range; }
    RangValue getGamma() const { return m_gamma; }
    void setGamma(const RangValue& range) { m_gamma = range; }
    RangValue getThreshold() const { return m_threshold; }
    void setThreshold(const RangValue& range) { m_threshold = range; }
    RangValue getSleepTimer() const { return m_sleepTimer; }
    void setSleepTimer(const RangValue& range) { m_sleepTimer = range; }
    RangValue getPowerTimer() const { return m_powerTimer; }
    void setPowerTimer(const RangValue& range) { m_powerTimer = range; }
    QVector<FilterType> getFilterType() const { return m_filterType; }
    void setFilterType(const QVector<FilterType>& list) { m_filterType = list; }
    QVector<MassConvert> getMassConvert() const { return m_massConvert; }
    void setMassConvert(const QVector<MassConvert>& list) { m_massConvert = list; }
    QVector<UnderColorRemoval> getUnderColorRemoval() const { return m_underColorRemoval; }
    void setUnderColorRemoval(const QVector<UnderColorRemoval>& list) { m_underColorRemoval = list; }
    QVector<NoiseOPT> getNoise() const { return m_noise; }
    void setNoise(const QVector<NoiseOPT>& list) { m_noise = list; }
    QVector<AdjustMode> getAdjust() const { return m_adjust; }
    void setAdjust(const QVector<AdjustMode>& list) { m_adjust = list; }
    int getPlatform() const { return m_platform; }

protected:
    QVector<ScanTemplate> m_templates;
    QVector<ScanSrc> m_source;
    QVector<ColorMode> m_colorMode;
    QVector<ColorCorrect> m_colorCorrect;
    QVector<Resolution> m_resolution;
    QVector<PaperType> m_scanPaper;
    QVector<CompressLevel> m_compQuality;
    QVector<ImgMerge> m_merge;
    QVector<PaperType> m_mergeSize;
    QVector<ImgSplit> m_split;
    QVector<MultiType> m_multi;
    QVector<OriDocSeq> m_originalDocSeq;
    RangValue m_brightness;
    RangValue m_contrast;
    RangValue m_gamma;      // tenths: 10 is a gamma of 1.0
    RangValue m_threshold;
    RangValue m_sleepTimer;
    RangValue m_powerTimer;
    QVector<FilterType> m_filterType;
    QVector<MassConvert> m_massConvert;
    QVector<UnderColorRemoval> m_underColorRemoval;
    QVector<NoiseOPT> m_noise;
    QVector<AdjustMode> m_adjust;
    QMap<PushScanPaper, PaperType> m_pushPaperMap;  // push-command paper code -> paper size

public:
    // Capability flags: which controls the settings panel offers.
    bool m_isSupportFilter = false;
    bool m_isSupportMassConvert = false;
    bool m_isSupportWhitening = false;
    bool m_isSupportIdScan = false;
    bool m_isSupportAutoCorrect = false;    // deskew
    bool m_isSupportAutoCrop = false;
    bool m_isSupportReverseImage = false;
    bool m_isSupportSideBySide = false;
    bool m_isSupportTextDirection = false;
    bool m_isSupportSkipBlankPage = false;
    bool m_isSupportDeviceSetting = false;
    bool m_isSupportA3 = false;             // the flatbed takes 297 x 432 mm
    bool m_isSupportAdf = false;            // document feeder
    bool m_isSupportAdfDuplex = false;      // the feeder scans both sides in one pass
    bool m_isSupportRawData = false;
    bool m_isSupportInitiative = false;
    bool m_isSecureDelete = false;          // overwrite page files before deleting them
    bool m_isSupportOriDirection = false;
    bool m_isSupportFlipDirection = false;
    bool m_isSupportImageScale = false;

    int m_templateIndex = 0;  // index into the template list of the current template

    // Other names of the capability flags, for callers that use them.
    bool& m_hasFilter = m_isSupportFilter;
    bool& m_hasMassConvert = m_isSupportMassConvert;
    bool& m_hasWhitening = m_isSupportWhitening;
    bool& m_hasIdScan = m_isSupportIdScan;
    bool& m_hasAutoDeskew = m_isSupportAutoCorrect;
    bool& m_hasAutoCrop = m_isSupportAutoCrop;
    bool& m_hasReverseImage = m_isSupportReverseImage;
    bool& m_hasSideBySide = m_isSupportSideBySide;
    bool& m_hasTextDirection = m_isSupportTextDirection;
    bool& m_hasSkipBlankPage = m_isSupportSkipBlankPage;
    bool& m_hasDeviceSettings = m_isSupportDeviceSetting;
    bool& m_hasA3Flatbed = m_isSupportA3;
    bool& m_hasAdf = m_isSupportAdf;
    bool& m_hasAutoDuplex = m_isSupportAdfDuplex;
    bool& m_hasRawData = m_isSupportRawData;
    bool& m_hasInitiative = m_isSupportInitiative;
    bool& m_hasOriDirection = m_isSupportOriDirection;
    bool& m_hasFlipDirection = m_isSupportFlipDirection;
    bool& m_hasImageScale = m_isSupportImageScale;

protected:
    int m_platform = 254;

    // Index tables of a family's push-scan command.
    struct PushCommandTables {
        const Resolution* resolutions;
        int resolutionCount;
        const Format* formats;
        int formatCount;
        bool unsignedBytes;   // bytes read as unsigned 8-bit (else signed)
        bool checkPaperCode;  // refuse a paper code outside 0..58
        const char* logSource;  // the family's source file for the log records
    };
    // The push-command parsing shared by the A3, Velmar, Tovik and Quorvane families.
    bool parsePushCommand(const QByteArray& cmd, ScanParams& params, Format& format,
                          const PushCommandTables& tables) const;

    // The lists a family picks from as the source changes; its constructor fills those
    // it uses.
    QVector<ScanSrc> m_baseSources;
    QVector<Resolution> m_mainResolutions;
    QVector<Resolution> m_secondResolutions;
    QVector<PaperType> m_papers;
    QVector<PaperType> m_flatbedPapers;
    QVector<PaperType> m_feederPapers;
    QVector<PaperType> m_feederDuplexPapers;
    QVector<ImgSplit> m_splitDuplex;
    QVector<ImgSplit> m_splitOther;

    // Paper rule A: the paper list of the source; manual duplex keeps the list. True.
    bool applySourcePapers(ScanSrc source);
    // Installs the main resolutions. True.
    bool applyMainResolutions();
    // Feeder duplex gets the duplex split list, other sources the other one. True.
    bool applySourceSplit(ScanSrc source);
    // Calls updateSource with the current template's source, colour mode and paper.
    void applyCurTemplateSource();
    // The end of a family's set-up: default templates, the given source list, the main
    // resolutions, then the lists of the current template.
    void installLists(const QVector<ScanSrc>& sources);
    // The image tools of the feeder families: whitening, ID scan, deskew, auto crop, and
    // a threshold default of 127.
    void enableImageTools();
};

}  // namespace kovrel
