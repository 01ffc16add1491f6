/*
 * Turns a command deck into a processed configuration tree and drives the runs around it. The
 * building path copies the deck, merges the override, picks a base configuration, hangs the copy
 * under the root or a source as "hfg" and has the tree processed. A run keeps a fixed order: log
 * and file table first, then the scripts, then conversion and output, because each step reads what
 * the one before left in the tree. That tree is the shared state: it carries the arguments, file
 * table, log and results, and failures are mostly left as ABORT entries in it for the caller to
 * test.
 */
#include "engine/hss_config.h"

#include <cstring>
#include <string>

#include "engine/hss_convert.h"
#include "engine/hss_exec.h"
#include "engine/hss_impl.h"
#include "engine/hss_subst.h"
#include "engine/run_driver.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/path.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"

namespace {

using hss_impl::owner_of;

// The configuration used when no configuration file is given or it cannot be read: the default
// deck variables, the known command words, the AMI parameter map, no transmitter decks, and the
// options (numbers written with 16 digits, every deck's script list run twice).
constexpr char kBuiltinConfig[] =
    "(qyrhss\n"
    " (params (VTT 1) (VTR 1) (BAUD 6.25) (TXLEV 1) (TXPOW 117) (RJTX 0) (RJRX 0) (TXLEVK 1)"
    " (TXDCD 0))\n"
    " (commands "
    "adm agcgain agclev agcmax agcmin aj ajf ajrx ajrxf ajt10 ajt5 ajtx ajtxf ajx ajxr "
    "ajxt am an anmv anpercent anvga autosamp baud berlev berout bitpat bitpatf bitpatpn "
    "bitpatx bitpatxf bitpatxpn bitpnseed bitpnseedx blackcx bluecx cap casc4p cascade cdr "
    "cdrclock cdrext cdrfw cdrhalt cdrsetup cdrstepos cdrsteps cdrver cetc cffe chan chanl "
    "chanl2 chanx clockae clockde cmd colors comb contout contrange ddc dfealg dfebias "
    "dfehalt dfelimit echo eyelatch eyemask eyenode eyenodfe eyeout eyerxpkg eyetraces "
    "eyetxpkg ffe ffealg ffeew ffepeak ffextw freqofs freqramp freqset freqstat h1target "
    "h1zerow help helps hexmask ic ic_rx ic_tx ic00 icr0 ict0 impout ind index inputraw "
    "inputtv inputv interact interp jitref jtout lffe lockwait logout lossless manuf "
    "mecc1rx mecc1tx mecc2rx mecc2tx nbits ndfe nelco netout nffe offset90comp open p0 p00 "
    "pdf2d persist persistout pkg pkg_0 pkg_rx pkg_rx_0 pkg_tx pkg_tx_0 pll pr0 pt0 qffe "
    "QUICKSTART readraw readtv readv res rffe rj rj3p rjpn rjrx rjrx3p rjrxpn rjrxtr rjtr "
    "rjtx rjtx3p rjtxpn rjtxtr rxan rxavdd rxcte rxctn rxh rxic rximp rximpoff rximpref "
    "rxpkg rxpro rxpsn rxtemp rxterm rxvdd short sj sjf sjrx sjrxf sjt10 sjt5 sjtx sjtxf "
    "sjx sjxr sjxt spath stepdata stepedge steplin sys sys_rx sys_tx term term_rx term_tx "
    "thru tl50 tl50p5 touchstone txan txan3p txant txavdd txdcd txic txlev txlevk txpkg "
    "txpow txpro txpsn txslew txtemp txterm txvdd vertout vtr vtt windel window wpath "
    "writeasc writeraw writetv writev xtscale"
    ")\n"
    " (ami2hssmap\n"
    "  (rx (rotlin stepdata) (freqofs freqofs (scale 1e-6)) (agclev agclev (scale 1e-3))"
    " (agcmin agcmin (scale 1e-3)) (agcmax agcmax (scale 1e-3)))\n"
    "  (tx (lffe lffe (file2embd)) (ffe ffe (file2embd))))\n"
    " (sources)\n"
    " (Options (precision 16) (controls (twopass_eval) (use_command_default_subst))))\n";

// Version of the front end written to "version" when the configuration has none.
constexpr char kHssVersion[] = "0.1";
// Log name when the configuration holds no "argcargv".
constexpr char kDefaultLog[] = "hss.log";

// The front-end files of the root's table (key, file name).
struct FrontEndFile {
  const char *key;
  const char *name;
};
// These keys must stay equal to the ones hss_write_outputs passes to write_entry, which finds its
// target file by key and writes nothing when no entry matches.
constexpr FrontEndFile kFrontEndFiles[] = {{"hsstarvik", "hsstarvik.lsp"},
                                           {"hssout", "hsscfgout.lsp"},
                                           {"hssui", "hssui.lsp"},
                                           {"hssami", "hssami.lsp"}};

// Appends text to *error (which may hold an earlier text).
void note_error(char **error, const char *text) {
  if (!error || !text) return;
  // The old text is freed only after the joined one exists, so a failed allocation keeps the
  // earlier message. *error must therefore be NULL or a text that mem_free may release.
  char *joined = str_appendf(*error, "%s", text);
  if (!joined) return;
  mem_free(*error);
  *error = joined;
}

// 1 when list holds text among its string values, ignoring case.
bool holds_string(tnode *list, const char *text) {
  tnode *cursor = nullptr;
  for (const char *value = tree_first_string(list, &cursor); value;
       value = tree_next_string(&cursor))
    if (str_icmp(value, text) == 0) return true;
  return false;
}

// The deck copy renamed "hfg": a list without a name gets a new "hfg" list holding its children.
tnode *as_hfg(tnode *copy) {
  // Takes over copy: the result is either copy itself or a new list that received its children,
  // and on failure copy is released here. The caller must not use copy afterwards.
  if (tree_name(copy)) {
    tree_set_name(copy, "hfg");
    return copy;
  }
  tnode *hfg = tree_new_list("hfg");
  if (!hfg) {
    obj_release(copy);
    return nullptr;
  }
  // Each child is detached before it is added to the new list. Taking the head every time keeps
  // the order, and the loop ends because the detaching empties copy.
  while (tnode *child = tree_head(copy)) {
    tree_replace(copy, child, nullptr);
    tree_add_node(hfg, child);
  }
  obj_release(copy);
  return hfg;
}

// Writes tree to the file of the root's table entry key (nothing without tree or entry).
void write_entry(tnode *root, const char *key, tnode *tree) {
  if (!tree) return;
  if (const char *path = file_name(files_find(root, key))) tree_write_file(tree, path, "w");
}

// The log name: the base name of argcargv's first value with ".log".
std::string log_name_from(tnode *argcargv) {
  tnode *cursor = nullptr;
  const char *first = tree_first_string(argcargv, &cursor);
  if (!first) return kDefaultLog;
  char *base = nullptr;
  // Directory and extension are dropped: a first value "bin/tool" gives "tool.log".
  path_split(first, nullptr, &base, nullptr);
  std::string name = base ? base : first;
  mem_free(base);
  return name + ".log";
}

}  // namespace

// --- configurations ---

tnode *hss_builtin_config() { return tree_parse(kBuiltinConfig); }

tnode *gethss(const char *path, char **error) {
  if (path) {
    // An unreadable file is no failure here: the caller still gets a usable tree, and the note in
    // *error is the only sign that the built-in one replaced it.
    if (tnode *config = tree_read_file(path)) return config;
    text_owned text(str_printf(
        " gethss: Unable to load comand cofiguration from file '%s' using build in configuration",
        path));
    note_error(error, text.get());
  }
  return hss_builtin_config();
}

void hss_merge(tnode *target, tnode *source) {
  // Merging adds and does not replace: target (pkg a) with source (pkg A b) becomes (pkg a b),
  // since "A" matches "a" and "b" is new. Existing values stay in front.
  if (!tree_is_list(target) || !tree_is_list(source)) return;
  tnode *cursor = nullptr;
  for (tnode *value = tree_first_value(source, &cursor); value; value = tree_next_value(&cursor)) {
    const char *name = tree_is_list(value) ? tree_name(value) : nullptr;
    if (name) {
      // The lookup sees what this loop has already added, so two source lists of one name end up
      // in one child: (a p) (a q) merged into a target without "a" gives (a p q).
      if (tnode *child = tree_find_child(target, name)) {
        hss_merge(child, value);
      } else {
        tree_add_node(target, tree_copy(value));
      }
    } else if (const char *text = tree_string(value)) {
      if (!holds_string(target, text)) tree_add_string(target, text);
    } else {
      // Lists without a name cannot be matched, so merging the same source twice adds them twice.
      tree_add_node(target, tree_copy(value));
    }
  }
}

tnode *hss_config_build(tnode *deck, tnode *override, const char *name, int transmitter) {
  if (!deck) return nullptr;
  tnode *copy = tree_copy(deck);
  if (!copy) return nullptr;
  // Merged before "cmdcfg" is looked up, so an override can supply the configuration file for a
  // deck that names none.
  hss_merge(copy, override);
  char *error = nullptr;
  text_owned path;
  if (const char *cmdcfg = tree_value_text(tree_find_child(copy, "cmdcfg"))) {
    // The file name is resolved with the deck's own parameters as the variable scope. A second
    // copy is renamed for this, because the first still has to become "hfg".
    obj_owned<tnode> scope(tree_copy(copy));
    tree_set_name(scope.get(), "params");
    int ok = 0;
    path.reset(hss_subst_term(cmdcfg, scope.get(), &ok));
    if (!ok || !path) {
      // The message is held back in error, since the log belongs to a configuration that is not
      // loaded yet. The unresolved name is then tried as a plain path, and if that cannot be read
      // gethss appends its own note.
      text_owned text(str_printf("hss: \nUnable to resolve 'cmdcfg' file name '%s'\n", cmdcfg));
      note_error(&error, text.get());
      path.reset(str_dup(cmdcfg));
    }
  }
  tnode *config = gethss(path.get(), &error);
  if (!config) {
    obj_release(copy);
    mem_free(error);
    return nullptr;
  }
  tnode *target = config;
  if (transmitter) {
    // Without a name the deck's own is used: a deck (tx0 ...) lands in sources/tx0, an unnamed one
    // in sources/hfg.
    const char *source_name = name ? name : tree_name(deck);
    target = tree_get_or_add(tree_get_or_add(config, "sources"), source_name ? source_name : "hfg");
  } else if (name && *name) {
    tree_set_name(config, name);
  }
  // copy is consumed here. From now on hfg is owned by the configuration, or released at once when
  // it could not be added.
  tnode *hfg = as_hfg(copy);
  if (!target || !hfg || !tree_add_node(target, hfg)) obj_release(hfg);
  // Runs before the held-back error is reported because it sets up the log. The ABORT thus does
  // not keep the output files from being written, but callers that test the log see it.
  hss_process(config);
  if (error) {
    msg_report(files_entry(config, "log"), "ABORT", "\nhss: aborting error \n         '%s'\n",
               error);
    mem_free(error);
  }
  return config;
}

char *hss_config_from_text(const char *deck_text, const char *override_text, const char *name,
                           int transmitter, char **error) {
  if (error) *error = nullptr;
  obj_owned<tnode> deck(tree_parse(deck_text));
  if (!deck) return nullptr;
  obj_owned<tnode> override;
  // A NULL override text means no override, while one that does not parse fails the call instead
  // of being ignored.
  if (override_text) {
    override.reset(tree_parse(override_text));
    if (!override) return nullptr;
  }
  obj_owned<tnode> config(hss_config_build(deck.get(), override.get(), name, transmitter));
  if (!config) return nullptr;
  if (log_has_abort(config.get())) {
    if (error) *error = tree_to_line(error_abort_node(files_entry(config.get(), "log")));
    return nullptr;
  }
  return tree_to_line(tree_find_path(config.get(), "ui"));
}

tnode *hss_config_from_file(const char *path, int transmitter) {
  obj_owned<tnode> deck(tree_read_file(path));
  if (!deck) return nullptr;
  // For a receiver the deck's name becomes the name of the configuration root; for a transmitter
  // it becomes the name of the source entry.
  return hss_config_build(deck.get(), nullptr, tree_name(deck.get()), transmitter);
}

// --- runs ---

tnode *hss_args_to_config(int argc, const char *const *argv) {
  if (argc < 2 || !argv) return nullptr;
  const char *deck_file = nullptr;
  const char *script = nullptr;
  bool tx = false;
  bool rx = false;
  // A single argument is taken as the deck file even when it looks like an option.
  if (argc == 2) {
    deck_file = argv[1];
  } else {
    for (int i = 1; i < argc; ++i) {
      const char *arg = argv[i];
      if (!arg) continue;
      const bool is_c = std::strcmp(arg, "-c") == 0;
      const bool is_tx = std::strcmp(arg, "-txhfg") == 0;
      const bool is_rx = std::strcmp(arg, "-rxhfg") == 0;
      const bool is_i = std::strcmp(arg, "-i") == 0;
      if (!is_c && !is_tx && !is_rx && !is_i) continue;
      if (i + 1 >= argc || !argv[i + 1]) return nullptr;
      if (is_i) {
        // Stepping over the operand keeps it from being read as an option: "-i -c" names a script
        // "-c".
        script = argv[++i];
      } else {
        deck_file = argv[++i];
        // The kind is remembered apart from the file: "-txhfg a -c b" builds b as a transmitter
        // deck. When both kinds are given, transmitter wins below.
        tx = tx || is_tx;
        rx = rx || is_rx;
      }
    }
  }
  if (!deck_file) return nullptr;
  tnode *config = nullptr;
  if (tx) {
    // Both deck options return a tree that has already been processed once with its log in memory,
    // so hss_run processes it a second time. The plain "-c" file is only read here.
    config = hss_config_from_file(deck_file, 1);
  } else if (rx) {
    config = hss_config_from_file(deck_file, 0);
  } else {
    config = tree_read_file(deck_file);
  }
  if (!config) return nullptr;
  // Added after that first pass, so with a deck option the script first takes part in the later
  // processing. It is stored as a child's name, not as a value.
  if (script && *script) tree_get_or_add(tree_get_or_add(config, "hsscmd"), script);
  hss_log_setup(config, argc, argv, 0);
  return config;
}

tnode *hss_run(int argc, const char *const *argv) {
  tnode *config = hss_args_to_config(argc, argv);
  if (config) hss_process_all(config);
  return config;
}

tnode *hss_main(int argc, const char *const *argv) {
  tnode *config = hss_run(argc, argv);
  if (config) hss_write_outputs(config);
  return config;
}

int hss_process(tnode *config) {
  if (!config) return 0;
  hss_log_setup(config, 0, nullptr, 1);
  hss_process_all(config);
  hss_write_outputs(config);
  // Tells that the run took place, not that it succeeded: ABORT entries have to be looked up in
  // the log.
  return 1;
}

int hss_log_setup(tnode *config, int argc, const char *const *argv, int in_memory) {
  tnode *root = tree_root(config);
  if (!root) return 0;
  if (argc > 0 && argv) {
    tnode *args = tree_get_or_add(root, "ArgcArgv");
    // Arguments are appended, so when the configuration already brought an argument list, its
    // first value still names the log.
    for (int i = 0; i < argc; ++i)
      if (argv[i]) tree_add_string(args, argv[i]);
  }
  tnode *argcargv = tree_find_child(root, "argcargv");
  std::string log_name = kDefaultLog;
  if (argcargv) {
    log_name = log_name_from(argcargv);
  } else {
    in_memory = 1;
  }
  if (in_memory) {
    // Kept in memory, the processing leaves the directory's files alone: no log file, and no
    // list of extra files read, deleted from or rewritten (a run around it may own that list).
    files_setup(root, log_name.c_str(), nullptr, 1);
  } else {
    // A tree built from a deck arrives with a log entry from its in-memory pass, usually
    // "hss.log". It is renamed to match the arguments before the log is opened for file output.
    tnode *log = files_find(root, "log");
    if (log && str_cmp(file_name(log), log_name.c_str()) != 0)
      file_redeclare(log, log_name.c_str(), 0, "w", 0);
    log_clear_nofileoutput(files_find(root, "log"));
    files_setup_default(root, log_name.c_str());
  }
  // Declared in both modes: in_memory concerns the log, and hss_write_outputs still writes these
  // files after an in-memory run.
  for (const FrontEndFile &file : kFrontEndFiles) file_declare(root, file.key, file.name, "w", 0);
  files_close_all(tree_find_path(root, "Files"));
  tnode *version = tree_get_or_add(root, "version");
  if (version && !tree_value_text(version)) tree_set_value(version, kHssVersion);
  run_banner(root);
  // The value shown is the printf format that hss_convert writes its numbers with.
  msg_report(files_entry(root, "log"), "INFO", "****Setting precision to '%s' digits****",
             precision_format(root));
  return log_has_abort(root) ? 0 : 1;
}

int hss_write_outputs(tnode *config) {
  tnode *root = tree_root(config);
  if (!root) return 0;
  // Must come first, as it fills the "ui" and "tarvik" trees written below. The "hssout" file then
  // holds the converted results too.
  hss_convert(root);
  write_entry(root, "hssout", root);
  write_entry(root, "hssui", tree_find_path(root, "ui"));
  write_entry(root, "hssami", tree_find_path(root, "amiins"));
  write_entry(root, "hsstarvik", tree_find_path(root, "tarvik"));
  return 1;
}

tnode *hss_changed_circuits(tnode *node) {
  tnode *deck = hss_deck_node(node);
  if (!deck) return nullptr;
  tnode *result = nullptr;
  // The list is made at the first hit, so NULL means that nothing changed. A file marked in two
  // decks is listed twice.
  auto scan = [&result](tnode *owner) {
    tnode *cursor = nullptr;
    tnode *ckts = tree_find_path(owner, "ckts");
    for (tnode *entry = tree_first_sublist(ckts, &cursor); entry;
         entry = tree_next_sublist(&cursor)) {
      if (!tree_find_path(entry, "modified")) continue;
      const char *file = tree_value_text(entry);
      if (!file) continue;
      if (!result) result = tree_new_list("cktsmod");
      tree_add_string(result, file);
    }
  };
  scan(deck);
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(tree_find_path(deck, "sources"), &cursor); source;
       source = tree_next_sublist(&cursor))
    scan(source);
  return result;
}

// --- deck nodes ---

tnode *hss_deck_node(tnode *node) {
  for (tnode *at = node; at;) {
    tnode *owner = owner_of(at);
    // From root/sources/tx0/hfg/baud the climb stops at tx0, whose owner is "sources". From
    // "sources" itself it goes on to the root.
    if (!owner || tree_name_exact(tree_name(owner), "sources") == 0) return at;
    at = owner;
  }
  return nullptr;
}

// A node inside a transmitter deck gets that deck's own parameters, without falling back to the
// receiver's when "hfg" is absent.
tnode *hss_deck_params(tnode *node) { return tree_find_path(hss_deck_node(node), "hfg"); }
