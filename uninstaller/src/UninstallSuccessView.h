// The last page: the removal succeeded; its button ends the program.
#pragma once

#include <QWidget>

namespace Ui {
class UninstallSuccessView;
}

class UninstallSuccessView : public QWidget {
    Q_OBJECT
public:
    explicit UninstallSuccessView(QWidget* parent = nullptr);
    ~UninstallSuccessView() override;

private:
    Ui::UninstallSuccessView* ui;
};
