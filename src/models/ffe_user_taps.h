// Tap weights given by the user instead of solved: a named preset from a preset file or from
// definitions inside the parameter string, an inline list, or a matrix text file of tap values or
// of integer tap codes. The first source that yields taps wins.
//
// Keywords are direct children of the parameter root, found without regard to case: "preset_taps"
// (children "file", "id", "def"), "taps", "ffein", "UserTapsFile", "ffe", "UserQffeTapsFile". Preset names
// are compared exactly. A tap value in parameter text that is not finite counts as 0 (`ffe_real`).
// Taps are returned as a new one-column matrix without owner. Error texts are appended to *error
// (a text freed with mem_free, NULL while there is none).
#pragma once

struct tlmx;
struct tnode;

// The user's taps, or NULL: the preset (which also ends the search when it failed with an error
// text), else the inline list, else the file named by "UserTapsFile", else "ffe", else
// "UserQffeTapsFile" (whose taps are codes: *in_codes becomes 1, else 0). A file that cannot be
// read appends " unable to open user taps file '<path>'"; a path "nil" in any case reads nothing.
tlmx *ffe_load_user_taps(tnode *root, int *in_codes, char **error);
// The taps of the preset named by "preset_taps"/"id", from the preset file "file" or, without
// one, from the definitions "def". NULL without a request, for "file" or "id" absent or "nil",
// and on the errors (each appended to *error and printed on standard output): no preset tree
// (" unable to open user preset taps file/def '<name>'") and no preset of that id
// (" no preset taps '<id>' in  file/def '<name>'").
tlmx *ffe_preset_taps(tnode *root, char **error);
// New preset tree named like the "preset_taps" list: one list per named value of its "def" list,
// named like that value, holding the tokens of its first string value split at blanks, commas,
// CR and LF. NULL without "def" or without tokens.
tnode *ffe_preset_defs(tnode *preset_taps);
// The taps of the "taps" list: from its first value that is a named list on, every value gives
// one tap, its first string value read with engineering suffixes (0 without one, or when it is
// not finite). Without a "taps" list, the taps of the plain list "ffein": every string value in
// order, read alike. NULL when neither yields a tap.
tlmx *ffe_inline_taps(tnode *root);
