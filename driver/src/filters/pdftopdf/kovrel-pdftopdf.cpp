// kovrel-pdftopdf: CUPS filter that applies the job's options and page
// handling to PDF jobs.
#include "job_flow.h"

int main(int argc, char** argv) { return pdftopdf_main(argc, argv); }
