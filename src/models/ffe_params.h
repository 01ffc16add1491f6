// How the transmitter FFE reads its keywords: direct children of the parameter root found without
// regard to case, read as numbers (engineering suffixes allowed), plain integers, switches or
// output paths. A keyword that is absent reads as 0 (numbers, integers), off (switches) or none
// (paths); callers apply the stated defaults at 0.
#pragma once

#include <cstdint>

struct tnode;

// The keyword's list among the direct children of root, or NULL.
tnode *ffe_param(tnode *root, const char *name);
// `tree_value_number` of the keyword.
double ffe_param_number(tnode *root, const char *name);
// Plain integer conversion of the keyword's first value (saturating at the int32 range); 0 when
// absent.
int32_t ffe_param_integer(tnode *root, const char *name);
// 1 when the keyword is present and its first value is anything but the text "0" (a keyword
// without a value is on), else 0.
int ffe_param_switch(tnode *root, const char *name);
// The keyword's first value as a path, or NULL when absent, without a value or "nil" in any case.
// Points into the tree.
const char *ffe_param_path(tnode *root, const char *name);
// 1 when text is "nil" in any case.
int ffe_is_nil(const char *text);
