// Capability profile of the platform-11 family.
#include "Ability/Ability_A3.h"

#include "Ability/DefaultTemplates.h"
#include "Ability/FamilyLists.h"
#include "Util/Logger.h"

namespace kovrel {

// Fills the source, resolution, paper, split and colour lists for platform 11, then installs them
// for the chosen sources. The overrides pass this family's tables and settings to shared helpers
// and ignore arguments that do not matter here. Whether the Adf sources exist is settled once, in
// the constructor, and the default templates depend on it later.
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

    // The match is case-sensitive, so a name with "zaz" gets no Adf sources.
    m_isSupportAdf = modelName.contains(QStringLiteral("ZAZ"), Qt::CaseSensitive);
    // Works on a copy, so m_baseSources keeps only Auto and Flatbed even when the Adf sources are
    // added.
    QVector<ScanSrc> sources = m_baseSources;
    if (m_isSupportAdf)
        sources << ScanSrc::Adf << ScanSrc::AdfDuplex;
    installLists(sources);

    m_isSupportA3 = true;
    enableImageTools();
    m_isSupportSideBySide = true;
}

bool Ability_A3::parsePushCmd(QByteArray cmd, ScanParams& params, Format& format)
{
    // Each table travels with its own element count, so the two must be changed together.
    const PushCommandTables tables{family::PushResolutionsA3, family::countOf(family::PushResolutionsA3),
                                   family::PushFormatsA3,     family::countOf(family::PushFormatsA3),
                                   false,                     true,
                                   "src/Ability/Ability_A3"};
    return parsePushCommand(cmd, params, format, tables);
}

bool Ability_A3::updateSource(ScanSrc source, ColorMode, PaperType)
{
    return applySourcePapers(source);
}

bool Ability_A3::updateDpi(ScanSrc, ScanArea)
{
    return applyMainResolutions();
}

bool Ability_A3::updateSplit(ScanSrc source)
{
    return applySourceSplit(source);
}

void Ability_A3::initDefTemp()
{
    // Adds to m_templates without clearing it first.
    m_templates += standardTemplates(m_isSupportAdf, PaperType::A4LongEdge, false);
}

void Ability_A3::initValueByCurTemp()
{
    applyCurTemplateSource();
}

}  // namespace kovrel
