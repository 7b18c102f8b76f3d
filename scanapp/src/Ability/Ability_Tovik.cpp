// Capability profile of the platform-14 family.
#include "Ability/Ability_Tovik.h"

#include "Ability/DefaultTemplates.h"
#include "Ability/FamilyLists.h"
#include "Util/Logger.h"

namespace kovrel {

// Fills the lists and flags of a feeder device whose one-pass duplex depends on the exact model
// name, and hands push commands to the shared parser. The constructor derives the duplex flag from
// the name, builds the source list from it and then installs templates and lists. A later change
// of source alters no list, because updateSource only reports success.
const char* const Ability_Tovik::DuplexModelName = "RV6194LQN series";

// The name is moved into m_modelName, so the body must read the member and not the parameter.
Ability_Tovik::Ability_Tovik(QString modelName, int templateIndex)
    : BaseAbility(templateIndex), m_modelName(std::move(modelName))
{
    KLOG_INFO("Ability_Tovik");
    m_platform = 14;
    m_baseSources = {ScanSrc::Auto, ScanSrc::Flatbed};
    m_mainResolutions = {DPI_75, DPI_150, DPI_300, DPI_600, DPI_1200};
    m_secondResolutions = m_mainResolutions;
    m_papers = family::eightPapers();
    m_flatbedPapers = family::withPapers(m_papers, {PaperType::Flatbed, PaperType::Manual});
    m_splitDuplex = family::splitWithoutBooklet();
    m_splitOther = family::splitWithoutBooklet();
    m_colorMode = family::allColorModes();

    m_isSupportAdf = true;
    // The whole name must match, including case; a name with an extra suffix leaves the flag false
    // and AdfDuplex out of the sources.
    m_isSupportAdfDuplex = (m_modelName == QLatin1String(DuplexModelName));
    QVector<ScanSrc> sources = m_baseSources;
    sources << ScanSrc::Adf;
    if (m_isSupportAdfDuplex)
        sources << ScanSrc::AdfDuplex;
    // Comes after the feeder flag and the resolutions are set, since it reads both.
    installLists(sources);

    enableImageTools();
}

bool Ability_Tovik::parsePushCmd(QByteArray cmd, ScanParams& params, Format& format)
{
    // Signed bytes and a checked paper code: 0xFF reads as -1 and is refused.
    const PushCommandTables tables{family::PushResolutionsFull, family::countOf(family::PushResolutionsFull),
                                   family::PushFormatsTovik,    family::countOf(family::PushFormatsTovik),
                                   false,                       true,
                                   "src/Ability/Ability_Tovik"};
    return parsePushCommand(cmd, params, format, tables);
}

bool Ability_Tovik::updateSource(ScanSrc, ColorMode, PaperType)
{
    return true;
}

void Ability_Tovik::initDefTemp()
{
    m_templates += standardTemplates(m_isSupportAdf, PaperType::A4, false);
}

void Ability_Tovik::initValueByCurTemp()
{
    applyCurTemplateSource();
}

}  // namespace kovrel
