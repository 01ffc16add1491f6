// Conversion of processed deck results into the engine's trees. After the decks' scripts ran, the
// stored device commands (`hss_cmd_value`) describe the devices in the commands' units; here they
// become, at the configuration's root,
//
//   (ui (rj <UI>) (sources (<tx> (dcd <percent>))))
//   (tarvik (rj <UI>) (anvga <V> ...) (pjlist (sjrx0 (cycperui f) (ui a)) ...) (ami ...)
//           (sources (<tx> (ami ...) (rj <UI>) (impfile (scale s))
//                          (stimulus (pjlist ...) (dcd <UI>)))))
//
// "tarvik" holds keys of the engine's channel command file, merged into the channel by the
// engine's model preparation. The AMI model entries (hss_ami.h) and the template circuits
// (hss_ckt.h) are made on the way. Numbers are written with the configuration's precision format.
// Jitter given per unit interval needs a positive "baud" (or "jitref" rate): without one the
// random jitter, tone and rate-scaling entries are left out.
//
// Thread rule: nothing here is process-wide; the template circuits read and write the files that
// the decks name.
#pragma once

struct tnode;

// Builds, in order, "ui"/"rj" of the root deck, "ui"/"sources"/<tx>/"dcd" of every transmitter
// deck, the AMI model entries (`hss_ami_models_all`), the template circuits (`hss_templates_all`)
// and the "tarvik" entries of the root deck and of every transmitter deck. Lists are created
// when missing ("ui", "tarvik" and a list per transmitter deck always, the others with their
// first value); values are appended, except that a value the list already holds (the same text)
// is not added again and a tone or "ami" entry replaces one of the same name, so that converting
// a configuration again after processing it again gives the same trees. 1 (0 for NULL).
int hss_convert(tnode *config);
// The deck's random jitter in UI: "rj" (else "rjrx" / "rjtx" by the deck's side) scaled from the
// rate "jitrefrj" (else a positive "jitref", else "baud") to "baud". 0 without a positive baud.
double hss_rj_ui(tnode *deck);
// New list of the deck's periodic jitter tones, (sjrx0 (cycperui f) (ui a)) ... for a receiver,
// sjtx0 ... for a transmitter, from "sj", "sjrx"/"sjtx" (cycles per UI and percent of a UI) or
// "sjrxf"/"sjtxf" (frequency in Hz), rescaled from "jitref" to "baud". An empty list without
// tones; NULL on exhaustion.
tnode *hss_sj_tones(tnode *deck);
