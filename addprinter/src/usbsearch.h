// The installer's USB printer search: hot-plug events of the maker's
// devices, identification of each supported printer by three control
// requests, and the process-wide list of USB printers the installer shows.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <libusb-1.0/libusb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "usb.h"

// One USB printer of the list.
class usb_printer_info {
public:
    QString pid;           // product id, lower-case hexadecimal, no prefix or leading zeros
    QString vid;           // vendor id, the same form
    QString name;          // product string (string descriptor 2)
    QString manufacturer;  // from the device table
    QString serial;        // serial-number string (string descriptor 3)
    QString connection;    // "USB"
    QString uri;           // the CUPS device URI
    unsigned char addr = 0;
    unsigned char bus_num = 0;

    // Fills the nine fields in their order (connection from UTF-8 text) and logs them.
    void usb_pi_add(QString pid, QString vid, QString name, QString manufacturer, QString serial,
                    const char* connection, QString uri, unsigned char addr, unsigned char bus_num);
};

// The process-wide list of USB printers found by the search.
class usb_printer_list {
public:
    // The one list, made on first use.
    static usb_printer_list* Instance();
    ~usb_printer_list();
    usb_printer_list(const usb_printer_list&) = delete;
    usb_printer_list& operator=(const usb_printer_list&) = delete;

    // A copy of the list, taken under its mutex.
    QList<usb_printer_info> getUsbPrinters();
    void addUsbPrinter(usb_printer_info&& info);
    // Removes the entry at index (negative indexes are ignored).
    void removeUsbPrinterAt(int index);
    // Removes the entry with these ids, address and bus; false when none has them.
    bool removeUsbPrinter(const QString& pid, const QString& vid, unsigned char addr, unsigned char bus_num);

private:
    usb_printer_list() = default;
    QList<usb_printer_info> printers;
    std::mutex mutex;
};

// The hot-plug search with a libusb context and event loop of its own (a
// long task of the task queue), an arrival loop (a second long task) that
// runs the arrival handlers one at a time, and the records of the devices
// being identified.
class usb_interface : public std::enable_shared_from_this<usb_interface> {
public:
    // One device being identified: its three requests carry tags that are
    // unique for the record's life; each map holds one entry, the tag of
    // its request and the reply (empty until it arrives).
    struct usb_interface_device_info {
        uint16_t vid = 0;
        uint16_t pid = 0;
        uint8_t addr = 0;
        uint8_t bus_num = 0;
        std::map<void*, std::vector<unsigned char>> usb_model_name;     // string descriptor 2
        std::map<void*, std::vector<unsigned char>> usb_serial_number;  // string descriptor 3
        std::map<void*, std::vector<unsigned char>> usb_control_data;   // IEEE 1284 device id
        libusb_device_handle* handle = nullptr;
        int interfacenum = 0;
        // The tags of the model-name, serial-number and device-id requests.
        std::vector<void*> tags;
    };

    usb_interface();
    ~usb_interface();
    usb_interface(const usb_interface&) = delete;
    usb_interface& operator=(const usb_interface&) = delete;

    // A shared pointer to this interface; std::bad_weak_ptr when nothing owns it.
    std::shared_ptr<usb_interface> usb_interface_get_ptr();
    // Starts the event loop on the task queue; returns when it is up or has failed.
    void interface_start();
    // Stops the event loop and returns when it has ended; no handler or
    // transfer of the search is left running then.
    void interface_stop();
    // The event loop's task.
    void start();

    static int LIBUSB_CALL usb_arrived_callback(libusb_context* ctx, libusb_device* device,
                                                libusb_hotplug_event event, void* user_data);
    static int LIBUSB_CALL usb_leave_callback(libusb_context* ctx, libusb_device* device, libusb_hotplug_event event,
                                              void* user_data);
    // Submits one identification request; its reply is stored by tag.
    void interface_transfer(usb_interface_cmd&& cmd, void* tag);
    void interface_usb_get_string_ascii(int index, libusb_device_handle* handle, void* tag);
    void interface_usb_send_1284(libusb_device_handle* handle, void* tag, int interfacenum, int altsetting);
    static void LIBUSB_CALL usb_control_transfer_callback(libusb_transfer* transfer);
    // Stores a reply under its tag and identifies the complete records.
    void interface_usb_dev_info_set(void* tag, std::vector<unsigned char>&& reply);
    // The three operations below expect usb_device_mtx held.
    void interface_usb_info_add(usb_interface_device_info&& info);
    void interface_usb_info_delete(unsigned short vid, unsigned short pid, unsigned char addr, unsigned char bus_num);
    void interface_usb_info_handle();

    std::function<void()> ui_update_callback;
    std::atomic<bool> run_flag{true};
    std::vector<usb_interface_device_info> usb_device_v;
    std::mutex usb_mtx;
    std::mutex usb_device_mtx;
    std::condition_variable usb_cv;
    std::atomic<bool> thread_run{false};
    libusb_context* usb_ctx = nullptr;

private:
    void arrival_loop();
    // Opens, probes and records one attached supported device, then sends its requests.
    void arrival_handle(libusb_device* device, const libusb_device_descriptor& descriptor);
    // Forms the identity of a complete record (a copy); true when it was
    // listed, false when it could not be (the record is then dropped).
    bool identify(usb_interface_device_info record);
    // Calls ui_update_callback, logging what it throws (usb_device_mtx held).
    void notify_update();
    // Handles events while the arrival loop or a transfer of the search is
    // still busy (a transfer at most a request's time-out plus one second).
    void drain(libusb_context* ctx);

    std::atomic<bool> arrival_run{false};
    // Transfers of the search still in flight; shared with their completions,
    // which may come after the search has gone.
    std::shared_ptr<std::atomic<int>> transfers_in_flight = std::make_shared<std::atomic<int>>(0);
};

// The search as the installer's window holds it: one interface, and the
// signal that the USB printer list changed.
class usb_search : public QObject {
    Q_OBJECT
public:
    explicit usb_search(QObject* parent = nullptr);
    ~usb_search() override;
    // Routes list changes to sendUpdateUsb and starts the interface; call once.
    void usb_search_start();
    void usb_ui_emit_update();

signals:
    void sendUpdateUsb();

private:
    std::shared_ptr<usb_interface> interface;
};
