// What the model-host tests share: a channel tree with its records made by hand (channel state,
// one source record per source, impulse matrix, crosstalk pairs, a log kept in memory), the
// stand-in model library copied where a test wants it, and the lines it records.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/file_text.h"
#include "engine/chan_state.h"
#include "engine_support.h"
#include "foundation/files.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"

namespace engine_test {

// The channel state of a parsed channel tree, made as the channel compilation leaves it: dt,
// bitp, one record per child of "sources" (bit period from its "bitp", else the root's), slot 0
// the source holding "primary" (else the first), the other slots in list order; an impulse
// matrix of rows x sources whose column c holds c + 1 at row 1 and 0 elsewhere; each non-primary
// source of a multi-source channel its rows x 2 pair (column 0 the primary column, column 1 its
// own, 10 x (id + 1) at row 1). The root gets an in-memory log.
inline chan_state *make_channel(tnode *root, double dt, int32_t rows) {
  files_setup(root, "chan.log", nullptr, 1);
  chan_state *state = chan_state_new(root);
  tree_add_userdata(root, state, obj_release);
  state->view.dt = dt;
  const double root_bitp = tree_child_number(root, "bitp");
  std::vector<tnode *> sources;
  tnode *cursor = nullptr;
  for (tnode *s = tree_first_sublist(tree_find_child(root, "sources"), &cursor); s;
       s = tree_next_sublist(&cursor))
    sources.push_back(s);
  const int32_t n = static_cast<int32_t>(sources.size());
  size_t primary = 0;
  for (size_t i = 0; i < sources.size(); ++i)
    if (tree_find_child(sources[i], "primary")) {
      primary = i;
      break;
    }
  state->impulse = tlmx_new(rows, n > 0 ? n : 1, 0, nullptr);
  double *data = mx_data(state->impulse);
  for (int32_t c = 0; c < n; ++c) data[int64_t{c} * rows + 1] = c + 1;
  state->tx = static_cast<chan_tx **>(mem_calloc(n + 1, sizeof(chan_tx *)));
  state->tx_slots = n + 1;
  int32_t next_id = 1;
  for (size_t i = 0; i < sources.size(); ++i) {
    chan_tx *tx = chan_tx_new(sources[i], state);
    tree_add_userdata(sources[i], tx, obj_release);
    const double own = tree_child_number(sources[i], "bitp");
    tx->bitp = own > 0 ? own : root_bitp;
    tx->imp_id = i == primary ? 0 : next_id++;
    state->tx[tx->imp_id] = tx;
    if (i != primary && n > 1) {
      tx->xtalk_pair = tlmx_new(rows, 2, 0, nullptr);
      double *pair = mx_data(tx->xtalk_pair);
      pair[1] = 1.0;
      pair[rows + 1] = 10.0 * (tx->imp_id + 1);
    }
  }
  state->primary_tx = state->tx[0];
  if (state->tx[0]) state->view.first_bitp = &state->tx[0]->bitp;
  state->bitp = root_bitp;
  return state;
}

// The lines the stand-in model wrote to path, each as its fields (the first, "kind", is the call).
using StubLine = std::map<std::string, std::string>;
inline std::vector<StubLine> stub_lines(const std::string &path) {
  std::vector<StubLine> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    StubLine fields;
    std::stringstream parts(line);
    std::string part;
    bool first = true;
    while (std::getline(parts, part, '\t')) {
      if (first) {
        fields["kind"] = part;
        first = false;
        continue;
      }
      const size_t eq = part.find('=');
      fields[part.substr(0, eq)] = eq == std::string::npos ? "" : part.substr(eq + 1);
    }
    lines.push_back(fields);
  }
  return lines;
}

// Copies the stand-in model library to the file relative inside dir (folders made as needed) and
// returns its path.
inline std::string place_stub(const RunDir &dir, const std::string &relative) {
  const std::string to = dir.at(relative);
  std::filesystem::create_directories(std::filesystem::path(to).parent_path());
  std::filesystem::copy_file(KORVEX_AMI_STUB, to,
                             std::filesystem::copy_options::overwrite_existing);
  return to;
}

// The one-line text of a tree parsed from text, as the host prints parameter strings.
inline std::string line_of_text(const std::string &text) {
  Tree tree = parse(text);
  text_owned line(tree_to_line(tree.get()));
  return line ? line.get() : "";
}

}  // namespace engine_test
