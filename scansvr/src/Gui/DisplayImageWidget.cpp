// The page view: one page image, fitted when it arrives and zoomable, with the OCR text panel under it.
#include "Gui/DisplayImageWidget.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QSplitter>
#include <QTransform>
#include <QWheelEvent>

#include <atomic>

#include "Document/ImageInfo.h"
#include "Gui/OCRText.h"
#include "Image/PageImage.h"
#include "Gui/PageLabel.h"
#include "Image/ScaledBmp.h"

// A page as the view holds it: decoded whole, or, for a page read at the size shown, its file and a picture of it
// at most 2048 pixels a side; the page's own size either way. Workers read it while the view may hold it.
struct ViewedPage {
    QImage image;
    QString largePath;
    QImage overview;
    QSize size;
    // What a paint shows of a zoomed page while its part in view is being made: the overview of a page read at the
    // size shown, the fitted picture of another.
    QImage preview;
};

namespace {

constexpr int kWheelStep = 5;
constexpr int kWheelMin = 5;
constexpr int kWheelMax = 400;
// The picture of a page read at the size shown that serves the fit and the smaller scales.
constexpr int kOverviewSide = 2048;
// The largest picture of a zoomed page; a page shown larger is drawn part by part as it comes into view.
constexpr qint64 kPictureBytes = qint64(64) << 20;

// Parts of a page decoded whole, shown at size: each shown pixel is the page pixel under its top left corner
// (as the fast scaling of a picture). Only the page pixels under the part are copied and converted.
PageLabel::Parts wholeImageParts(const QImage& image, const QSize& size)
{
    return [image, size](const QRect& part) {
        const qint64 w = image.width();
        const qint64 h = image.height();
        auto pageX = [&](qint64 x) { return int(x * w / size.width()); };
        auto pageY = [&](qint64 y) { return int(y * h / size.height()); };
        const QRect under(QPoint(pageX(part.left()), pageY(part.top())),
                          QPoint(pageX(part.right()), pageY(part.bottom())));
        const QImage piece = image.copy(under).convertToFormat(QImage::Format_RGB32);
        QImage out(part.size(), QImage::Format_RGB32);
        if (piece.isNull() || out.isNull())
            return QImage();
        for (int y = 0; y < out.height(); ++y) {
            const auto* from = reinterpret_cast<const QRgb*>(piece.constScanLine(pageY(part.top() + y) - under.top()));
            auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < out.width(); ++x)
                to[x] = from[pageX(part.left() + x) - under.left()];
        }
        return out;
    };
}

// A picture as the label shows it, so that the GUI thread takes it without converting it.
QImage forShowing(QImage picture)
{
    const QImage::Format shown =
        picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (picture.isNull() || picture.format() == shown)
        return picture;
    return picture.convertToFormat(shown);
}

// What a worker gives for a page to show: the page (none when its file does not read) and its fitted picture.
struct Fitted {
    std::shared_ptr<const ViewedPage> page;
    QImage picture;
};

// Reads the page at path (decoded: the image decoded ahead, if any) and fits it into a view of that size: the
// view's size when the page is taller than the view, else the page's own size, aspect ratio kept.
Fitted fitPage(const QString& path, const QImage& decoded, const QSize& view)
{
    noteViewWork(ViewWork::PagePicture);
    auto page = std::make_shared<ViewedPage>();
    Fitted fitted;
    if (readAtShownSize(path)) {
        page->size = scaledBmpSize(path);
        const QSize overview = page->size.scaled(QSize(kOverviewSide, kOverviewSide), Qt::KeepAspectRatio);
        page->overview = readBmpScaled(path, overview, QRect(QPoint(0, 0), overview));
        if (page->overview.isNull())
            return fitted;
        page->largePath = path;
        page->preview = page->overview;
        const QSize target = page->size.height() > view.height() ? view : page->size;
        const QSize size = page->size.scaled(target, Qt::KeepAspectRatio);
        if (size.width() <= overview.width() && size.height() <= overview.height())
            fitted.picture = page->overview.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        else
            fitted.picture = readBmpScaled(path, size, QRect(QPoint(0, 0), size));
    } else {
        page->image = decoded.isNull() ? loadPageImage(path) : decoded;
        if (page->image.isNull())
            return fitted;
        page->size = page->image.size();
        const QSize target = page->size.height() > view.height() ? view : page->size;
        fitted.picture = forShowing(page->image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        page->preview = fitted.picture;
    }
    fitted.page = std::move(page);
    return fitted;
}

// Whether the page at shown is drawn from its overview: one that is large enough.
bool fromOverview(const ViewedPage& page, const QSize& shown)
{
    return !page.overview.isNull() && shown.width() <= page.overview.width() &&
           shown.height() <= page.overview.height();
}

// Whether the page at shown is one picture (else it is drawn part by part): from the overview, or from the whole
// image while the picture stays within its bytes.
bool asOnePicture(const ViewedPage& page, const QSize& shown)
{
    return fromOverview(page, shown) ||
           (!page.image.isNull() && qint64(shown.width()) * shown.height() * 4 <= kPictureBytes);
}

// The page at shown as one picture, turned by rotation: smoothly scaled from the overview, fast from the whole image.
QImage zoomedPicture(const ViewedPage& page, const QSize& shown, int rotation)
{
    noteViewWork(ViewWork::PagePicture);
    QImage picture;
    if (fromOverview(page, shown))
        picture = page.overview.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    else
        picture = page.image.scaled(shown, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (picture.isNull())
        return picture;
    return forShowing(picture.transformed(QTransform().rotate(rotation), Qt::FastTransformation));
}

// Parts of the page at shown, upright, for a page too large to be one picture.
PageLabel::Parts pageParts(const ViewedPage& page, const QSize& shown)
{
    if (!page.image.isNull())
        return wholeImageParts(page.image, shown);
    const QString path = page.largePath;
    return [path, shown](const QRect& part) { return readBmpScaled(path, shown, part); };
}

}  // namespace

DisplayImageWidget::DisplayImageWidget(QWidget* parent)
    : QWidget(parent)
    , m_pImageLabel(new PageLabel)
    , m_pScrollArea(new QScrollArea)
    , m_pText(new OCRText)
    , m_pSplitter(new QSplitter(Qt::Vertical, this))
    , m_pLatest(std::make_shared<std::atomic<quint64>>(0))
{
    registerImageInfoType();
    m_pImageLabel->setMinimumSize(600, 500);
    m_pImageLabel->setAlignment(Qt::AlignCenter);
    m_pScrollArea->setBackgroundRole(QPalette::Dark);
    m_pScrollArea->setAutoFillBackground(true);
    m_pScrollArea->setAlignment(Qt::AlignCenter);
    m_pScrollArea->setWidget(m_pImageLabel);
    m_pScrollArea->viewport()->installEventFilter(this);
    m_pText->setMinimumHeight(100);
    m_pText->hide();
    m_pSplitter->addWidget(m_pScrollArea);
    m_pSplitter->addWidget(m_pText);
    m_pSplitter->setStretchFactor(0, 6);
    m_pSplitter->setStretchFactor(1, 4);
    setBackgroundRole(QPalette::Light);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    QGridLayout* layout = new QGridLayout(this);
    layout->addWidget(m_pSplitter, 0, 0);
}

QLabel* DisplayImageWidget::imageLabel() const
{
    return m_pImageLabel;
}

quint64 DisplayImageWidget::newRequest()
{
    m_pLatest->store(++m_nRequest);
    return m_nRequest;
}

void DisplayImageWidget::SetImage(QVariant value)
{
    const quint64 request = newRequest();
    ++m_nPagesAsked;
    // The page shown before goes, on a worker: a whole page image takes long to free.
    letGoAside(std::move(m_page));
    const tagTImageInfo page = value.canConvert<tagTImageInfo>() ? value.value<tagTImageInfo>() : tagTImageInfo();
    if (!value.isValid() || page.strImagePath.isEmpty()) {
        m_pImageLabel->clearPage();
        return;
    }
    const QString path = page.strImagePath;
    // A page the processing thread decoded ahead is not decoded again.
    const QImage decoded = sharedPageImage(path);
    const QSize view = size();
    const std::shared_ptr<const std::atomic<quint64>> latest = m_pLatest;
    m_return.run<Fitted>(
        ViewLane::Page,
        [path, decoded, view, latest, request]() {
            return latest->load() == request ? fitPage(path, decoded, view) : Fitted();
        },
        [this, request](Fitted& fitted) {
            if (request != m_nRequest) {
                letGoAside(std::move(fitted.page));
                return;
            }
            if (!fitted.page) {
                m_pImageLabel->showPicture(QPixmap());
                return;
            }
            m_page = std::move(fitted.page);
            ShowFitted(fitted.picture);
        });
}

void DisplayImageWidget::ShowFitted(const QImage& scaled)
{
    if (scaled.isNull())
        return;
    m_pImageLabel->resize(scaled.size());
    m_pImageLabel->showPicture(QPixmap::fromImage(scaled));
    const int fit = scaled.height() * 100 / m_page->size.height();
    emit ScaleValueChanged_sig(fit);
    m_nScale = fit;
    m_nFitScale = fit;
    m_nRotation = 360;
}

void DisplayImageWidget::ReflashImage()
{
    if (!m_page)
        return;
    const quint64 request = newRequest();
    const QSize size = m_page->size;
    const QSize target(size.width() * m_nScale / 100, size.height() * m_nScale / 100);
    const QSize shown = target.isEmpty() ? QSize(0, 0) : size.scaled(target, Qt::KeepAspectRatio);
    if (shown.isEmpty()) {
        m_pImageLabel->resize(shown);
        m_pImageLabel->showPicture(QPixmap());
        return;
    }
    const std::shared_ptr<const ViewedPage> page = m_page;
    if (!asOnePicture(*page, shown)) {
        // Larger than a picture should be: only what comes into view is drawn, upright.
        m_pImageLabel->showParts(shown, pageParts(*page, shown), page->preview);
        return;
    }
    const int rotation = m_nRotation;
    const std::shared_ptr<const std::atomic<quint64>> latest = m_pLatest;
    m_return.run<QImage>(
        ViewLane::Page,
        [page, shown, rotation, latest, request]() {
            return latest->load() == request ? zoomedPicture(*page, shown, rotation) : QImage();
        },
        [this, page, shown, request](QImage& picture) {
            if (request != m_nRequest)
                return;
            if (picture.isNull()) {
                // No memory for the picture: drawn part by part instead.
                m_pImageLabel->showParts(shown, pageParts(*page, shown), page->preview);
                return;
            }
            m_pImageLabel->resize(picture.size());
            m_pImageLabel->showPicture(QPixmap::fromImage(std::move(picture)));
        });
}

void DisplayImageWidget::ScaleValueChanged(int percent)
{
    m_nScale = percent;
    ReflashImage();
}

void DisplayImageWidget::ReadText(QString path)
{
    if (path.isEmpty()) {
        m_pText->UpdateText(QByteArray());
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    m_pText->UpdateText(file.readAll());
    file.close();
    m_bShowText = true;
    m_pText->show();
}

void DisplayImageWidget::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        event->ignore();
        return;
    }
    m_nScale += event->angleDelta().y() > 0 ? kWheelStep : -kWheelStep;
    m_nScale = qBound(kWheelMin, m_nScale, kWheelMax);
    ReflashImage();
    emit ScaleValueChanged_sig(m_nScale);
    event->accept();
}

bool DisplayImageWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pScrollArea->viewport() && event->type() == QEvent::Wheel) {
        QWheelEvent* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            wheelEvent(wheel);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
