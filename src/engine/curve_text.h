// The curve text format of the ".cur" files that a waveform viewer reads beside the engine's
// eye contours, bathtubs and waveform traces. A curve file is one or more groups; a group is a
// group header followed by curve blocks, each of which may carry its own copy of a type block:
//
//   <group header><type block>**************Curve***************
//   N1        N2        <colour>        <label>.
//   <axis>\t<value>          (one line per table row, "%lg" in the C locale)
//   **************End***************
//
// Column 0 of a table is the horizontal axis and every further column one curve; only real parts
// are read. A missing colour is "black", a missing label "Volt". Labels and colours are written
// as plain text, never as a printf format. Nothing here is process-wide: separate channels may
// write curves from separate threads at once.
#pragma once

#include "foundation/stream.h"

struct tlmx;
struct tnode;

// Group headers and type blocks, written unchanged in front of the blocks.
constexpr char kCurveEyeContourGroup[] =
    "*******QVK Curve*********\n*[Group Name] EyeContour\n*[Group Color] red\n";
constexpr char kCurveEyeContourType[] =
    "*[Curve Type] Eye Contour\n*[Horizontal Axis Name] Bit Period\n*[Horizontal Axis unit] UI\n"
    "*[Vertical Axis Name] Voltage\n*[Vertical Axis unit] v\n";
constexpr char kCurveBathtubGroup[] =
    "*******QVK Curve*********\n*[Group Name] Bathtub\n*[Group Color] red\n";
constexpr char kCurveBathtubType[] =
    "*[Curve Type] Bathtub\n*[Horizontal Axis Name] Bit Period\n*[Horizontal Axis unit] UI\n"
    "*[Vertical Axis Name] Log BER\n*[Vertical Axis unit] \n";
constexpr char kCurveNoiseBathtubGroup[] =
    "*******QVK Curve*********\n*[Group Name] NoiseBathtub\n*[Group Color] red\n";
constexpr char kCurveNoiseBathtubType[] =
    "*[Curve Type] Noise Bathtub\n*[Horizontal Axis Name] Amplitude\n*[Horizontal Axis unit] Volt\n"
    "*[Vertical Axis Name] Log BER\n*[Vertical Axis unit] \n";
// Waveform traces have a group header and no type block.
constexpr char kCurveVoltageGroup[] = "*******Voltage*********\n";

// New memory stream (obj_release) holding the block of the table's columns 0 and 1: the group
// header and the type block when given, then the Curve line, the N1/N2 line with colour and label
// (NULL: the defaults), one line per row and the End line. Every text argument may be NULL. NULL
// for a NULL table, fewer than two columns or when the stream cannot be made.
stream *curve_block(tlmx *table, const char *label, const char *colour, const char *group_header,
                    const char *type_block);

// The list "strmlist" of one block per value column c = 1 .. n-1 of the table, in column order;
// its values are user-data atoms holding the streams, which the list releases with itself
// (obj_release). Block c takes the c-th string value of labels and of colours (either list may be
// NULL or shorter: the defaults then), the group header in front of block 1 only and the type
// block in front of every block. NULL for a NULL table, fewer than two columns or exhaustion.
tnode *curve_blocks(tlmx *table, tnode *labels, tnode *colours, const char *group_header,
                    const char *type_block);

// `curve_blocks` with the eye-contour group header and type block.
tnode *curve_eye_contour_blocks(tlmx *contour, tnode *labels, tnode *colours);

// Appends the text of every block of a "strmlist" list to out, in list order. 1; 0 for a NULL
// list or stream or a failed write.
int curve_blocks_put(tnode *blocks, stream *out);
