/*
 * Renders table columns as text in memory streams and later copies that text to an output stream.
 * A block is built whole in a stream of its own, so a failed write discards it and no half block
 * reaches a caller. The list of blocks owns its streams through user-data atoms, and
 * curve_blocks_put walks that list without releasing anything. Building and writing out are
 * separate steps, with the list carrying the text between them.
 */
#include "engine/curve_text.h"

#include <cstdint>

#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "numerics/tlmx.h"

namespace {

constexpr char kCurveLine[] = "**************Curve***************\n";
constexpr char kEndLine[] = "**************End***************\n";
constexpr char kDefaultColour[] = "black";
constexpr char kDefaultLabel[] = "Volt";
// Between the fields of the N1/N2 line.
constexpr char kFieldGap[] = "        ";

// Writes the block of column 0 against column value_col to out. 1, or 0 when a write fails.
int put_block(stream *out, tlmx *table, int32_t value_col, const char *label, const char *colour,
              const char *group_header, const char *type_block) {
  if (group_header && !stream_puts(group_header, out)) return 0;
  if (type_block && !stream_puts(type_block, out)) return 0;
  // Colour and label are user text (column labels, source names): plain puts, no format.
  if (!stream_puts(kCurveLine, out) || !stream_puts("N1", out) || !stream_puts(kFieldGap, out) ||
      !stream_puts("N2", out) || !stream_puts(kFieldGap, out) ||
      !stream_puts(colour ? colour : kDefaultColour, out) || !stream_puts(kFieldGap, out) ||
      !stream_puts(label ? label : kDefaultLabel, out) || !stream_puts(".\n", out))
    return 0;
  // A table without rows still gives a complete block: the loop writes nothing and the End line
  // directly follows the N1/N2 line.
  const int32_t rows = tlmx_rows(table);
  for (int32_t row = 0; row < rows; ++row)
    if (!stream_printf(out, "%lg\t%lg\n", tlmx_get(table, row, 0), tlmx_get(table, row, value_col)))
      return 0;
  return stream_puts(kEndLine, out);
}

// New memory stream with the block of column value_col, or NULL.
stream *new_block(tlmx *table, int32_t value_col, const char *label, const char *colour,
                  const char *group_header, const char *type_block) {
  // Holds the stream while it is filled, so the early return frees a half-written one; release()
  // hands a finished one to the caller.
  obj_owned<stream> block(stream_new(nullptr));
  if (!block ||
      !put_block(block.get(), table, value_col, label, colour, group_header, type_block))
    return nullptr;
  return block.release();
}

}  // namespace

stream *curve_block(tlmx *table, const char *label, const char *colour, const char *group_header,
                    const char *type_block) {
  if (tlmx_cols(table) < 2) return nullptr;
  return new_block(table, 1, label, colour, group_header, type_block);
}

tnode *curve_blocks(tlmx *table, tnode *labels, tnode *colours, const char *group_header,
                    const char *type_block) {
  const int32_t cols = tlmx_cols(table);
  if (cols < 2) return nullptr;
  tnode *label_cursor = nullptr, *colour_cursor = nullptr;
  const char *label = tree_first_string(labels, &label_cursor);
  const char *colour = tree_first_string(colours, &colour_cursor);
  obj_owned<tnode> list;
  for (int32_t col = 1; col < cols; ++col) {
    stream *block =
        new_block(table, col, label, colour, col == 1 ? group_header : nullptr, type_block);
    // Returning here also drops the list together with the blocks of the earlier columns.
    if (!block) return nullptr;
    if (!list) list.reset(tree_new_list("strmlist"));
    // The atom gets obj_release for its stream, so once it exists, releasing the atom releases the
    // block; releasing both would free the stream twice.
    tnode *atom = tree_new_userdata(block, obj_release);
    if (!list || !atom) {
      if (atom) obj_release(atom);  // releases the block with it
      else obj_release(block);
      return nullptr;
    }
    tree_append_node(list.get(), atom);
    // An exhausted list stays exhausted: later curves take the defaults.
    if (label) label = tree_next_string(&label_cursor);
    // The two cursors run independently. With four columns, labels A and B and the single colour
    // red, the curves are A in red, B in black and Volt in black.
    if (colour) colour = tree_next_string(&colour_cursor);
  }
  return list.release();
}

tnode *curve_eye_contour_blocks(tlmx *contour, tnode *labels, tnode *colours) {
  return curve_blocks(contour, labels, colours, kCurveEyeContourGroup, kCurveEyeContourType);
}

int curve_blocks_put(tnode *blocks, stream *out) {
  if (!blocks || !out) return 0;
  tnode *cursor = nullptr;
  for (void *data = tree_first_userdata(blocks, &cursor); data;
       data = tree_next_userdata(&cursor)) {
    auto *block = static_cast<stream *>(data);
    // A failed write ends the walk with the earlier blocks already in out.
    if (block->buffer && block->length > 0 && !stream_puts(block->buffer, out)) return 0;
  }
  return 1;
}
