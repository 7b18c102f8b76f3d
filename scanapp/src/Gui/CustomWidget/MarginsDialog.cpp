// The common shape of the margin dialogs.
#include "Gui/CustomWidget/MarginsDialog.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Gui/CustomWidget/CustomDoubleSpinBox.h"

// Builds a popup with a caption over a two-by-two grid of margin boxes, configured by a Look that
// the derived dialog supplies. The boxes hold what the user edits, while m_margins holds the
// stored margins; reset() copies the stored ones into the boxes and value() reads the boxes. The
// constructor fills m_margins but does not touch the box values, so the stored margins appear once
// reset() has run.
MarginsDialog::MarginsDialog(QString title, const Look& look, QWidget* parent)
    : BaseDialogWithBtn(std::move(title), parent)
{
    setUpAsPopup();
    m_frame->setFixedSize(394, 238);
    setShadow();
    // An empty sheet would replace whatever style sheet the dialog already carries, so it is not
    // applied.
    if (look.dialogStyle[0] != '\0')
        setStyleSheet(look.dialogStyle);
    for (double& margin : m_margins)
        margin = look.margin;

    auto* caption = new QLabel(look.caption);
    caption->setFixedHeight(22);
    caption->setStyleSheet("font-size: 14px");
    auto makeBox = [&](const QString& name) {
        auto* box = new CustomDoubleSpinBox(this);
        box->setName(name);
        box->setRange(look.min, look.max);
        // A negative count leaves the box with the precision it was created with.
        if (look.decimals >= 0)
            box->setDecimals(look.decimals);
        box->setStyleSheet(look.boxStyle);
        return box;
    };
    m_topBox = makeBox(tr("上边"));
    m_bottomBox = makeBox(tr("下边"));
    m_leftBox = makeBox(tr("左边"));
    m_rightBox = makeBox(tr("右边"));

    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    grid->addWidget(caption, 0, 1, 1, 2);
    grid->addWidget(m_topBox, 1, 1);
    grid->addWidget(m_bottomBox, 1, 2);
    grid->addWidget(m_leftBox, 2, 1);
    grid->addWidget(m_rightBox, 2, 2);
    m_contentWidget->setFixedHeight(126);
    auto* layout = new QVBoxLayout(m_contentWidget);
    layout->setContentsMargins(24, 8, 24, 16);
    layout->addLayout(grid);

    m_cancelBtn->setText(look.resetText);
}

void MarginsDialog::reset()
{
    m_topBox->setValue(m_margins[0]);
    m_bottomBox->setValue(m_margins[1]);
    m_leftBox->setValue(m_margins[2]);
    m_rightBox->setValue(m_margins[3]);
}

kovrel::WhiteningData MarginsDialog::value() const
{
    kovrel::WhiteningData data;
    data.topMargin = m_topBox->value();
    data.bottomMargin = m_bottomBox->value();
    data.leftMargin = m_leftBox->value();
    data.rightMargin = m_rightBox->value();
    return data;
}

void MarginsDialog::onCancelClicked()
{
    reset();
}

void MarginsDialog::onCloseClicked()
{
    // The edits are dropped on closing, so the same dialog object shows the stored margins when it
    // is opened again.
    BaseDialogWithBtn::onCloseClicked();
    reset();
}
