// Abstract scan driver: out-of-line destructor so that its meta-object lives in one place.
#include "Common/Device/DriverAdapter.h"

namespace kovrel {

DriverAdapter::~DriverAdapter() = default;

}  // namespace kovrel
