// The page-order chooser with its picture.
#include "Gui/CustomWidget/OrientWidget.h"

#include <QHBoxLayout>
#include <QLabel>

#include "Common/ScanOptions.h"
#include "Gui/CustomWidget/CustomComboBox.h"
#include "Gui/CustomWidget/WidgetResources.h"
#include "Util/Translate.h"

namespace {

// Picture of a page order; data that does not convert counts as the first order.
QString pictureStyle(const QVariant& data)
{
    switch (data.value<kovrel::OriDocSeq>()) {
    case kovrel::OriDocSeq::RightToLeft:
        return "image: url(:/res/res/right2Left.png);";
    case kovrel::OriDocSeq::LeftToRight:
        return "image: url(:/res/res/left2Right.png);";
    case kovrel::OriDocSeq::BottomToTop:
        return "image: url(:/res/res/down2Up.png);";
    case kovrel::OriDocSeq::TopToBottom:
        return "image: url(:/res/res/up2Down.png);";
    }
    // A value outside the four orders ends here, and the empty style shows no picture.
    return QString();
}

}  // namespace

// Puts the drop-down and the picture side by side. Both are created without a parent and are taken
// over by this widget when they enter its layout. The picture follows the drop-down through
// curIndexChangedSlot(), which also passes the change on to the owner.
OrientWidget::OrientWidget(QWidget* parent)
    : QWidget(parent)
{
    initWidgetResources();
    m_comboBox = new CustomComboBox(nullptr);
    m_picture = new QLabel(nullptr);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_comboBox->setMinimumSize(234, 56);
    m_comboBox->setMaximumSize(234, 56);
    layout->addWidget(m_comboBox);
    layout->addWidget(m_picture);
    connect(m_comboBox, &CustomComboBox::curIndexChanged, this, &OrientWidget::curIndexChangedSlot);
    m_comboBox->setTitle(GetStr(kovrel::StrEnum(134)));
}

void OrientWidget::addItem(QString const& text, QVariant const& data)
{
    m_comboBox->addItem(text, data);
}

// Neither this nor removeItem() refreshes the picture directly; that is left to the index change
// signalled by the drop-down.
void OrientWidget::clear()
{
    m_comboBox->clear();
}

QVariant OrientWidget::currentData() const
{
    return m_comboBox->currentData();
}

QString OrientWidget::currentText() const
{
    return m_comboBox->currentText();
}

int OrientWidget::currentIndex() const
{
    return m_comboBox->currentIndex();
}

void OrientWidget::removeItem(int i)
{
    m_comboBox->removeItem(i);
}

void OrientWidget::setItemText(int i, QString const& text)
{
    m_comboBox->setItemText(i, text);
}

int OrientWidget::findData(QVariant const& value) const
{
    return m_comboBox->findData(value);
}

// The picture is refreshed here as well, so it is right even when the drop-down does not signal,
// for instance if the index stays the same.
void OrientWidget::setCurrentIndex(int i)
{
    m_comboBox->setCurrentIndex(i);
    updatePicture();
}

void OrientWidget::updatePicture()
{
    m_picture->setStyleSheet(pictureStyle(m_comboBox->currentData()));
}

// The picture is updated before the signal goes out, so receivers already find it matching the new
// index.
void OrientWidget::curIndexChangedSlot(int index)
{
    updatePicture();
    emit curIndexChanged(index);
}
