// korvex's face towards an AMI host: the three IBIS-AMI entry points, the only names the model
// library exports.
#pragma once

#define KORVEX_EXPORT extern "C" __attribute__((visibility("default")))

// Initialises the transmitter FFE (`ffe_ami_init`) behind its input-scaling front
// (`ffe_apply_scalef`): the "scalef" gain multiplies every column of impulse_matrix
// (row_size x (aggressors + 1) samples, column after column) in place, also when the
// initialisation fails; in statistical mode the columns are then equalised in place; in GetWave
// mode ("UseGetWave") they are left so and the handle receives the model state that AMI_GetWave
// filters with, which applies the same gain to every input sample (GetWave mode needs a handle
// pointer). *msg
// (optional) receives the banner or the reason of a failure. With a handle pointer,
// *AMI_memory_handle always receives a record that owns the message text and that AMI_Close
// frees (NULL only when even that record cannot be made); without one the text is the host's.
// AMI_parameters_out is not touched. 1 on success, else 0.
KORVEX_EXPORT long AMI_Init(double *impulse_matrix, long row_size, long aggressors,
                            double sample_interval, double bit_time, char *AMI_parameters_in,
                            char **AMI_parameters_out, void **AMI_memory_handle, char **msg);

// Filters wave_size samples of wave in place through the FFE of a GetWave-mode handle, reads a
// back-channel request ("tapincdec") from the text *AMI_parameters_out points to unless it is the
// model's own reply, and points *AMI_parameters_out at the model's reply (ffe_train.h). Given a
// clock_times array, stores -1 in its first entry (no clock times) and nothing else. 0, nothing
// read or written, for a NULL wave, wave_size < 1 or a handle without GetWave state; else 1, or 0
// while the block filter cannot be made.
KORVEX_EXPORT long AMI_GetWave(double *wave, long wave_size, double *clock_times,
                               char **AMI_parameters_out, void *AMI_memory);

// Releases what AMI_Init left in the handle, with its message text; NULL is accepted. Returns 1.
KORVEX_EXPORT long AMI_Close(void *AMI_memory);
