// A push button whose icon shows the image of the icon mode that matches its state.
#pragma once

#include <QPushButton>

// Pressed: QIcon::Selected; pointer over it: Active; enabled: Normal; otherwise Disabled.
class IconButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void initStyleOption(QStyleOptionButton* option) const;
    void paintEvent(QPaintEvent* event) override;
};
