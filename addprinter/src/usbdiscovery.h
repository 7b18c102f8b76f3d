// Identity of a USB printer (device id, device URI, manufacturer) and a
// small blocking interface to one printer's endpoints.
#pragma once

#include <QString>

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
