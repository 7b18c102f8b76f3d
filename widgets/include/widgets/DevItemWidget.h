// DevItemWidget: one row of a device chooser's list, the device's name beside a radio button above its
// address. One class under the name the scanner application and the launcher give it.
#pragma once

#include <QWidget>

class QLabel;
class QRadioButton;

// The chooser sets the two texts itself and puts the radio button into its button group.
class DevItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit DevItemWidget(QWidget* parent = nullptr);

    QRadioButton* m_radioBtn = nullptr;
    QLabel* m_addrLabel = nullptr;
};
