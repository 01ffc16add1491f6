// drelan2's face towards an AMI host: the three IBIS-AMI entry points, the only names the model
// library exports. The memory handle is the DFE record (dfe_state) in its drelan2 form.
#pragma once

#define DRELAN2_EXPORT extern "C" __attribute__((visibility("default")))

// Builds an instance: reads the parameter string (the CDR and DFE keywords), equalises column 0 of
// impulse_matrix with the two-tap FFE estimate when "auto2tapffe" is set, starts the CDR. The
// handle goes to *AMI_memory_handle; *msg (optional) receives the banner, owned by the instance
// and freed by AMI_Close. The aggressor count and AMI_parameters_out are not used. 1 when the
// model is ready. 0 without a handle pointer (nothing allocated, *msg NULL); otherwise a failure
// (bit_time or sample_interval not finite or not > 0, a parameter beyond its bound, more than
// 65,536 phase steps per sample, no memory) leaves in *AMI_memory_handle a small record holding
// the reason, which *msg receives and AMI_Close frees (NULL when even that record cannot be made).
DRELAN2_EXPORT long AMI_Init(double *impulse_matrix, long row_size, long aggressors,
                             double sample_interval, double bit_time, char *AMI_parameters_in,
                             char **AMI_parameters_out, void **AMI_memory_handle, char **msg);

// Equalises wave (wave_size samples) in place, or replaces it by the decision state with
// "dfe_return_state", "dfe_regenerate" or "slicerout", and lists the clock ticks (s from the
// instance's first sample) in clock_times, followed by -1 when fewer ticks than samples were
// found (also when there was none). The output does not depend on how the waveform is cut into
// blocks. AMI_parameters_out is not touched. 1, or 0 for a missing wave, clock_times or handle,
// or for the handle of a failed AMI_Init.
DRELAN2_EXPORT long AMI_GetWave(double *wave, long wave_size, double *clock_times,
                                char **AMI_parameters_out, void *AMI_memory);

// Writes the final taps, closes the trace and frees the instance with its banner, or frees the
// record of a failed AMI_Init; NULL is accepted. Returns 1.
DRELAN2_EXPORT long AMI_Close(void *AMI_memory);
