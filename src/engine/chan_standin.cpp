// STAND-IN (see chan_standin_impl.h): remove once the deck models are prepared for the engine.
#include "engine/chan_standin_impl.h"

#include "foundation/log.h"

namespace engine_impl {

int hss_compile_all(tnode *node) { return log_has_abort(node) ? 0 : 1; }

}  // namespace engine_impl
