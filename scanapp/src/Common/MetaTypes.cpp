// Registration of the data model's meta types, stream operators and comparators.
#include "Common/MetaTypes.h"

#include <QMetaType>

#include <mutex>

#include "Common/Device/DriverAdapter.h"
#include "Common/Device/SimpleScannerInfo.h"
#include "Common/ImageInfo.h"
#include "Common/PaperGeometry.h"
#include "Common/ScanOptions.h"
#include "Common/ScanParams.h"
#include "Common/ScanTypes.h"

namespace kovrel {

// Makes the scan model's types usable in QVariant values, queued signal arguments and stored
// settings. One lambda registers the type names first, then the data-stream operators of the
// stored records, then the comparators of ScanArea. The names belong to the stored format:
// QVariant writes a user type's name ahead of its data and finds the type by that name when
// reading, so a renamed type can no longer be loaded from older settings.
void registerMetaTypes()
{
    // Concurrent first callers wait until the one running the lambda is done, so none returns with
    // half of the types registered.
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<ScanSrc>("kovrel::ScanSrc");
        qRegisterMetaType<ColorMode>("kovrel::ColorMode");
        qRegisterMetaType<PaperType>("kovrel::PaperType");
        qRegisterMetaType<PaperUnit>("kovrel::PaperUnit");
        qRegisterMetaType<ConnectionType>("kovrel::ConnectionType");
        qRegisterMetaType<OriDirection>("kovrel::OriDirection");
        qRegisterMetaType<FlipDirection>("kovrel::FlipDirection");
        qRegisterMetaType<ScanStatus>("kovrel::ScanStatus");
        qRegisterMetaType<TempModType>("kovrel::TempModType");
        qRegisterMetaType<Resolution>("kovrel::Resolution");
        qRegisterMetaType<WhiteningData>("kovrel::WhiteningData");
        qRegisterMetaType<AdjustMode>("kovrel::AdjustMode");
        qRegisterMetaType<ColorCorrect>("kovrel::ColorCorrect");
        qRegisterMetaType<CompressLevel>("kovrel::CompressLevel");
        qRegisterMetaType<ImgMerge>("kovrel::ImgMerge");
        qRegisterMetaType<ImgSplit>("kovrel::ImgSplit");
        qRegisterMetaType<MultiType>("kovrel::MultiType");
        qRegisterMetaType<NoiseOPT>("kovrel::NoiseOPT");
        qRegisterMetaType<OriDocSeq>("kovrel::OriDocSeq");
        qRegisterMetaType<UnderColorRemoval>("kovrel::UnderColorRemoval");
        qRegisterMetaType<RangValue>("kovrel::RangValue");
        qRegisterMetaType<ScanArea>("kovrel::ScanArea");
        qRegisterMetaType<ImageInfo>("kovrel::ImageInfo");
        qRegisterMetaType<ScanParams>("kovrel::ScanParams");
        qRegisterMetaType<ScanTemplate>("kovrel::ScanTemplate");
        // Queued connections look up argument types by name, so containers and pointers need their
        // own entries, spelled out with the namespace.
        qRegisterMetaType<QVector<ScanTemplate>>("QVector<kovrel::ScanTemplate>");
        qRegisterMetaType<SimpleScannerInfo>("kovrel::SimpleScannerInfo");
        qRegisterMetaType<std::vector<SimpleScannerInfo>>("std::vector<kovrel::SimpleScannerInfo>");
        qRegisterMetaType<std::shared_ptr<ImageInfo>>("std::shared_ptr<kovrel::ImageInfo>");
        qRegisterMetaType<std::shared_ptr<ScanParams>>("std::shared_ptr<kovrel::ScanParams>");
        qRegisterMetaType<std::shared_ptr<QByteArray>>("std::shared_ptr<QByteArray>");

        // Without stream operators a QVariant holding one of these types cannot be saved or
        // loaded; a type that newly goes into settings needs a line here too.
        qRegisterMetaTypeStreamOperators<ImageInfo>("kovrel::ImageInfo");
        qRegisterMetaTypeStreamOperators<ScanParams>("kovrel::ScanParams");
        qRegisterMetaTypeStreamOperators<ScanTemplate>("kovrel::ScanTemplate");
        qRegisterMetaTypeStreamOperators<QVector<ScanTemplate>>("QVector<kovrel::ScanTemplate>");
        qRegisterMetaTypeStreamOperators<SimpleScannerInfo>("kovrel::SimpleScannerInfo");
        qRegisterMetaTypeStreamOperators<std::vector<SimpleScannerInfo>>("std::vector<kovrel::SimpleScannerInfo>");

        // Lets QVariant compare two areas by value through operator== and operator< instead of by
        // identity.
        QMetaType::registerComparators<ScanArea>();
    });
}

}  // namespace kovrel
