// The rename dialog of a scanned page: a name field that refuses path characters, blanks and other pages' names.
#pragma once

#include "Gui/CustomWidget/BaseDialogWithBtn.h"

class QLabel;
class QLineEdit;
class QStandardItemModel;

// After an accepted exec() the caller takes the name from the field, exactly as typed.
class SetFilePathWidget : public BaseDialogWithBtn {
    Q_OBJECT

public:
    // The model is the page list (not owned); its rows hold kovrel::ImageInfo under Qt::UserRole.
    SetFilePathWidget(QString title, QStandardItemModel* model, QWidget* parent = nullptr);

    void setInfomation(QString hint);
    QLineEdit* nameEdit() const { return m_nameEdit; }
    QLabel* errorLabel() const { return m_errorLabel; }
    int frameHeight() const;
    bool confirmEnabled() const;

public slots:
    void nameTextChanged(QString const& text);
    void onConfirmClicked() override;

private:
    QLabel* m_hintLabel = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QLabel* m_errorLabel = nullptr;
    QStandardItemModel* m_model = nullptr;
};
