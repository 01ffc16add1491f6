// Conversion of processed deck results into the engine's trees: the "ui" and "tarvik" trees of a
// configuration, and the AMI model parameters of its decks, built from the commands that the
// decks' scripts stored.
#pragma once

struct tnode;

// Builds the conversion results under the configuration's root. This build adds nothing and
// returns 1 (0 for NULL); the front end then writes only the configuration itself.
int hss_convert(tnode *config);
