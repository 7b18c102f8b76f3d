// rastertokovrel: CUPS filter from CUPS raster (or PDF) to the printer's
// command stream with JBIG page data.
#include "job_flow.h"

int main(int argc, char** argv) { return rastertokovrel_main(argc, argv); }
