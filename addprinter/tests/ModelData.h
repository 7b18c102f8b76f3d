// The printer model data (driver/models/printer_models.ini) as the tests
// read it, independently of the build's reader: sections in file order with
// their keys.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace installer_testing {

struct ModelSection {
    std::string code;
    std::map<std::string, std::string> keys;
    // The value of a key, "" when the section lacks it.
    std::string value(const std::string& key) const;
};

// Every section of the data file; a line that is neither a section, a key
// nor a comment fails the running test.
std::vector<ModelSection> readModelData();

// The section of the model offered as group Item<item>; null when none is.
const ModelSection* offeredModel(const std::vector<ModelSection>& models, const std::string& item);
// The section whose PPD a model prints with (its own or the one its "ppd"
// key names); null when that is missing.
const ModelSection* ppdOwner(const std::vector<ModelSection>& models, const ModelSection& model);
// The raster filter's platform number (1 C, 2 Z, 3 M) of a PPD owner, from
// rasterGroup or rasterPlatform; 0 when it has neither.
int rasterPlatform(const ModelSection& owner);
// The IEEE 1284 device id that a printer of this offered model reports,
// in its family's form.
std::string reportedDeviceId(const ModelSection& model);

}  // namespace installer_testing
