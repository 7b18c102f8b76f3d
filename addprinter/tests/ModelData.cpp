// The printer model data as the tests read it.
#include "ModelData.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/TestEnv.h"

namespace installer_testing {

namespace {

// The carriage return is stripped too, because getline removes just the newline. " item = 5\r" has
// its first kept character at 1 and its last at 8, which gives the 8 characters "item = 5".
std::string trimmed(const std::string& text)
{
    const size_t from = text.find_first_not_of(" \t\r");
    // A blank line has to leave here, as substr would throw for npos.
    if (from == std::string::npos)
        return "";
    return text.substr(from, text.find_last_not_of(" \t\r") - from + 1);
}

}  // namespace

std::string ModelSection::value(const std::string& key) const
{
    const auto found = keys.find(key);
    return found == keys.end() ? std::string() : found->second;
}

std::vector<ModelSection> readModelData()
{
    const std::string path = kovrel_testing::sourceDir() + "/driver/models/printer_models.ini";
    std::ifstream in(path);
    // The failure doesn't end the function: the caller goes on with an empty list.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::vector<ModelSection> models;
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            models.push_back({line.substr(1, line.size() - 2), {}});
            continue;
        }
        const size_t eq = line.find('=');
        // The test for an empty list also protects back() below: a key ahead of the first section
        // is reported and skipped.
        if (eq == std::string::npos || models.empty()) {
            ADD_FAILURE() << path << ":" << lineNo << ": not a section, key or comment: " << line;
            continue;
        }
        // The line is split at its first "=", so a value may contain more of them. A key repeated
        // in a section keeps its last value.
        models.back().keys[trimmed(line.substr(0, eq))] = trimmed(line.substr(eq + 1));
    }
    return models;
}

const ModelSection* offeredModel(const std::vector<ModelSection>& models, const std::string& item)
{
    for (const ModelSection& model : models) {
        // The pointer returned goes into the caller's vector and is good while that stays
        // unchanged. An empty item would match the first section that has no "item" key.
        if (model.value("item") == item)
            return &model;
    }
    return nullptr;
}

const ModelSection* ppdOwner(const std::vector<ModelSection>& models, const ModelSection& model)
{
    // One step is followed: the owner's own "ppd" key is not looked at.
    const std::string owner = model.value("ppd");
    if (owner.empty())
        return &model;
    for (const ModelSection& candidate : models) {
        if (candidate.code == owner)
            return &candidate;
    }
    return nullptr;
}

int rasterPlatform(const ModelSection& owner)
{
    const std::string group = owner.value("rasterGroup");
    // rasterGroup wins when both keys are present.
    const std::string platform = group.empty() ? owner.value("rasterPlatform") : group;
    if (platform == "C" || platform == "C-MFP")
        return 1;
    if (platform == "Z")
        return 2;
    if (platform == "M")
        return 3;
    return 0;
}

std::string reportedDeviceId(const ModelSection& model)
{
    // The "reports" key replaces the section's code when it is set. For "AB" in a family not named
    // below, the id is "MFG:Kovrel;CMD:PJL,PCL;MDL:AB;CLS:PRINTER;DES:Kovrel AB;".
    const std::string reports = model.value("reports").empty() ? model.code : model.value("reports");
    const std::string family = model.value("family");
    if (family == "Vesk")
        return "MANUFACTURER:Kovrel;COMMAND SET:PCL,PJL;DES:" + reports + ";CLS:PRINTER;";
    if (family == "Morul")
        return "MANUFACTURER:Kovrel;COMMAND SET:PJL;MODEL:" + reports + ", Kovrel;CLS:PRINTER;";
    return "MFG:Kovrel;CMD:PJL,PCL;MDL:" + reports + ";CLS:PRINTER;DES:Kovrel " + reports + ";";
}

}  // namespace installer_testing
