// A drop-down used as a menu: its button keeps a fixed caption and a chosen row is reported by triggered.
#pragma once

#include "Gui/CustomWidget/Combobox.h"

class ButtonWithMenu : public Combobox {
    Q_OBJECT

public:
    explicit ButtonWithMenu(QWidget* parent = nullptr);
    using Combobox::addItem;

public slots:
    // Appends a row; never makes it current and never changes the caption.
    void addItem(QString const& text, QVariant const& data) override;
    // Hides the pop-up and emits triggered; the caption and the announced index stay.
    void itemClick(QModelIndex const& index) override;
    void itemChanged(QStandardItem* item) override;
    // Only the pop-up's height; its width is the owner's.
    void adjustSize() override;

signals:
    void triggered(QModelIndex const& index);
};
