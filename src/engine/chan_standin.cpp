// STAND-INS (see chan_standin_impl.h): remove each once the real step is in.
#include <algorithm>
#include <cstdint>

#include "engine/chan_standin_impl.h"
#include "engine/chan_state.h"
#include "engine/chan_tree.h"
#include "engine/chan_tree_impl.h"
#include "foundation/log.h"
#include "foundation/obj.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/tlmx.h"
#include "stateye/eye_acc.h"
#include "stateye/eye_results.h"
#include "stimulus/stim_compile.h"

namespace engine_impl {

int hss_compile_all(tnode *node) { return log_has_abort(node) ? 0 : 1; }

int xtalk_phase(tnode *) { return 1; }

int xtalk_autobad(tnode *) { return 1; }

tlmx *chan_rptr_stat_pulse(tnode *) { return nullptr; }

int eye_params_compile(tnode *channel) {
  chan_state *s = chan_state_of(channel);
  if (!s) return 0;
  tnode *controls = chan_top_controls(channel);
  const bool stat = chan_holds(controls, "stat") != nullptr;
  int64_t points = stat ? 1024 : 128;
  const int64_t vres = value_integer(tree_find_child(controls, "vres"));
  if (vres > 0) points = std::min<int64_t>(vres, int64_t{1} << 20);
  const double bitp = s->tx && s->tx[0] ? s->tx[0]->bitp : s->bitp;
  const double delay = chan_measdelay(channel, 1);
  obj_release(s->head.eye);
  s->head.eye = eye_new(bitp, delay, s->view.dt, 0, points, 0.0);
  if (!s->head.eye) {
    msg_report(root_log(channel), "ABORT", "unable to allocate memory for eye");
    return 0;
  }
  eye_set_fstclk(s->head.eye, 100, 1.0);
  if (stat) {
    eye_set_stat_node(s->head.eye, chan_holds(controls, "stat"));
    tlmx *pulse = chan_impulse_with_time(channel);
    tlmx *bitp_row = stim_bitp_row(channel);
    tlmx *trtf_row = stim_trtf_row(channel);
    tlmx *delay_row = stim_delay_invert_row(channel);
    if (!eye_set_stat_pulses(s->head.eye, pulse, bitp_row, trtf_row, delay_row)) {
      obj_release(bitp_row);
      obj_release(trtf_row);
      obj_release(delay_row);
    }
    obj_release(pulse);
    eye_set_pammx(s->head.eye, stim_pam_row(channel));
  }
  return 1;
}

}  // namespace engine_impl
