// The world of the installer window's flow tests: a private network namespace, a private cupsd, a fake USB bus.
#pragma once

#include <string>
#include <vector>

#include "testing/CupsdFixture.h"

namespace kovrel_testing {
class FakeUsb;
}

namespace flow_testing {

// Whether the program runs in its own network namespace (tests skip otherwise).
bool inNamespace();
kovrel_testing::CupsdFixture& cupsd();
kovrel_testing::FakeUsb& usbBus();
// A new folder under the test's root.
std::string tempFolder(const std::string& name);
// The model PPD that the test's root lacks (its queue cannot be made).
extern const char* const kMissingModel;

std::string client(const std::vector<std::string>& argv, int* status = nullptr);
bool queueExists(const std::string& name);
// "lpstat -v" of one queue: its device URI, or "".
std::string queueUri(const std::string& name);
std::string queuePpd(const std::string& name);
std::string defaultChoice(const std::string& ppdText, const std::string& keyword);
// Removes every queue of the scheduler.
void removeAllQueues();


}  // namespace flow_testing
