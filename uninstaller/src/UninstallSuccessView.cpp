// The last page: the removal succeeded; its button ends the program.
#include "UninstallSuccessView.h"

#include <QCoreApplication>
#include <QPixmap>

#include "Styles.h"
#include "ui_UninstallSuccessView.h"

UninstallSuccessView::UninstallSuccessView(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::UninstallSuccessView)
{
    ui->setupUi(this);
    ui->complete_btn->setStyleSheet(uninstall_style::kRedFilledButton);
    ui->label->setStyleSheet(uninstall_style::kSuccessText);
    ui->complete_btn->setText(tr("Complete"));
    ui->label->setText(tr("Uninstall Sucess"));
    ui->label_2->setPixmap(QPixmap(":/icon/icon/complete.png"));
    // quit() makes the application's exec() return 0, so the program ends through its normal
    // shutdown.
    connect(ui->complete_btn, &QPushButton::clicked, qApp, &QCoreApplication::quit);
}

UninstallSuccessView::~UninstallSuccessView()
{
    // The form object is no QObject and has no parent, so it is freed by hand; the widgets it
    // points to belong to the page.
    delete ui;
}
