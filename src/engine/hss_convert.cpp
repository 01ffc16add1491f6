#include "engine/hss_convert.h"

int hss_convert(tnode *config) { return config ? 1 : 0; }
