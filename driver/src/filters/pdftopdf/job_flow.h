// The job flow of kovrel-pdftopdf: job and printer records and the
// filter's main, which runs the page operations over the job's PDF.
#pragma once

#include <cstdint>

#include "product_table.h"

struct kovrel_job {
    int pc_job_cancel;
    int printer_job_cancel;
    int job_id;
    char job_user[512];
    char job_title[512];
    char job_owner[512];
    int job_pages;
    int job_copies;
};

struct kovrel_printer {
    char printer_name[512];
    char device_uri[512];
    char device_id[512];
    kovrel_project project;
    kovrel_model_series model_series;
    kovrel_toner_series toner_series;
    uint8_t internal_capabilities_enable;
    uint8_t xor_value;
    bool is_localhost;
};

kovrel_job* init_kovrel_job(const char* job_id, const char* job_user, const char* job_title, const char* job_copies);
void release_kovrel_job(kovrel_job* job);
// Identifies the printer from its device id (over the side channel) or,
// when the backend gives none, from the PPD's short nickname.
kovrel_printer* init_kovrel_printer(int argc, char** argv, const char* shortnickname);
void release_kovrel_printer(kovrel_printer* printer);
// Copies the queue's "printer-make-and-model" into make_model (size bytes).
void get_make_model(const char* printer_name, char* make_model, int size);
// XORs every byte with the low byte of xor_value when that is not 0.
int xor_string(int xor_value, unsigned char* data, int data_len);

// The filter program.
int pdftopdf_main(int argc, char** argv);
