/*
 * Fills the "Files" list of a tree root and opens what it lists. A declaration gives an entry its
 * key, name and mode, and a later open creates the file. The log is set up first because the other
 * steps report to it; the two table groups are only declared, the run and bit files are opened at
 * once, and files_open_all then opens whatever is still closed. The key tables serve twice, for
 * declaring and, through default_name, for deciding whether a file that failed to open may be
 * deleted.
 */
#include "engine/run_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "engine/chan_tree.h"
#include "engine/chan_tree_impl.h"
#include "engine/run_driver.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"

namespace {

// One row of the table: the key writers look up and the file name used when the command tree gives
// none.
struct FileKey {
  const char *key;
  const char *name;
};

// Declared before the log is checked for an ABORT, unlike the second group. A row added to either
// group is also known to default_name, which makes its file deletable when it cannot be opened.
constexpr FileKey kFirstGroup[] = {
    {"waverr", "chan2.txt"},
    {"waverr_in", "chan2_in.txt"},
    {"waverr_tx", "chan2_tx.txt"},
    {"waverr_tx_in", "chan2_tx_in.txt"},
    {"eyectr", "eyectr.txt"},
    {"eyectr_in", "eyectr_in.txt"},
    {"eyectr_tx", "eyectr_tx.txt"},
    {"eyectr_tx_in", "eyectr_tx_in.txt"},
    {"eyectr_cur", "eyectr.cur"},
    {"eyectrjn", "eyectrjn.txt"},
    {"eyectrjn_cur", "eyectrjn.cur"},
    {"eyedist_tj", "eyedist_tj.txt"},
    {"eyedist_vj", "eyedist_vj.txt"},
    {"eyedist_tj_jn", "eyedist_tj_jn.txt"},
    {"eyedist_vj_jn", "eyedist_vj_jn.txt"},
    {"eyedensity", "eyeden.txt"},
    {"eyedensity_nojn", "eyeden_nojn.txt"},
    {"eyedensity_rx_in_nojn", "eyeden_rx_in_nojn.txt"},
    {"eyedensity_tx_nojn", "eyeden_tx_nojn.txt"},
    {"eyedensity_tx_in_nojn", "eyeden_tx_in_nojn.txt"},
    {"bathtub_3d", "bathtub_3d.txt"},
    {"report", "chrpt.txt"},
};

constexpr FileKey kSecondGroup[] = {
    {"bathtub_l", "bathtub_l.txt"},
    {"bathtub_r", "bathtub_r.txt"},
    {"bathtub_cur", "bathtub.cur"},
    {"ber_vs_ui", "berui.txt"},
    {"nbathtub_l", "nbathtub_l.txt"},
    {"nbathtub_r", "nbathtub_r.txt"},
    {"nbathtub_cur", "nbathtub.cur"},
    {"nber_vs_ampl", "nberampl.txt"},
    {"imp_in", "imp_in.txt"},
    {"imp_in_cur", "imp_in.cur"},
    {"imp_out", "imp_out.txt"},
    {"imp_out_cur", "imp_out.cur"},
    {"snrstat", "snrstat.txt"},
    {"time_tj_record", "time_tj_record.txt"},
    {"time_vj_record", "time_vj_record.txt"},
    {"time_tj_record_cur", "time_tj_record.cur"},
    {"time_vj_record_cur", "time_vj_record.cur"},
    {"clkpdf_wrt_abs_ref", "clkpdf_wrt_abs_ref.txt"},
    {"clkpdf_wrt_ref", "clkpdf_wrt_ref.txt"},
    {"_hss_tarvik", "_hss_tarvik.txt"},
    {"_hss_tarvik_merged", "_hss_tarvik_merged.txt"},
};

// Files the run itself names outside the two groups.
constexpr FileKey kRunFiles[] = {
    {"__otherfiles", "__otherfiles.txt"},
    {"rxclks", "_rx_clks.txt"},
    {"wave", "chan.txt"},
    {"imp", "__imp.txt"},
};

constexpr char kSourcePrefix[] = "__src_";
// Does not begin with the other prefix, since the sixth character differs, so a key matches one of
// the two at most.
constexpr char kTxBitsPrefix[] = "__srcbit_";

template <size_t N>
void declare_group(tnode *table, const FileKey (&group)[N]) {
  for (const FileKey &file : group) file_declare(table, file.key, file.name, "w", 0);
}

// Declares key with its default name (a name the command tree gave stays) and opens it.
tnode *declare_open(tnode *root, const char *key, const char *name) {
  tnode *entry = file_declare(tree_get_or_add(root, "Files"), key, name, "w", 0);
  // The result is not looked at: during registration files_open_all tries a closed entry again and
  // is the one to warn about it.
  file_fp(entry);
  return entry;
}

// One "<prefix><source>" entry per named source, named "<prefix><source>.txt" and noted.
void declare_per_source(tnode *root, const char *prefix) {
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(tree_find_child(root, "sources"), &cursor); source;
       source = tree_next_sublist(&cursor)) {
    const char *name = tree_name(source);
    if (!name) continue;
    const std::string key = std::string(prefix) + name;
    const std::string file = key + ".txt";
    declare_open(root, key.c_str(), file.c_str());
    // The default name is noted even where the entry keeps a name from the command tree, so that
    // other name is not put on the list here.
    otherfiles_note(root, file.c_str());
  }
}

// The name the table gives key by itself, or an empty text for a key it does not register.
std::string default_name(const char *key) {
  for (const FileKey &file : kFirstGroup)
    if (std::string(file.key) == key) return file.name;
  for (const FileKey &file : kSecondGroup)
    if (std::string(file.key) == key) return file.name;
  for (const FileKey &file : kRunFiles)
    if (std::string(file.key) == key) return file.name;
  for (const char *prefix : {kSourcePrefix, kTxBitsPrefix}) {
    const std::string text = key;
    // Something must follow the prefix: "__src_a" gives "__src_a.txt", while "__src_" alone gives
    // an empty text.
    if (text.size() > std::char_traits<char>::length(prefix) && text.rfind(prefix, 0) == 0)
      return text + ".txt";
  }
  return std::string();
}

bool is_directory(const char *path) {
  struct stat status;
  // std::remove also deletes an empty directory, hence this test before it. lstat looks at a link
  // itself, so a link to a directory does not count as one.
  return lstat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

int run_register_files(tnode *tree, const char *log_name, int quiet) {
  tnode *root = tree_root(tree);
  if (!root || !files_setup_default(root, log_name)) return 0;
  tnode *log = files_entry(root, "log");
  tnode *controls = options_controls(root);
  const bool no_outputs = chan_holds(controls, "no_outputs") != nullptr;
  // A quiet run still declares and opens the whole table; only the log stays off the disk.
  if (no_outputs || quiet) log_set_nofileoutput(log);
  if (no_outputs) {
    msg_report(log, "INFO", " 'no_outputs' directive found; will not output files");
  } else {
    declare_group(tree_get_or_add(root, "Files"), kFirstGroup);
    // This early end still returns 1; run_setup finds the ABORT with its own look at the log.
    if (log_has_abort(root)) return 1;
    run_register_run_files(root);
    run_register_txbits(root);
    declare_group(tree_get_or_add(root, "Files"), kSecondGroup);
    files_open_all(root);
  }
  // The banner prints the version, so that has to be filled in first.
  run_version(root);
  run_banner(root);
  run_precision(root);
  return 1;
}

int run_register_run_files(tnode *tree) {
  tnode *root = tree_root(tree);
  if (!root) return 0;
  declare_open(root, "rxclks", "_rx_clks.txt");
  tnode *debug = chan_holds(options_controls(root), "debug");
  if (!debug) return 1;
  declare_open(root, "wave", "chan.txt");
  otherfiles_note(root, "chan.txt");
  if (!chan_holds(debug, "nosrc")) declare_per_source(root, kSourcePrefix);
  declare_open(root, "imp", "__imp.txt");
  otherfiles_note(root, "__imp.txt");
  return 1;
}

int run_register_txbits(tnode *tree) {
  tnode *root = tree_root(tree);
  if (!root) return 0;
  if (chan_holds(options_controls(root), "output_txbits")) declare_per_source(root, kTxBitsPrefix);
  return 1;
}

int otherfiles_note(tnode *tree, const char *file_name) {
  return tree_root(tree) && otherfiles_add(tree, nullptr, file_name) ? 1 : 0;
}

int files_open_all(tnode *tree) {
  tnode *root = tree_root(tree);
  tnode *log = files_entry(root, "log");
  int failed = 0;
  tnode *cursor = nullptr;
  for (tnode *entry = tree_first_sublist(tree_find_path(root, "Files"), &cursor); entry;
       entry = tree_next_sublist(&cursor)) {
    const char *key = tree_name(entry);
    if (str_icmp(key, "log") == 0) continue;
    // An entry already open is left alone, as a second open with mode "w" would empty its file.
    if (file_fp_if_open(entry) || file_fp(entry)) continue;
    ++failed;
    const char *name = file_name(entry);
    msg_report(log, "WARNING", " unable to open output file '%s'", name ? name : key);
    // With the key "report" the file goes if it is named "chrpt.txt" but stays if the tree called
    // it "my.txt". An unregistered key has an empty default, which matches no real name.
    if (name && default_name(key) == name && !is_directory(name)) std::remove(name);
  }
  return failed;
}
