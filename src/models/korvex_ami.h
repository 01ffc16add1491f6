// korvex's face towards an AMI host: the three IBIS-AMI entry points, the only names the model
// library exports.
#pragma once

#define KORVEX_EXPORT extern "C" __attribute__((visibility("default")))

// Initialises the transmitter FFE (`ffe_ami_init`): in statistical mode every column of
// impulse_matrix (row_size x (aggressors + 1) samples, column after column) is equalised in
// place. *msg (optional) receives the banner or the reason of a failure. With a handle pointer,
// *AMI_memory_handle always receives a record that owns the message text and that AMI_Close
// frees (NULL only when even that record cannot be made); without one the text is the host's.
// AMI_parameters_out is not touched. GetWave mode is not available in this build: AMI_Init then
// fails with its message. 1 on success, else 0.
KORVEX_EXPORT long AMI_Init(double *impulse_matrix, long row_size, long aggressors,
                            double sample_interval, double bit_time, char *AMI_parameters_in,
                            char **AMI_parameters_out, void **AMI_memory_handle, char **msg);

// GetWave filtering is not available in this build: 0, nothing touched.
KORVEX_EXPORT long AMI_GetWave(double *wave, long wave_size, double *clock_times,
                               char **AMI_parameters_out, void *AMI_memory);

// Releases what AMI_Init left in the handle, with its message text; NULL is accepted. Returns 1.
KORVEX_EXPORT long AMI_Close(void *AMI_memory);
