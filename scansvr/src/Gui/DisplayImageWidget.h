// The page view: one page image, fitted when it arrives and zoomable, with the OCR text panel under it.
#pragma once

#include <QImage>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <memory>

#include "Gui/ViewWork.h"

class QLabel;
class QScrollArea;
class QSplitter;
class OCRText;
class PageLabel;
struct ViewedPage;

class DisplayImageWidget : public QWidget {
    Q_OBJECT
public:
    explicit DisplayImageWidget(QWidget* parent = nullptr);

    // The scale (percent) at which the last page first fitted.
    int GetFitScaleValue() const { return m_nFitScale; }
    int scale() const { return m_nScale; }
    int rotation() const { return m_nRotation; }
    QLabel* imageLabel() const;
    OCRText* textPanel() const { return m_pText; }
    // How many times a page (or a clear) was asked for so far (SetImage).
    quint64 pagesAsked() const { return m_nPagesAsked; }

    // Set while the text panel shows a recognised text; the browser sets and clears it too.
    bool m_bShowText = false;

public slots:
    // Shows the page of a tagTImageInfo, fitted to the view; an invalid value or a page without image clears it.
    // The page is read and fitted by a worker: it is shown, and its scale reported, when its picture is ready,
    // unless another page or a clear was asked for meanwhile.
    void SetImage(QVariant value);
    // Sets the scale (percent, not clamped) and redraws (the picture at that scale comes from a worker).
    void ScaleValueChanged(int percent);
    // A text file into the text panel (which is shown); an empty path clears the text.
    void ReadText(QString path);

signals:
    void ScaleValueChanged_sig(int scaleValue);

protected:
    // Ctrl + wheel zooms by 5 percent within 5..400.
    void wheelEvent(QWheelEvent* event) override;
    // Ctrl + wheel over the page reaches wheelEvent instead of scrolling.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Draws the page at the current scale and rotation.
    void ReflashImage();
    // Shows the page fitted into scaled, and takes its scale as the current and the fit scale.
    void ShowFitted(const QImage& scaled);
    // A new request of the view: what workers bring for earlier ones is dropped, and those not begun are not done.
    quint64 newRequest();

    PageLabel* m_pImageLabel;
    QScrollArea* m_pScrollArea;
    OCRText* m_pText;
    QSplitter* m_pSplitter;
    quint64 m_nPagesAsked = 0;
    // The page shown; none while a new one is being read.
    std::shared_ptr<const ViewedPage> m_page;
    quint64 m_nRequest = 0;
    // The newest request, as the workers see it.
    std::shared_ptr<std::atomic<quint64>> m_pLatest;
    ViewReturn m_return{this};
    int m_nRotation = 360;
    int m_nScale = 100;
    int m_nFitScale = 100;
};
