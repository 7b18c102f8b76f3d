// The add-printer page: found printers as cards, the manual page, the driver page, and adding queues.
#pragma once

#include <QList>
#include <QModelIndex>
#include <QMutex>
#include <QPointer>
#include <QVector>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

#include "commoninterface.h"
#include "customwidgets.h"
#include "itemdata.h"

// Gathers user input, the printer models and the adding work in one widget, joined by Qt signals
// and slots. Clicks, edits and results come in through slots, while order texts and printer
// changes go out through signals. Printers are added one at a time: the wait for the current item
// runs in the nested loop held in m_waitLoop, and disComplete records the item it handled in
// m_completedIndex. Events can still be delivered during that wait, so another slot may run before
// the adding call returns.
class AddDevice;
class ItemDelegate;
class ManualSearch;
class MessageBox;
class NetworkPrinterManager;
class QCheckBox;
class QDialog;
class QEventLoop;
class QLabel;
class QLineEdit;
class QMovie;
class QPushButton;
class QRegExpValidator;
class QScrollArea;
class QScrollBar;
class QSortFilterProxyModel;
class QStackedWidget;
class QStandardItemModel;
class QTimer;

// The manual page's address check: a dotted IPv4 address (not 0.0.0.0 or
// 255.255.255.255) or an IPv6 address.
bool isValidTypedAddress(const QString& text);
// The port a protocol index starts with: 9100, 515, 631, 443; 9100 for any other.
QString defaultPortForProtocol(int index);
// Height of the found-printer list: 134 pixels per pair of cards.
int foundListHeight(int rows);

class AddPrinters : public QWidget {
    Q_OBJECT
public:
    explicit AddPrinters(QWidget* parent = nullptr);
    ~AddPrinters() override;

    bool getIsCloseWindow() const { return m_closeAllowed; }
    void setIsCloseWindow(bool enable);
    // Static, so it works from the given model alone and can't use the page's own state.
    static QList<ItemData> getItemDataFromModel(const QStandardItemModel* model);
    NetworkPrinterManager* getManagerMessage() const { return m_manager; }
    // Adds the printers one after the other; returns when all are handled.
    void spliceStrForAddPrinters(QVector<ItemData> items);
    // The address comes back through uri, a non-const reference, and the bool is a separate
    // result, so check it before using uri.
    bool getDeviceUriForManual(QString printerName, QString port, QString address, int protocol, QString& uri);

    // These pointers have no default value, unlike the pointer members further down, so each must
    // be assigned before it is read.
    struct Form {
        QStackedWidget* stackedWidget;
        QWidget* page;
        QLabel* FindPrinter_label;
        QPushButton* Add_btn;
        QPushButton* Refresh_btn;
        QLabel* NotFindPrn_label;
        QLabel* searching_label;
        QLabel* searching_describe_label;
        QLabel* NotFindPrn_label_2;
        QCheckBox* select_all_checkBox;
        QWidget* searching_widget;
        QScrollArea* scrollArea;
        QWidget* page_2;
        QLabel* PrinterMsg_label;
        QLabel* Address_label;
        QLineEdit* lineEdit_2;
        QLabel* inputCheckTips_label;
        QLabel* Port_label;
        QLineEdit* portLineEdit;
        QLabel* Protocol_label;
        QLabel* nosearch_label_3;
        QLabel* label;
        QLabel* search_label_2;
        QPushButton* Add_btn_2;
        QWidget* page_3;
        QLabel* chooseDriverLabel;
        CustomListView* driverListView;
        QPushButton* forwardPushBtn;
        QPushButton* backPushBtn;
        QScrollBar* verticalScrollBar;
        QLabel* left_background_label;
        QLabel* addPrinter_icon_label;
        QLabel* addPrinter_label;
        QPushButton* auto_search_pushButton;
        QPushButton* manual_search_pushButton;
    };
    // The const covers the pointers and not the widgets: a caller can't swap a widget for another,
    // but can still change its text or state.
    const Form& form() const { return ui; }
    CustomListView* foundList() const { return m_list; }
    QStandardItemModel* foundModel() const { return m_model; }
    QStandardItemModel* driverModel() const { return m_driverModel; }
    // Returns a copy of the shared pointer, so a caller that stores it shares ownership of the
    // combobox.
    std::shared_ptr<combobox> protocolBox() const { return m_protocol; }
    // Refers to the live map, so later changes show through it and it must not outlive the page.
    // Iteration runs in ascending key order.
    const std::map<int, QString>& queueCommands() const { return m_commands; }
    QTimer* mergeTimer() const { return m_timer; }
    const QString& typedAddress() const { return m_typedAddress; }
    const QString& chosenDriver() const { return m_driver; }

signals:
    // The map is passed by value. A queued connection, as between threads, needs this type
    // registered with Qt's meta-type system.
    void sendOrderMessageSignal(std::map<int, QString> pairs);
    void sendChangeMessage(QString oldName, QString newName, QString ppdPath);

public slots:
    void changeListView();
    void changeColor();
    void refresh();
    void on_Add_btn_clicked();
    void on_Add_btn_2_clicked();
    void displayUI(std::vector<unsigned char> display_data);
    void disComplete(QVector<AddData> a_data, QVector<QString> components);

private slots:
    void timeoutRefresh();
    void addPushBtnSwitchSlot();
    void addPushBtn2SwitchSlot(QString text);
    void itemsInsertedSlot();
    void offlineInstallationSlot();
    void on_forwardPushBtn_clicked();
    void on_driverListView_clicked(QModelIndex index);
    void on_backPushBtn_clicked();
    void searchHideLayerDialogSlots();
    void notFoundHideLayerDialogSlots();
    void searchComHideLayerDialogSlots();
    void on_select_all_checkBox_stateChanged(int state);
    void portLineEditTextSlots(int index);
    void updateListViewCurrentIndex(int delta);
    void on_portLineEdit_textEdited(QString text);

protected:
    // Sees events only for objects that had this page installed as their filter. Returning true
    // stops an event there; returning false lets it reach the object.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    void createGreyInterface(QWidget* parent);
    void loadLocale();
    void roundingControls();
    void setAddButtonStyle(QPushButton* button, bool enabled);
    void showLayer(QDialog* layer);
    // A failure box over the adding layer; returns when it is confirmed.
    void showAdditionFailed();

    bool m_closeAllowed = true;
    QString m_typedAddress;
    Form ui;
    CustomListView* m_list = nullptr;
    ItemDelegate* m_delegate = nullptr;
    QSortFilterProxyModel* m_proxy = nullptr;
    QStandardItemModel* m_model = nullptr;
    QMutex* m_mutex = nullptr;
    NetworkPrinterManager* m_manager = nullptr;
    QTimer* m_timer = nullptr;
    ManualSearch* m_manual = nullptr;
    AddDevice* m_add = nullptr;
    QRegExpValidator* m_portValidator = nullptr;
    QStandardItemModel* m_driverModel = nullptr;
    QString m_driver;
    std::map<int, QString> m_commands;
    QMovie* m_movie = nullptr;
    // QPointer turns null when its box is destroyed, so test it before each use. The plain QDialog
    // pointers below give no such sign.
    QPointer<MessageBox> m_searchBox;
    QPointer<MessageBox> m_resultBox;
    QPointer<MessageBox> m_addBox;
    QDialog* m_searchLayer = nullptr;
    QDialog* m_notFoundLayer = nullptr;
    QDialog* m_addingLayer = nullptr;
    // Has to be a shared pointer: combobox::init_listview calls shared_from_this, which needs an
    // owning shared_ptr to exist already.
    std::shared_ptr<combobox> m_protocol;
    CommonInterface m_common;
    // Starts at -1, one before the first index, so item 0 isn't taken as already handled.
    int m_completedIndex = -1;   // index of the last item disComplete handled
    bool m_lastAddFailed = false;
    // Null while nothing is being waited for, so code that ends the wait must test it first.
    QEventLoop* m_waitLoop = nullptr;  // the wait for the current item, while it runs
};
