// STAND-IN, to be replaced when the deck front end's engine-model preparation is in: it keeps the
// name and the result rule of that step, so that the pipeline calls it as it will call the real
// one.
#pragma once

struct tnode;

namespace engine_impl {

// 1 unless node's log holds an ABORT (no deck models to prepare yet).
int hss_compile_all(tnode *node);

}  // namespace engine_impl
