#include "korvexmodel/korvex_ami.h"

#include <cstdint>

#include "extensions/ffe_scalef.h"
#include "foundation/obj.h"
#include "korvexmodel/korvex_install.h"
#include "models/ffe_state.h"
#include "models/ffe_train.h"

namespace {

// What the handle holds when the model keeps no state (statistical mode, a failure): a bare
// record whose attachment is the message text, released with it.
struct ffe_init_note {
  obj_header hdr;  // destructor note_free; the message text is its attachment
};

void note_free(void *rec) { mem_free(rec); }

long init(double *impulse, long row_size, long aggressors, double dt, double bit_time,
          const char *parameters, char **parameters_out, void **handle, char **msg) {
  if (handle) *handle = nullptr;
  // The parameter lookups reach the parameter formats, and the receiver chains their section
  // kinds, through the process-wide tables.
  korvex_install_tables();
  char *text = nullptr;
  void *state = nullptr;
  // The model runs behind its input-scaling front, which applies "scalef" to the signal.
  const int ok = ffe_apply_scalef(impulse, row_size, aggressors, dt, bit_time, parameters,
                                  parameters_out, handle ? &state : nullptr, msg ? &text : nullptr);
  if (msg) *msg = text;
  if (!handle) return ok;
  if (!state) {
    state = mem_calloc(1, sizeof(ffe_init_note));
    if (!state) return ok;  // the text stays the host's
    obj_set_hooks(state, note_free);
  }
  if (text) obj_attach(state, text, mem_free);
  *handle = state;
  return ok;
}

}  // namespace

long AMI_Init(double *impulse_matrix, long row_size, long aggressors, double sample_interval,
              double bit_time, char *AMI_parameters_in, char **AMI_parameters_out,
              void **AMI_memory_handle, char **msg) {
  try {
    return init(impulse_matrix, row_size, aggressors, sample_interval, bit_time, AMI_parameters_in,
                AMI_parameters_out, AMI_memory_handle, msg);
  } catch (...) {
    return 0;
  }
}

long AMI_GetWave(double *wave, long wave_size, double *clock_times, char **AMI_parameters_out,
                 void *AMI_memory) {
  try {
    ffe_state *state = ffe_state_from_handle(AMI_memory);
    if (!state || !wave || wave_size < 1) return 0;
    // A transmitter recovers no clock: the list of clock times is empty.
    if (clock_times) clock_times[0] = -1.0;
    return ffe_ami_getwave(wave, wave_size, clock_times, AMI_parameters_out, state);
  } catch (...) {
    return 0;
  }
}

long AMI_Close(void *AMI_memory) {
  obj_release(AMI_memory);
  return 1;
}
