// Registration of the scan data model's Qt meta types, data-stream operators and comparators.
#pragma once

namespace kovrel {

// Registers every meta type of the data model under its qualified name, the data-stream
// operators of the records that settings files hold (ImageInfo, ScanParams, ScanTemplate,
// QVector<ScanTemplate>, SimpleScannerInfo, std::vector<SimpleScannerInfo>) and the
// equality and ordering of ScanArea. Call once before settings values or queued signals
// carry these types (the main window does so at start); later calls do nothing.
void registerMetaTypes();

}  // namespace kovrel
