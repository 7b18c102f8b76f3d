// The page bound of a job: the largest page a device may bring for it and the
// page buffer that follows from it. Every road that takes a page's size from
// the device checks the size against it before a buffer is had for the page.
#include <algorithm>
#include <cstring>

#include "CScannerBase.h"
#include "PaperSizeList.h"
#include "scani_debug.h"

namespace {

constexpr UINT64 kHundredthsMmPerInch = 2540;

// The longest side of the paper table's pages (its long paper), in
// hundredths of a millimetre.
UINT64 longestPaper()
{
    UINT64 longest = 0;
    for (const PaperSizeEntry& paper : g_PaperSizeList)
        longest = std::max<UINT64>(longest, static_cast<UINT64>(std::max(paper.width, paper.height)));
    return longest;
}

// Hundredths of an inch of the platform facts in hundredths of a millimetre.
UINT64 fromHundredthsInch(UINT16 value)
{
    return static_cast<UINT64>(value) * 254 / 10;
}

// Pixels at dpi of a length in hundredths of a millimetre, rounded up.
UINT64 pixelsAt(UINT64 hundredthsMm, int dpi)
{
    return (hundredthsMm * static_cast<UINT64>(dpi) + kHundredthsMmPerInch - 1) / kHundredthsMmPerInch;
}

// A side of a page with its margin: a tenth more and the overscan.
UINT64 withMargin(UINT64 pixels)
{
    return pixels + pixels / 10 + kPageOverscanPixels;
}

// A page buffer for width x height pixels of depth bytes, with the margins
// the job's own page buffer has.
UINT64 pageBufferBytes(UINT64 width, UINT64 height, UINT64 depth)
{
    return (height + 32) * (width * depth + 164);
}

}  // namespace

PageBound CScannerBase::pageBoundOf(const PageBoundJob& job)
{
    UINT64 width = job.width;
    UINT64 height = job.height;
    if (job.deviceSizesPage) {
        // The model's largest page: the areas of its capability record and
        // the largest page of its row; a feeder may bring long paper.
        const PlatformFacts& facts = platformFacts(job.platform);
        tagScannerAbility areas;
        memset(&areas, 0, sizeof areas);
        if (facts.capabilities.letterAreas)
            setLetterAreas(&areas);
        else
            setA3Areas(&areas);
        const UINT64 widest = std::max<UINT64>(
            {areas.FlatbedMaxWidth, areas.FeederMaxWidth, fromHundredthsInch(facts.largestPage.width)});
        UINT64 longest = std::max<UINT64>(
            {areas.FlatbedMaxLength, areas.FeederMaxLength, fromHundredthsInch(facts.largestPage.length)});
        if (job.source != 0)
            longest = std::max(longest, longestPaper());
        const int dpi = std::max(job.resolution, 0);
        width = pixelsAt(widest, dpi);
        height = pixelsAt(longest, dpi);
    }
    PageBound bound;
    bound.width = withMargin(width);
    bound.height = withMargin(height);
    return bound;
}

void CScannerBase::keepPageBound(bool deviceSizesPage)
{
    PageBoundJob job;
    job.platform = m_platform;
    job.source = m_nScanSrc;
    job.resolution = m_bImageScale ? m_nResMFP : m_nResolution;
    job.width = static_cast<UINT64>(std::max(m_inWidth, 0));
    job.height = static_cast<UINT64>(std::max(m_inLength, 0));
    job.deviceSizesPage = deviceSizesPage;
    m_pageBound = pageBoundOf(job);
    // A page of the bound in the deepest layout a decoder makes, or the
    // job's own page buffer and its output page where they are larger.
    UINT64 limit = std::max(pageBufferBytes(m_pageBound.width, m_pageBound.height, kMaxPageDepth),
                            pageBufferBytes(static_cast<UINT64>(std::max(m_outWidth, 0)),
                                            static_cast<UINT64>(std::max(m_outLenght, 0)), 3));
    UINT64 own = 0;
    if (jobPageBuffer(own))
        limit = std::max(limit, own);
    m_pageBufferLimit = std::max(limit, pageBufferSize());
    scani_debug_msg("%s::SetScanParameter: largest page %llu x %llu, page buffer at most %llu bytes\n", m_className,
                    static_cast<unsigned long long>(m_pageBound.width),
                    static_cast<unsigned long long>(m_pageBound.height),
                    static_cast<unsigned long long>(m_pageBufferLimit));
}

bool CScannerBase::admitPageOrCancel(UINT64 width, UINT64 height, UINT64 depth, const char* what)
{
    if (m_pageBound.admits(width, height, depth))
        return true;
    refusePage(width, height, depth, what);
    return false;
}

void CScannerBase::refusePage(UINT64 width, UINT64 height, UINT64 depth, const char* what)
{
    scani_debug_msg("%s::%s: page of %llu x %llu x %llu beyond the job's largest page %llu x %llu, refused\n",
                    m_className, what, static_cast<unsigned long long>(width),
                    static_cast<unsigned long long>(height), static_cast<unsigned long long>(depth),
                    static_cast<unsigned long long>(m_pageBound.width),
                    static_cast<unsigned long long>(m_pageBound.height));
    recordError(ERROR_Other);
    CancelScan();
}
