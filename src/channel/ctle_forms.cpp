#include "channel/ctle_forms.h"

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "channel/flt_rat.h"
#include "channel/fltspec.h"
#include "channel/fltspec_impl.h"
#include "foundation/log.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_stats.h"

namespace {

using fltspec::child_int;
using fltspec::kTwoPi;
using fltspec::log_of;
using fltspec::Text;

constexpr char kAutoForm[] = "pcix3spec2auto";
constexpr char kPcix3Form[] = "pcix3spec2";

// A keyword's number; one that is no finite number counts as missing (0).
double keyword(tnode *form, const char *name) {
  const double value = tree_child_number(form, name);
  return std::isfinite(value) ? value : 0.0;
}

// The table end of a shape: a finite "fmax" > 0 found below the form, else 0.5 / dt; 0 when that
// is no usable frequency either.
double table_end(tnode *form, double dt) {
  double fmax = tree_value_number(tree_find(form, "fmax"));
  if (!(fmax > 0.0) || !std::isfinite(fmax)) fmax = 0.5 / dt;
  return fmax > 0.0 && std::isfinite(fmax) ? fmax : 0.0;
}

int64_t table_rows(tnode *form) {
  const int64_t n = child_int(form, "n");
  return n > 0 ? n : kCtleMipiDefaultRows;
}

// One-column real matrix of ascending coefficients.
tlmx *coefficients(std::initializer_list<double> values) {
  return tlmx_from_column(values.begin(), std::ssize(values), kTlmxGridMaxElems);
}

// Steps 6 to 8 of a MIPI shape: the table of num / den with its notice, and the companion.
int compile_rational(tnode *spec, tnode *form, tlmx *num, tlmx *den, const char *notice,
                     tlmx **table_out, double dt, tdflt **companion_out) {
  const double fmax = table_end(form, dt);
  if (companion_out) *companion_out = rat_pz_filter(num, den, fmax, nullptr);
  obj_owned<tlmx> table(rat_pz_table(num, den, fmax, table_rows(form), nullptr));
  if (!table) return 0;
  msg_report(log_of(spec), "INFO", notice, Text(tree_to_text(spec)).c_str());
  if (table_out) *table_out = table.release();
  return 1;
}

// The lists the automatic form appends for its compile, removed again (released) with the scope;
// the shape list gets its own name back too.
class AutoForm {
 public:
  AutoForm(tnode *form) : form_(form), name_(tree_name(form) ? tree_name(form) : kAutoForm) {
    tree_set_name(form_, kPcix3Form);
  }
  ~AutoForm() {
    for (tnode *added : added_) tree_remove(form_, added);
    tree_set_name(form_, name_.c_str());
  }
  AutoForm(const AutoForm &) = delete;
  AutoForm &operator=(const AutoForm &) = delete;

  // Appends the list (name value), the value written with "%lg". false when it cannot be made.
  bool append(const char *name, double value) {
    Text text(str_printf("(%s %lg)", name, value));
    tnode *list = tree_parse(text.c_str());
    if (!list) return false;
    tree_add_node(form_, list);
    added_.push_back(list);
    return true;
  }

 private:
  tnode *form_;
  std::string name_;
  std::vector<tnode *> added_;
};

}  // namespace

int ctle_compile_mipi(tnode *spec, tlmx **table_out, double, double dt, tdflt **companion_out) {
  tnode *form = tree_find_child(spec, "mipi_ctle");
  if (!form) return 0;
  const double a = std::pow(10.0, keyword(form, "adc") / 20.0);
  const double b = std::pow(10.0, -keyword(form, "dbl") / 20.0);
  double fz = keyword(form, "fz");
  if (!(fz > 0.0)) fz = kCtleMipiDefaultZero;
  const double f0 = keyword(form, "f0"), f2 = keyword(form, "f2");
  if (!(f0 > 0.0) || !(f2 > 0.0) || !(f0 < f2)) return 0;
  const double w0 = kTwoPi * f0, w2 = kTwoPi * f2, wz = kTwoPi * fz;
  obj_owned<tlmx> num(coefficients({w0 * w2 * a, w0 * w2 * a / (wz * b)}));
  obj_owned<tlmx> den(coefficients({w0 * w2, w0 + w2, 1.0}));
  if (!num || !den) return 0;
  return compile_rational(spec, form, num.get(), den.get(), "Compiled mipi rx ctle '%s'",
                          table_out, dt, companion_out);
}

int ctle_compile_mipi_preamp(tnode *spec, tlmx **table_out, double, double dt,
                             tdflt **companion_out) {
  tnode *form = tree_find_child(spec, "mipi_preamp");
  if (!form) return 0;
  const double a = std::pow(10.0, keyword(form, "adc") / 20.0);
  const double f3db = keyword(form, "f3db");
  if (!(f3db > 0.0)) return 0;
  const double wp = kTwoPi * f3db;
  obj_owned<tlmx> num(coefficients({a})), den(coefficients({1.0, 1.0 / wp}));
  if (!num || !den) return 0;
  return compile_rational(spec, form, num.get(), den.get(), "Compiled mipi rx preamp '%s'",
                          table_out, dt, companion_out);
}

int ctle_pcix3spec2auto(tnode *spec, tlmx **table_out, double ui, double dt,
                        tdflt **companion_out) {
  tnode *form = tree_find_child(spec, kAutoForm);
  if (!form) return 0;
  // The poles follow the data rate: without a bit time there is none.
  if (!(ui > 0.0) || !std::isfinite(ui)) return 0;
  AutoForm renamed(form);
  if (!tree_find_child(form, "f0")) {
    double fraction = keyword(form, "f0_fact");
    if (!(fraction > 0.0)) fraction = kCtleAutoPoleFraction;
    const double pole = fraction / ui;
    if (!renamed.append("f0", pole) || !renamed.append("f2", 4.0 * pole)) return 0;
  }
  tlmx *table = nullptr;
  if (!flt_pcix3spec2_form(spec, form, &table, dt, companion_out)) return 0;
  if (table_out)
    *table_out = table;
  else
    obj_release(table);
  return 1;
}
