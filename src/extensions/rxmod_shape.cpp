/*
 * Reshapes the signal at a module's input or output and records its latest samples for dumping to
 * text files. Compiling stores a shaping tree in the module record; each block is then
 * soft-clipped and passed sample by sample through the compiled expression. Separately, two ring
 * buffers in the same record are allocated, filled by pushes and written out oldest first, with an
 * eye contour when the window is long enough. An input_side flag selects the side throughout, and
 * pushes or dumps before the allocation do nothing.
 */
#include "extensions/rxmod_shape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "dfecdr/arr.h"
#include "extensions/rxmod_links.h"
#include "foundation/files.h"
#include "foundation/num.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/rxmod.h"
#include "numerics/expr.h"
#include "numerics/expr_eval.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_checked.h"
#include "numerics/tlmx_text.h"
#include "stateye/eye_acc.h"
#include "stateye/eye_results.h"

namespace {

constexpr char kCompiled[] = "expr_compiled";
constexpr char kInput[] = "in";
constexpr char kSign[] = "sign";

void *first_userdata(tnode *list) {
  tnode *cursor = nullptr;
  return tree_first_userdata(list, &cursor);
}

// The number text a shaping tree's "params" defines for name, or NULL.
const char *param_number(tnode *params, const char *name) {
  const char *text = tree_value_text(tree_find_child(params, name));
  return text && text_is_numeric(text) ? text : nullptr;
}

// Binds "in" and "sign" to themselves and every other name "params" defines to its number.
tnode *bind_name(tnode *atom, tnode ** /*position*/, void *user, int /*flags*/) {
  const char *name = tree_string(atom);
  if (!name) return nullptr;
  // These two depend on the sample, so they stay as names for resolve to answer during evaluation.
  // Binding them to themselves keeps them from being treated as missing parameters.
  if (str_icmp(name, kInput) == 0 || str_icmp(name, kSign) == 0) return tree_new_string(name);
  const char *number = param_number(static_cast<tnode *>(user), name);
  return number ? tree_new_string(number) : nullptr;
}

struct EvalContext {
  tnode *params;  // the shaping tree's "params"
  double in;      // the current sample
};

// Declared ahead because argument_value and resolve call each other: the argument of "sign" may
// itself be a name or another "sign".
double resolve(tnode *atom, tnode **position, void *user, int *found, char **error);

// The value of a function's argument: a list evaluated, an atom resolved.
double argument_value(tnode *item, EvalContext *context, int *found, char **error) {
  if (tree_is_list(item)) {
    *found = 1;
    return expr_eval(item, error, resolve, context);
  }
  if (const char *text = tree_string(item); text && text_is_numeric(text)) {
    *found = 1;
    return num_parse(text);
  }
  tnode *position = item;
  return resolve(item, &position, context, found, error);
}

// Answers the evaluator's look-ups for names. Setting *found marks the value as valid; an unknown
// name returns 0 with *found untouched, so the 0 isn't taken for a result. "in" is tested before
// the parameters, so a parameter of that name can't hide the current sample.
double resolve(tnode *atom, tnode **position, void *user, int *found, char **error) {
  auto *context = static_cast<EvalContext *>(user);
  const char *name = tree_string(atom);
  if (!name) return 0;
  if (str_icmp(name, kInput) == 0) {
    *found = 1;
    return context->in;
  }
  if (str_icmp(name, kSign) == 0) {
    tnode *argument = tree_next_sibling(atom);
    if (!argument) return 0;
    *position = argument;
    // The argument sets *found, so "sign" of an unknown name stays unresolved too. Zero counts as
    // positive: sign of 0 is 1. Moving *position to the argument tells the evaluator how far the
    // function reached.
    const double x = argument_value(argument, context, found, error);
    return x < 0 ? -1 : 1;
  }
  if (const char *number = param_number(context->params, name)) {
    *found = 1;
    return num_parse(number);
  }
  return 0;
}

// The names of the unresolved list (an unnamed list of references), blank-separated.
std::string unresolved_names(tnode *unresolved) {
  std::string names;
  tnode *cursor = nullptr;
  for (tnode *entry = tree_first_child(unresolved, &cursor); entry;
       entry = tree_next_child(&cursor)) {
    const char *name = tree_string(static_cast<tnode *>(tree_userdata(entry)));
    if (!name || str_icmp(name, kInput) == 0) continue;
    if (!names.empty()) names += ' ';
    names += name;
  }
  return names;
}

// The shaping tree of one side of a record.
tnode *shaping_of(rxmod *record, int input_side) {
  return record ? (input_side ? record->shape_in : record->shape_out) : nullptr;
}

// Small samples pass almost unchanged and large ones level off. With "tanclip" 0.5, 0.1 becomes
// about 0.0987 and 2 about 0.4997. "atanclip" levels off at a times pi/2, so 0.5 bounds the output
// near 0.785. "tanclip" wins when both are given, and a zero or non-finite value turns clipping
// off, as it would spoil the division.
void soft_clip(tnode *shaping, double *wave, int64_t n) {
  if (tnode *clip = tree_find_child(shaping, "tanclip")) {
    const double a = tree_value_number(clip);
    if (a == 0 || !std::isfinite(a)) return;
    for (int64_t i = 0; i < n; ++i) wave[i] = a * std::tanh(wave[i] / a);
  } else if (tnode *clip2 = tree_find_child(shaping, "atanclip")) {
    const double a = tree_value_number(clip2);
    if (a == 0 || !std::isfinite(a)) return;
    for (int64_t i = 0; i < n; ++i) wave[i] = a * std::atan(wave[i] / a);
  }
}

void evaluate(tnode *shaping, double *wave, int64_t n) {
  // Without a compiled expression the block keeps its values, which is how a tree that only clips
  // works.
  auto *compiled = static_cast<tnode *>(first_userdata(tree_find_path(shaping, kCompiled)));
  if (!compiled || n <= 0) return;
  tnode *params = tree_get_or_add(shaping, "params");
  EvalContext context{params, 0};
  for (int64_t i = 0; i < n; ++i) {
    context.in = wave[i];
    char *error = nullptr;
    const double value = expr_eval(compiled, &error, resolve, &context);
    // A sample whose evaluation gives no value stays as it was.
    if (!error && std::isfinite(value)) wave[i] = value;
    // Any error text belongs to this loop and is freed for each sample, or a failing expression
    // would leak once per sample.
    mem_free(error);
  }
  // "in" holds the latest sample, as the expression last saw it.
  text_owned last(str_printf("%.17lg", wave[n - 1]));
  if (last) tree_set_child_value(params, kInput, last.get());
}

// The capture of one side.
arr *capture_of(rxmod *record, int input_side) {
  return record ? (input_side ? record->capture_in : record->capture_out) : nullptr;
}

// The last path component of a name, or NULL when it is refused.
const char *dump_component(const char *name) {
  if (!name) return nullptr;
  const char *base = name;
  // Only the last component goes into the file name, so a path in the module name can't move the
  // dump to another directory: "chain/agc1" gives "agc1", while "chain/" is refused because
  // nothing follows the separator.
  for (const char *p = name; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  if (!*base || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return nullptr;
  return base;
}

// The window oldest first as a one-column matrix.
tlmx *window_column(arr *window) {
  const int32_t rows = arr_rows(window);
  if (rows <= 0) return nullptr;
  tlmx *column = tlmx_new_checked(rows, 1, 0, nullptr, kTlmxMaxElements);
  double *data = mx_data(column);
  if (!data) {
    obj_release(column);
    return nullptr;
  }
  // Row 0 of the ring is the newest sample.
  for (int32_t k = 0; k < rows; ++k) data[rows - 1 - k] = arr_get(window, k, 0);
  return column;
}

bool write_values(tlmx *column, const char *path) {
  FILE *file = file_open(path, "w");
  if (!file) return false;
  const double *data = mx_data(column);
  const char *format = num_format();
  bool ok = true;
  // The first failed write ends the loop and makes the result false; the lines already written
  // stay in the file.
  for (int32_t i = 0; ok && i < tlmx_rows(column); ++i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    ok = std::fprintf(file, format, data[i]) > 0 && std::fputc('\n', file) != EOF;
#pragma GCC diagnostic pop
  }
  file_close(file);
  return ok;
}

// The eye of a window: its voltage window set from the window's own range, then its samples fed
// once, oldest first. NULL below the eye's fewest UIs.
eye_acc *window_eye(tlmx *column, int64_t samples_per_ui) {
  eye_acc *eye = eye_from_samples(column, samples_per_ui);
  if (!eye) return nullptr;
  const double *data = mx_data(column);
  for (int32_t i = 0; i < tlmx_rows(column); ++i) eye_add_next_sample(eye, data[i]);
  return eye;
}

}  // namespace

// --- shaping ---

int rxmod_compile_expr(tnode *section, tnode *shaping, char **unresolved) {
  if (unresolved) *unresolved = nullptr;
  // The shaping tree is owned from here on, so the early return below releases it and the caller
  // must not use it after a failure. Text handed back through unresolved is a copy for the caller.
  obj_owned<tnode> owned(shaping);
  rxmod *record = rxmod_of_section(section);
  if (!record || !shaping) return 0;
  const bool input = str_icmp(tree_name(shaping), "exprin") == 0;
  tnode *&slot = input ? record->shape_in : record->shape_out;
  obj_release(slot);
  // The new tree is installed before its expression is parsed. If parsing or binding fails, its
  // soft clip still applies and the samples skip the expression.
  slot = owned.release();
  const char *text = tree_value_text(tree_find_child(slot, "expr"));
  if (!text) return 1;
  obj_owned<tnode> compiled(expr_parse(text));
  if (!compiled) {
    if (unresolved) *unresolved = str_dup(text);
    return 0;
  }
  tnode *left = nullptr;
  expr_bind(compiled.get(), bind_name, tree_find_child(slot, "params"), &left);
  const std::string names = unresolved_names(left);
  // A list that holds nothing but "in" gives no names and is accepted.
  const bool any_left = left != nullptr && !names.empty();
  obj_release(left);
  if (any_left) {
    if (unresolved) *unresolved = str_dup(names.c_str());
    return 0;
  }
  tnode *holder = tree_get_or_add(slot, kCompiled);
  tnode *kept = compiled.release();
  if (!tree_add_userdata(holder, kept, obj_release) || first_userdata(holder) != kept)
    obj_release(kept);
  return 1;
}

int rxmod_shape_output(rxmod *record, double *wave, int64_t n, int input_side) {
  tnode *shaping = shaping_of(record, input_side);
  if (!shaping) return 0;
  if (!wave || n <= 0) return 1;
  // Clipping comes first, so the expression sees the clipped sample as "in".
  soft_clip(shaping, wave, n);
  evaluate(shaping, wave, n);
  return 1;
}

// --- capture ---

int rxmod_capture_alloc(rxmod *record, tnode *section) {
  tnode *count = tree_find(section, "wavecnt");
  if (!record || !count) return 0;
  int64_t uis = sat_i64(tree_value_number(count));
  if (uis <= 0) uis = kRxmodDefaultWaveUis;
  const int64_t spb = rxmod_samples_per_ui(section);
  if (spb <= 0) return 0;
  // The saturating product can't wrap before the cap is applied: 1000 UIs of 32 samples give 32000
  // rows. The cap must itself fit int32_t, because the window is narrowed to that type below.
  const int64_t window = std::min(sat_mul64(uis, spb), kRxmodMaxCapture);
  arr_free(record->capture_in);
  arr_free(record->capture_out);
  record->capture_in = arr_new(static_cast<int32_t>(window), 1);
  record->capture_out = arr_new(static_cast<int32_t>(window), 1);
  record->samples_per_ui = spb;
  // Both rings exist or neither does, so a half-made capture is never left in the record.
  if (!record->capture_in || !record->capture_out) {
    arr_free(record->capture_in);
    arr_free(record->capture_out);
    record->capture_in = record->capture_out = nullptr;
    return 0;
  }
  return 1;
}

void rxmod_capture_push(rxmod *record, const double *wave, int64_t n, int input_side) {
  arr *window = capture_of(record, input_side);
  if (!window || !wave) return;
  // Samples go in time order, so row 0 ends up holding the newest. A block longer than the window
  // leaves just its tail.
  for (int64_t i = 0; i < n; ++i) arr_push(window, 0, 0, wave[i]);
}

char *rxmod_dump_name(const char *name, const char *side, int eye) {
  const char *base = dump_component(name);
  if (!base || !side) return nullptr;
  // For "chain/agc1" and side "in" the names are "agc1_in.txt" and "agc1_in_eye.txt". The caller
  // owns the text.
  return eye ? str_printf("%s_%s_eye.txt", base, side) : str_printf("%s_%s.txt", base, side);
}

int rxmod_dump_wave(rxmod *record, int input_side) {
  arr *window = capture_of(record, input_side);
  if (!window) return 0;
  const char *side = input_side ? "in" : "out";
  text_owned path(rxmod_dump_name(record->name, side, 0));
  if (!path) return 0;
  obj_owned<tlmx> column(window_column(window));
  if (!column || !write_values(column.get(), path.get())) return 0;
  // The eye is an extra: a window that is too short, or an eye or contour that can't be made,
  // skips the second file and the dump still returns 1 because the samples were written.
  if (tlmx_rows(column.get()) >= kRxmodMinEyeUis * record->samples_per_ui) {
    obj_owned<eye_acc> eye(window_eye(column.get(), record->samples_per_ui));
    obj_owned<tlmx> contour(eye ? eye_contour(eye.get()) : nullptr);
    text_owned eye_path(rxmod_dump_name(record->name, side, 1));
    if (contour && eye_path) tlmx_write(contour.get(), eye_path.get(), "w");
  }
  return 1;
}
