// How the transmitter FFE reads its keywords: direct children of the parameter root found without
// regard to case, read as numbers (engineering suffixes allowed), plain integers, switches or
// output paths. A keyword that is absent reads as 0 (numbers, integers), off (switches) or none
// (paths), and so does a number that is not finite; callers apply the stated defaults at 0.
#pragma once

#include <cstdint>

struct tnode;

// A real value of parameter text, read with `num_parse` (engineering suffixes allowed). A value
// that is not finite ("nan", "inf", 1e999) counts as missing and reads as 0, as an absent one
// (NULL) does, so that it never reaches the taps or the host's data. Every real value the FFE
// model reads from parameter text goes through here.
double ffe_real(const char *text);
// The keyword's list among the direct children of root, or NULL.
tnode *ffe_param(tnode *root, const char *name);
// `ffe_real` of the keyword's first value: 0 when absent or not finite.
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
