// Capability profile of the platform-11 family.
#include "Ability/Ability_A3.h"

#include "Ability/DefaultTemplates.h"
#include "Ability/FamilyLists.h"
#include "Util/Logger.h"

namespace kovrel {

Ability_A3::Ability_A3(QString modelName, int templateIndex) : BaseAbility(templateIndex)
{
    KLOG_INFO("Ability_A3");
    m_platform = 11;
    m_baseSources = {ScanSrc::Auto, ScanSrc::Flatbed};
    m_mainResolutions = {DPI_200, DPI_300, DPI_600};
    m_secondResolutions = {DPI_200, DPI_300, DPI_600};
    m_papers = family::thirteenPapers();
    m_flatbedPapers = family::withPapers(m_papers, {PaperType::Flatbed, PaperType::Manual});
    m_feederPapers = family::withPapers(m_papers, {PaperType::Auto});
    m_feederDuplexPapers = m_feederPapers;
    m_splitDuplex = family::splitWithBooklet();
    m_splitOther = family::splitWithoutBooklet();
    m_colorMode = family::allColorModes();

    m_isSupportAdf = modelName.contains(QStringLiteral("ZAZ"), Qt::CaseSensitive);
    initDefTemp();
    m_source = m_baseSources;
    if (m_isSupportAdf)
        m_source << ScanSrc::Adf << ScanSrc::AdfDuplex;
    m_resolution = m_mainResolutions;
    initValueByCurTemp();

    m_isSupportA3 = true;
    m_isSupportWhitening = true;
    m_isSupportIdScan = true;
    m_isSupportAutoCorrect = true;
    m_isSupportAutoCrop = true;
    m_isSupportSideBySide = true;
    m_threshold = RangValue{0, 255, 127};
}

bool Ability_A3::parsePushCmd(QByteArray cmd, ScanParams& params, Format& format)
{
    const PushCommandTables tables{family::PushResolutionsA3, family::countOf(family::PushResolutionsA3),
                                   family::PushFormatsA3,     family::countOf(family::PushFormatsA3),
                                   false,                     true,
                                   "src/Ability/Ability_A3"};
    return parsePushCommand(cmd, params, format, tables);
}

bool Ability_A3::updateSource(ScanSrc source, ColorMode, PaperType)
{
    switch (source) {
    case ScanSrc::Flatbed:
        m_scanPaper = m_flatbedPapers;
        break;
    case ScanSrc::Adf:
        m_scanPaper = m_feederPapers;
        break;
    case ScanSrc::AdfDuplex:
        m_scanPaper = m_feederDuplexPapers;
        break;
    case ScanSrc::AdfManualDuplex:
        break;
    default:
        m_scanPaper = m_papers;
        break;
    }
    return true;
}

bool Ability_A3::updateDpi(ScanSrc, ScanArea)
{
    m_resolution = m_mainResolutions;
    return true;
}

bool Ability_A3::updateSplit(ScanSrc source)
{
    m_split = (source == ScanSrc::AdfDuplex) ? m_splitDuplex : m_splitOther;
    return true;
}

void Ability_A3::initDefTemp()
{
    m_templates += standardTemplates(m_isSupportAdf, PaperType::A4LongEdge, false);
}

void Ability_A3::initValueByCurTemp()
{
    const ScanParams& cur = getCurTemplate().params;
    updateSource(cur.source, cur.colorMode, cur.paper);
}

}  // namespace kovrel
