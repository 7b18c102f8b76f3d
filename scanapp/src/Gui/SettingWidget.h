// The scan-settings panel: the chosen device family's options bound to its settings row model,
// the scan area with the preview canvas, the scan templates, and scan and preview requests.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRectF>

#include <memory>

#include "Ability/BaseAbility.h"
#include "Common/ImageInfo.h"
#include "Common/ScanParams.h"
#include "Gui/CustomWidget/BaseDialog.h"
#include "Gui/SettingManager/WidgetId.h"

class CustomDoubleSpinBox;
class DoubleSpinBox;
class SettingManagerBase;
class TemplateSaveDialog;
class Ui_SettingWidget;
class WhiteningView;

// A frameless, application-modal dialog. The family's settings manager decides which options
// are shown, usable and offered; the panel reports every change to it, marks the template
// entry with "* " while the controls differ from the template, and asks the main window to
// scan or preview through startScanSign. GUI thread only.
class SettingWidget : public BaseDialog {
    Q_OBJECT

public:
    explicit SettingWidget(QWidget* parent = nullptr);
    ~SettingWidget() override;

    // Installs a device's profile: its family's manager binds the controls; the rows are built
    // at the next showing. A profile of a platform without settings rules is refused.
    void updateAbility(std::shared_ptr<kovrel::BaseAbility> ability);
    // The copy the OK button made of changed settings; null when there is none.
    kovrel::ScanTemplate* getTmpPara() const { return m_tmpPara.get(); }
    void releaseTmpPara();
    // The shown template with every option read from the controls.
    kovrel::ScanTemplate getParaByWidget() const;
    void setTemplate(int index);
    // Shows a page of a preview scan on the canvas.
    void updatePreviewImg(std::shared_ptr<kovrel::ImageInfo> info, std::shared_ptr<QByteArray> data);
    // A length in whole pixels (truncated); 0 for an unknown unit.
    int convertToPixel(double value, kovrel::PaperUnit unit, unsigned int dpi) const;

    Ui_SettingWidget* form() const { return m_ui; }
    SettingManagerBase* manager() const { return m_manager; }
    std::shared_ptr<kovrel::BaseAbility> ability() const { return m_ability; }
    TemplateSaveDialog* templateSaveDialog() const { return m_tempSaveDlg; }
    WhiteningView* whiteningView() const { return m_whiteningView; }
    bool isTempChanged() const { return m_isTempChanged; }
    double scaleFactor() const { return m_scaleFactor; }
    int curTempIndex() const { return m_curTempIndex; }

signals:
    void startScanSign(kovrel::ScanParams params);
    void changeTemplateSign(int index, kovrel::TempModType type);

public slots:
    // Canvas toolbar and canvas.
    void clipBtnClicked(bool checked);
    void zoomInBtnClicked();
    void zoomOutBtnClicked();
    void clearBtnClicked();
    void setClearBtnEnabled(bool enabled);
    void changeUnitSlot(int index);
    void moveToSlot(QPoint delta);
    void moveSelectRectSlot(QPointF pos);
    void resizeSelectRectSlot(QRectF rect);

    // Scan-area boxes.
    void startXDSpinBoxEditFinished();
    void startYDSpinBoxEditFinished();
    void widthDSpinBoxEditFinished();
    void heightDSpinBoxEditFinished();

    // Templates.
    void appendTemplateSlot(QString name);
    void corverTemplateSlot(int index, QString name);
    void scanTempBoxCurIndexChanged(int index);
    void saveTempBtnClicked();
    void delTempBtnClicked();
    void defaultBtnClicked();

    // Pages.
    void basicSetUpBtnToggled(bool checked);
    void seniorSetUpBtnToggled(bool checked);
    void imgProcessBtnToggled(bool checked);
    void pageProcessBtnToggled(bool checked);
    void deviceBtnToggled(bool checked);

    // Options.
    void scanSourceBoxCurIndexChanged(int index);
    void scanColorModeBoxCurIndexChanged(int index);
    void scanDpiBoxCurIndexChanged(int index);
    void scanPaperBoxCurIndexChanged(int index);
    void oriDirectionBoxCurIndexChanged(int index);
    void flipDirectionBoxCurIndexChanged(int index);
    void scanCompTypeBoxCurIndexChanged(int index);
    void idScanBoxToggled(bool checked);
    void rawDataBoxToggled(bool checked);
    void noiseBoxCurIndexChanged(int index);
    void ColorCorrectBoxCurIndexChanged(int index);
    void ucrBoxCurIndexChanged(int index);
    void ImgZoomEditingFinished();
    void adjustBoxCurIndexChanged(int index);
    void gammaValueChanged(int value);
    void constrastValueChanged(int value);
    void brightValueChanged(int value);
    void thresholdValueChanged(int value);
    void descreenBoxToggled(bool checked);
    void fillHoleBoxToggled(bool checked);
    void autoFillWhiteBoxToggled(bool checked);
    void skipBlankPageBoxToggled(bool checked);
    void recogTextDirectBoxToggled(bool checked);
    void autoCorpBoxToggled(bool checked);
    void autoCorrectBoxToggled(bool checked);
    void reverseImgBoxToggled(bool checked);
    void sideBySideBoxToggled(bool checked);
    void whiteningBoxToggled(bool checked);
    void whiteningBtnClicked();
    void multiStreamBoxCurIndexChanged(int index);
    void imgMergeBoxCurIndexChanged(int index);
    void mergeSizeBoxCurIndexChanged(int index);
    void imgSplitBoxCurIndexChanged(int index);
    void orientBoxCurIndexChanged(int index);

    // Requests.
    void scanBtnClicked();
    void previewScanBtnClicked();
    void correctBtnClicked();

protected:
    // Return and Enter never close the panel; the area boxes react to clicks only while focused.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void initStyle();
    void initConnected();
    void mappingItems();
    void resetUI();
    void updateScanTempBox(int index);
    // Recomputes the changed state and the "* " mark of the template entry.
    bool isCurTemplateChanged();
    // With a preview shown: asks for a new preview, or removes the old one.
    void showPreviewDialog();
    // One option change: the rule, the row shown again when asked, then `followUp`.
    template <typename FollowUp>
    void optionChanged(WidgetId id, const QVariant& value, bool showRow, FollowUp followUp);
    void optionChanged(WidgetId id, const QVariant& value, bool showRow);
    void areaEditFinished(CustomDoubleSpinBox* box, WidgetId id);
    void verifySpinBoxInput(CustomDoubleSpinBox* box);
    // One inch in the unit of the unit box (the smallest selection).
    double oneInch() const;
    // A request without a resolution gets the shown one.
    void requestableResolution(kovrel::ScanParams& params) const;
    // A confirmation box with an empty title, "取消" and "确定"; true when confirmed.
    bool confirm(const QString& message, QWidget* parent);

    Ui_SettingWidget* m_ui = nullptr;
    std::shared_ptr<kovrel::BaseAbility> m_ability;
    std::unique_ptr<kovrel::ScanTemplate> m_tmpPara;
    bool m_isTempChanged = false;
    double m_scaleFactor = 1.0;
    double m_maxScaleFactor = 2.25;
    double m_minScaleFactor = 1.0;
    int m_curTempIndex = 0;
    bool m_isVerifying = false;
    TemplateSaveDialog* m_tempSaveDlg = nullptr;
    WhiteningView* m_whiteningView = nullptr;
    SettingManagerBase* m_manager = nullptr;
    QList<DoubleSpinBox*> m_spinBoxList;
};
