// AMI model parameters from decks: for a deck that names its model library ("amidll") and the
// model's parameter definition ("amidef", an IBIS-AMI parameter file), the model entry
//
//   (amiins (<deck> (<library> (<model> (Reserved_Parameters (<name> <value> ...) ...)
//                                       (Model_Specific (<name> <value> ...) ...)))))
//
// with every parameter's value taken from the deck's stored device command of the same name, or
// of the command word that the configuration's "ami2hssmap" names for it, else the definition's
// own value or "Default". A map entry (<parameter> <command> <modifier>) may scale the value
// ("scale" s), replace it by the words of the file it names ("file2embd") or pass it through the
// converter registered under the entry's name ("hss2amiconv"; the one converter is "rxcte", the
// pole/zero file conversion). The library name reaches the engine as text: nothing here looks
// for or loads a library.
//
// Thread rule: the converter table is a constant; everything else works on the caller's trees.
#pragma once

struct tnode;

// A converter of the parameter map: the value text and the map entry give a new value text
// (mem_free) or NULL, which keeps the value as read.
using hss_ami_converter_fn = char *(*)(const char *value, tnode *map_entry);

// `hss_ami_model` for the configuration's root deck, then for every value of its "sources". 1 (0
// for NULL).
int hss_ami_models_all(tnode *node);
// The deck's model entry: makes sure of the deck's "ami" list ("amidef", the definition read once
// from the file the stored command names, and "amiparams"), then fills
// "amiins"/<deck>/<library>/<model>. The <library> entry, or NULL when the deck has no
// definition or no stored "amidll" command, or after ABORT " Unable to process ami definition
// '%s' for '%s'" (a definition file that cannot be read or parsed).
tnode *hss_ami_model(tnode *deck);
// The value of one definition parameter (a list inside the deck's "amidef"): the stored command
// values joined by blanks and changed by the map entry's modifier, else (also when a scaled value
// is no finite number: WARNING " Unable to scale '%s' for '%s'") the parameter's first value,
// else its "Default". *multi_word (may be NULL) is set when the value stands for several
// values (two or more stored values, or a file's words). A new text (mem_free), or NULL when the
// parameter has no value.
char *hss_ami_param_value(tnode *param, int *multi_word);
// The converter registered under name ("rxcte"), or NULL.
hss_ami_converter_fn hss_ami_converter(const char *name);
