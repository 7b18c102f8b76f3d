// The completion page: test page, renaming, and the installable options of the new queues.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

#include "customwidgets.h"

class MessageBox;
class QCheckBox;
class QDialog;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class RenamePrinterDialog;

// The 233 bytes the test page job sends in the banner format.
extern const char kTestPageBanner[];
extern const int kTestPageBannerSize;

class AddComplete : public QWidget {
    Q_OBJECT
public:
    explicit AddComplete(QWidget* parent = nullptr);
    ~AddComplete() override;

    // Sends a test page to every new queue; true when every one of them
    // (at least one) received its page.
    bool printTestPage();

    struct Form {
        QPushButton* print_btn;
        QPushButton* completePushBtn;
        QLabel* label;
        QLabel* successLabel;
        QCheckBox* checkBox;
        QStackedWidget* stackedWidget;
        QLabel* successLabel_2;
        QPushButton* renamePushBtn;
        QLabel* renameLabel;
        QLabel* label_2;
    };
    const Form& form() const { return ui; }
    const QStringList& queueNames() const { return m_names; }
    const std::map<int, QString>& queueCommands() const { return m_commands; }
    std::shared_ptr<combobox> printerComboBox() const { return m_printerBox; }
    // The option drop-downs of the page of this queue (empty when it has none).
    std::vector<std::shared_ptr<combobox>> optionBoxes(const QString& queue) const;
    RenamePrinterDialog* renameDialog() const { return m_rename; }
    QDialog* layerDialog() const { return m_layer; }

public slots:
    void setCustomViewStringList(std::map<int, QString> pairs);
    void changeComponentOption(QString oldName, QString newName, QString ppdPath);

signals:
    void sendPrinterNameListSignal(QStringList list);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_completePushBtn_clicked();
    void on_renamePushBtn_clicked();
    void recvNewMapSlots(std::map<int, QString> newMap);
    void hideLayerDialogSlots();

private:
    // One queue's option page; its row in the printer combo box has the same index.
    struct OptionPage {
        QString queue;
        QScrollArea* area = nullptr;
        QWidget* popupLayer = nullptr;
        std::vector<size_t> boxes;  // indexes into m_optionBoxes
    };
    void loadLocale();
    void roundingControls();
    void openRenameDialog();
    // Builds the option page of a queue from its PPD; false when there is none.
    bool buildOptionPage(const QString& queue, const QString& ppdPath, OptionPage* page);
    void dropOptionPage(OptionPage& page);
    void chooseView();
    // After a rename: brings each record whose name CUPS lacks back to the
    // old name when that queue is still there; returns the wanted names that
    // the queues did not get.
    QStringList followDestinations(const std::map<int, QString>& newMap);

    Form ui;
    RenamePrinterDialog* m_rename = nullptr;
    std::map<int, QString> m_commands;
    std::map<int, QString> m_previousCommands;
    QStringList m_names;
    QPointer<MessageBox> m_box;
    QDialog* m_layer = nullptr;
    std::shared_ptr<combobox> m_printerBox;
    std::vector<std::shared_ptr<combobox>> m_optionBoxes;
    std::vector<OptionPage> m_pages;
};
