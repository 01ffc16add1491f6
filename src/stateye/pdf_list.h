// Lists of probability tables read from the children of an IBIS-AMI parameter node (a jitter or
// noise weight list, the distributions of a jittered clock), and their merge into one table by
// convolution on a common grid.
//
// A probability table has the abscissa (time in UI or voltage) in column 0 and the probability in
// column 1, as `param_format_table` makes it. A PDF list is a foundation list (foundation/list.h)
// that owns its tables: releasing it with obj_release releases them. Nothing is reported.
#pragma once

#include <cstdint>

struct list;
struct tlmx;
struct tnode;

// New list of the tables `param_format_table`(child, 0) gives for the node's list children, in
// order; with merge, a list holding only their `pdf_list_merge`. NULL for a NULL node, when no
// child gives a table, or when the merge gives none.
list *pdf_list_from_node(tnode *node, int merge);
// New [grid | probability] table of the tables' convolution. The common grid is lo + i step,
// step the smallest positive difference between consecutive abscissas of any table, lo the
// smallest first or last abscissa; each table is resampled to the step (`jit_pdf_resample`) and
// read at the grid points within its own abscissa range; these parts are convolved in full, so
// that the result runs over the sum of the tables' ranges (lo once per table plus the sum of the
// parts' grid indices) and every part's position 0 stays where it is. Tables of fewer than 2 rows
// or columns take no part, and a table that cannot be resampled to the step or whose range holds
// no grid point gives no part. NULL for a NULL or empty list, when no table gives a part, when no
// positive step exists or a part or the result would pass kPdfMaxRows points.
tlmx *pdf_list_merge(list *pdfs);
