// What the engine's families share inside this folder: the guard that brings the current directory
// back, entering a channel's directory, the numbers and texts of keywords, and the sources and
// model lists of a channel tree.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "foundation/owned.h"
#include "foundation/path.h"

struct tnode;

namespace engine_impl {

// Remembers the current directory when made and goes back to it when destroyed (or at
// `restore`). The engine changes the directory for each channel; every change goes through one of
// these so that the process's directory is where the caller left it whatever the outcome.
class DirGuard {
 public:
  DirGuard() : saved_(path_getcwd()) {}
  ~DirGuard() { restore(); }
  DirGuard(const DirGuard &) = delete;
  DirGuard &operator=(const DirGuard &) = delete;

  // The remembered directory, or NULL when it could not be read.
  const char *path() const { return saved_.get(); }
  // Back to the remembered directory; 1 when that worked.
  int restore() const { return saved_ && chdir(saved_.get()) == 0 ? 1 : 0; }

 private:
  text_owned saved_;
};

// Enters path (creating it with its missing parents first when make is set); 1 when the current
// directory is now path. On 0 the directory may be anywhere along the walk: the caller's guard
// brings it back.
int enter_dir(const char *path, int make);

// Enters the channel's "FilePath" (nothing to do without one: 1). When it cannot be entered,
// ABORT " channel '%s': unable to change directory '%s'" in the channel's log and in the top log,
// and 0.
int enter_channel_dir(tnode *root);

// A number from parameter text that is not finite counts as missing (0).
inline double finite_or_zero(double x) { return std::isfinite(x) ? x : 0.0; }
// The first string value of node as a plain decimal integer (leading blanks, sign, digits),
// saturating at the 64-bit range; 0 when there is none.
int64_t value_integer(tnode *node);
// The number of node's first string value (engineering suffixes apply), 0 when absent or not
// finite.
double value_number(tnode *node);
// value printed with printf format (a one-double conversion of the engine's own).
std::string format_double(const char *format, double value);
// Removes every child list of list named name (ignoring case); returns how many went.
int remove_children(tnode *list, const char *name);
// The "log" entry of node's root, or NULL.
tnode *root_log(tnode *node);
// Replaces the system data entry name of node's run by (name value channel): value printed with
// the top's precision format, channel (optional) a reference to the channel root it came from.
void sys_put(tnode *node, const char *name, double value, tnode *channel);
// node's name, "" for none.
const char *name_of(tnode *node);
// The one-line text of node, "" for none.
std::string line_of(tnode *node);
// The channel's own "options" "controls" (of node's root), or NULL.
tnode *controls_of(tnode *node);

}  // namespace engine_impl
