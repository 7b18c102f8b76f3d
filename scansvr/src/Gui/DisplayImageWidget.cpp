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

#include "Document/ImageInfo.h"
#include "Gui/OCRText.h"
#include "Gui/PageImage.h"
#include "Gui/PageLabel.h"
#include "Image/ScaledBmp.h"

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

}  // namespace

DisplayImageWidget::DisplayImageWidget(QWidget* parent)
    : QWidget(parent)
    , m_pImageLabel(new PageLabel)
    , m_pScrollArea(new QScrollArea)
    , m_pText(new OCRText)
    , m_pSplitter(new QSplitter(Qt::Vertical, this))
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

void DisplayImageWidget::SetImage(QVariant value)
{
    if (!value.isValid()) {
        m_pImageLabel->clearPage();
        return;
    }
    const tagTImageInfo page = value.canConvert<tagTImageInfo>() ? value.value<tagTImageInfo>() : tagTImageInfo();
    m_image = QImage();
    m_strLargePath.clear();
    m_overview = QImage();
    m_pageSize = QSize();
    if (page.strImagePath.isEmpty()) {
        m_pImageLabel->clearPage();
        return;
    }
    if (readAtShownSize(page.strImagePath)) {
        SetLargeImage(page.strImagePath);
        return;
    }
    m_image = loadPageImage(page.strImagePath);
    if (m_image.isNull()) {
        m_pImageLabel->showPicture(QPixmap());
        return;
    }
    m_pageSize = m_image.size();
    const QSize target = m_image.height() > height() ? size() : m_image.size();
    ShowFitted(m_image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void DisplayImageWidget::SetLargeImage(const QString& path)
{
    const QSize pageSize = scaledBmpSize(path);
    const QSize overview = pageSize.scaled(QSize(kOverviewSide, kOverviewSide), Qt::KeepAspectRatio);
    m_overview = readBmpScaled(path, overview, QRect(QPoint(0, 0), overview));
    if (m_overview.isNull()) {
        m_pImageLabel->showPicture(QPixmap());
        return;
    }
    m_strLargePath = path;
    m_pageSize = pageSize;
    const QSize target = pageSize.height() > height() ? size() : pageSize;
    const QSize fitted = pageSize.scaled(target, Qt::KeepAspectRatio);
    if (fitted.isEmpty())
        return;
    if (fitted.width() <= overview.width() && fitted.height() <= overview.height())
        ShowFitted(m_overview.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    else
        ShowFitted(readBmpScaled(path, fitted, QRect(QPoint(0, 0), fitted)));
}

void DisplayImageWidget::ShowFitted(const QImage& scaled)
{
    if (scaled.isNull())
        return;
    m_pImageLabel->resize(scaled.size());
    m_pImageLabel->showPicture(QPixmap::fromImage(scaled));
    const int fit = scaled.height() * 100 / m_pageSize.height();
    emit ScaleValueChanged_sig(fit);
    m_nScale = fit;
    m_nFitScale = fit;
    m_nRotation = 360;
}

void DisplayImageWidget::ReflashImage()
{
    if (m_image.isNull() && m_overview.isNull())
        return;
    const QSize target(m_pageSize.width() * m_nScale / 100, m_pageSize.height() * m_nScale / 100);
    const QSize shown = target.isEmpty() ? QSize(0, 0) : m_pageSize.scaled(target, Qt::KeepAspectRatio);
    QImage picture;
    if (shown.isEmpty()) {
        m_pImageLabel->resize(shown);
        m_pImageLabel->showPicture(QPixmap());
        return;
    }
    if (!m_overview.isNull() && shown.width() <= m_overview.width() && shown.height() <= m_overview.height())
        picture = m_overview.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    else if (!m_image.isNull() && qint64(shown.width()) * shown.height() * 4 <= kPictureBytes)
        picture = m_image.scaled(shown, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (picture.isNull()) {
        // Larger than a picture should be: only what comes into view is drawn, upright.
        const QString path = m_strLargePath;
        const PageLabel::Parts fromFile = [path, shown](const QRect& part) { return readBmpScaled(path, shown, part); };
        m_pImageLabel->showParts(shown, m_image.isNull() ? fromFile : wholeImageParts(m_image, shown));
        return;
    }
    picture = picture.transformed(QTransform().rotate(m_nRotation), Qt::FastTransformation);
    m_pImageLabel->resize(picture.size());
    m_pImageLabel->showPicture(QPixmap::fromImage(picture));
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
