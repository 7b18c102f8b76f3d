// Hands the driver adapter and its device search to the supported-model registry.
#pragma once

namespace kovrel {
namespace LLD {

// Registers LLDDriver as ScannerManager's driver factory and LLDDriver::observe
// as its device search. The program calls it once at start.
void registerDriver();

}  // namespace LLD
}  // namespace kovrel
