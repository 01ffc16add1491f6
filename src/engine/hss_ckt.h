// Template circuits of the deck front end: netlist files (with ".subckt" definitions) that hold
// deck variables, written out as circuit instances with the variables substituted. The region of
// an instance between a line holding "ZRW Begin" and one holding "ZRW End" is the user's: a
// regenerated instance takes it from the existing instance file, never from the template.
//
// A deck node's "ckts" list names the templates: (ckts (ic.tmpl /run/ic.ckt (modified))), the
// entry's name being the template and its first value the instance; "modified" marks an instance
// that the last run rewrote (the engine then asks for a new characterization). Without "ckts" the
// list is made from the deck's stored commands "icckttmpl"/"icckt" and "pkgckttmpl"/"pkgckt".
// Texts are compared and written without carriage returns.
//
// Thread rule: nothing here is process-wide; the files named by the decks are read and written
// as they stand (relative names from the current directory).
#pragma once

struct tnode;

// The markers of the user region of an instance.
inline constexpr char kHssCktBegin[] = "ZRW Begin";
inline constexpr char kHssCktEnd[] = "ZRW End";

// `hss_templates` for the configuration's root deck, then for every value of its "sources". 1 (0
// for NULL).
int hss_templates_all(tnode *node);
// Writes the instances of the deck node's circuit list: each template substituted (`hss_subst_term`
// with the deck's first script "params" as the scope), merged with the existing instance
// (`hss_ckt_merge`) and written when it differs from that instance ignoring case ("modified"
// added), else left alone ("modified" removed). 1; 0 after ABORT "Unable to compile template ckt
// file '%s'" and " Unable to open template ckt '%s'" (a template that cannot be read or
// substituted) or " Unable to open  ckt file '%s'" (an instance that cannot be written).
int hss_templates(tnode *deck);
// The instance text from the new (substituted) template text and the existing instance text (old,
// may be NULL): the template's lines without empty lines and without its own marker region; when
// old holds a marker region, the template read as netlist cards ("+" lines joined) with that
// region written after the first ".subckt" card (ignoring case). A new string (`mem_free`); NULL
// for a NULL new text or exhaustion. begin / end are the marker texts (words compared exactly).
char *hss_ckt_merge(const char *old_text, const char *new_text, const char *begin,
                    const char *end);
