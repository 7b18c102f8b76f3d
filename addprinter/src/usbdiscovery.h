// Identity of a USB printer (device id, device URI, manufacturer) and a
// small blocking interface to one printer's endpoints.
#pragma once

#include <QString>

#include <libusb-1.0/libusb.h>

// Rewrites an IEEE 1284 GET_DEVICE_ID reply in place into a NUL-terminated
// device id: the 2-byte length (most significant byte first, or least
// significant first when that one does not fit) is dropped; a reply whose
// length reads as less than 14 either way becomes "".
void change(unsigned char* data, int count);

// Builds the CUPS device URI "usb://MFG/MDL?serial=S[&interface=N]" from a
// device id; manufacturer, model and serial are percent-encoded (a blank
// becomes "%20"). False, uri untouched, for an empty serial or id or an id
// without manufacturer or model.
bool makeDeviceUri(const char* deviceId, int interfaceNumber, QString serial, QString& uri);

// The manufacturer the device table gives for the USB ids; null when none.
QString getManufacturer(QString pid, QString vid);

// The blocking interface to one printer: open_usb_device, then any number of
// deviceWrite, deviceRead, deviceClearRemainData and
// send_request_to_usb_device on its handle, then close_usb_device. It keeps
// the open printer's bulk endpoints in m_nUSBEndPointRead/Write; one caller
// with one device at a time.
extern unsigned char m_nUSBEndPointRead;
extern unsigned char m_nUSBEndPointWrite;

// The index (in its configuration) of the last printer interface (7/1/1 or
// 7/1/2 with endpoints) of the device's configurations; always 0.
int getUsbDevInterface(libusb_device* device, libusb_device_descriptor* descriptor, int& interfaceIndex);
// For the interface whose iInterface is stringIndex: its number and bulk
// endpoint addresses (also stored as the module's endpoints). 0, or the
// libusb error of reading configuration 0.
int getUSBDevEndPoint(libusb_device* device, int stringIndex, int& interfaceNumber, unsigned char& bulkIn,
                      unsigned char& bulkOut);
// Opens the device whose serial number is one whole value of text (the
// text itself or a part of it between "?", "&", "=", "/" or ";"; letter
// case ignored) and claims its printer interface; null on failure.
libusb_device_handle* open_usb_device(const char* text);
bool send_request_to_usb_device(libusb_device_handle* handle, unsigned char requestType, unsigned char request,
                                unsigned char* data, int length, int* transferred);
void close_usb_device(libusb_device_handle* handle);
// Reads and drops what the device still has to send (a bounded amount).
void deviceClearRemainData(libusb_device_handle* handle);
bool deviceWrite(unsigned char* data, int length, int* transferred, libusb_device_handle* handle);
bool deviceRead(unsigned char* buffer, int length, int* transferred, libusb_device_handle* handle);
