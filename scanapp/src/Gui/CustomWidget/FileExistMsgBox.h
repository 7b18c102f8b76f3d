// The question asked when a file to be written exists, with a choice to apply the answer to all files.
#pragma once

#include "Gui/CustomWidget/BaseDialogWithBtn.h"

class QCheckBox;
class QLabel;

// exec() gives 1 (overwrite) or 0; after 1 the caller reads m_applyAllBox.
class FileExistMsgBox : public BaseDialogWithBtn {
    Q_OBJECT

public:
    FileExistMsgBox(QString content, QWidget* parent = nullptr);

    void setContentText(QString& content);
    int frameHeight() const;
    QLabel* textLabel() const { return m_textLabel; }

    QCheckBox* m_applyAllBox = nullptr;

private:
    QLabel* m_textLabel = nullptr;
    QLabel* m_iconLabel = nullptr;
    int m_minTextHeight = 32;
};
