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

namespace {

constexpr int kWheelStep = 5;
constexpr int kWheelMin = 5;
constexpr int kWheelMax = 400;

}  // namespace

DisplayImageWidget::DisplayImageWidget(QWidget* parent)
    : QWidget(parent)
    , m_pImageLabel(new QLabel)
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

void DisplayImageWidget::SetImage(QVariant value)
{
    if (!value.isValid()) {
        m_pImageLabel->clear();
        return;
    }
    const tagTImageInfo page = value.canConvert<tagTImageInfo>() ? value.value<tagTImageInfo>() : tagTImageInfo();
    m_image = QImage();
    if (page.strImagePath.isEmpty()) {
        m_pImageLabel->clear();
        return;
    }
    m_image = loadPageImage(page.strImagePath);
    if (m_image.isNull()) {
        m_pImageLabel->setPixmap(QPixmap());
        return;
    }
    const QSize target = m_image.height() > height() ? size() : m_image.size();
    const QImage scaled = m_image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        return;
    m_pImageLabel->resize(scaled.size());
    m_pImageLabel->setPixmap(QPixmap::fromImage(scaled));
    const int fit = scaled.height() * 100 / m_image.height();
    emit ScaleValueChanged_sig(fit);
    m_nScale = fit;
    m_nFitScale = fit;
    m_nRotation = 360;
}

void DisplayImageWidget::ReflashImage()
{
    if (m_image.isNull())
        return;
    const QSize target(m_image.width() * m_nScale / 100, m_image.height() * m_nScale / 100);
    QImage shown = m_image.scaled(target, Qt::KeepAspectRatio, Qt::FastTransformation);
    shown = shown.transformed(QTransform().rotate(m_nRotation), Qt::FastTransformation);
    m_pImageLabel->resize(shown.size());
    m_pImageLabel->setPixmap(QPixmap::fromImage(shown));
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
