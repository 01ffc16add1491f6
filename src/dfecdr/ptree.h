// Light parameter-tree reader of the DFE and CDR library: parses an AMI parameter string or a
// small text file in the parenthesised syntax into a tree of ptree_node records, offers the few
// lookups the keyword parsers need, keeps lists of opaque payloads (tick lists) and frees whole
// trees. The growable character buffer (sbuf_*) builds its tokens and other text.
#pragma once

#include <cstdint>
#include <cstdio>

// One node: a text atom (text set), a payload node (payload set) or a list (neither). A list owns
// its children; a named list is a list whose first child is a text atom (its name), the children
// after it being its values.
struct ptree_node {
  char *text;                   // owned, NUL terminated; NULL for lists and payload nodes
  void *payload;                // carried object; NULL unless a payload node
  void (*payload_free)(void *); // releases payload when the node is freed; may be NULL
  ptree_node *first_child;      // first child of a list
  ptree_node *next;             // next sibling
  ptree_node *prev;             // previous sibling
  ptree_node *last_child;       // last child of a list
  ptree_node *parent;           // list holding this node; NULL for a root
  int32_t child_count;          // number of children, >= 0
};

// New empty list; NULL when allocation fails.
ptree_node *ptree_new();
// New text atom holding a copy of text, parent set but not linked; NULL for NULL text or no memory.
ptree_node *ptree_new_text(const char *text, ptree_node *parent);
// New payload node, not linked; NULL for a NULL payload or no memory.
ptree_node *ptree_new_payload(void *payload, ptree_node *parent, void (*free_fn)(void *));
// Links child as the last child of list; nothing when either is NULL.
void ptree_add_child(ptree_node *child, ptree_node *list);
// Appends a new payload node to list; returns list (unchanged when list or payload is NULL or on
// allocation failure).
ptree_node *ptree_append(ptree_node *list, void *payload, void (*free_fn)(void *));
// Appends a new payload node holding a copy of value (tick lists); 1, 0 for a NULL list or on
// allocation failure (list unchanged).
int ptree_append_int(ptree_node *list, int64_t value);
// The value held by a node made with ptree_append_int; 0 for NULL or a node without payload.
int64_t ptree_int(const ptree_node *node);
// Unlinks node from its parent and frees it with ptree_free_node.
void ptree_remove(ptree_node *node);
// Removes every child of list that comes before node (a child of list); nothing for NULL.
void ptree_remove_before(ptree_node *list, const ptree_node *node);
// Frees one node and, for a list, everything below it; a payload without free function is left
// to its owner. The node is not unlinked (see ptree_remove).
void ptree_free_node(ptree_node *node);
// Topmost ancestor (the node itself for a root); NULL for NULL.
ptree_node *ptree_root(ptree_node *node);
// Frees the whole tree that node belongs to, from its root.
void ptree_destroy(ptree_node *node);

// Navigation and access; each answers NULL (or 0) for NULL.
ptree_node *ptree_next(const ptree_node *node);
ptree_node *ptree_prev(const ptree_node *node);
ptree_node *ptree_first_child(const ptree_node *node);
ptree_node *ptree_last_child(const ptree_node *node);
const char *ptree_text(const ptree_node *node);
void *ptree_payload(const ptree_node *node);
// child_count - 1 for a list with children, else 0.
int32_t ptree_value_count(const ptree_node *node);
// First child of list that is a named list, or NULL.
ptree_node *ptree_first_named(const ptree_node *list);
// Next sibling of node that is a named list, or NULL.
ptree_node *ptree_next_named(const ptree_node *node);
// First direct child of list that is a named list called exactly name; NULL when none.
ptree_node *ptree_find(const ptree_node *list, const char *name);
// Text of the node's first child (the list's name); NULL when there is none or it is not text.
const char *ptree_name(const ptree_node *node);
// Text of the second child of a named list (its first value); NULL when there is none, the list
// is unnamed or the second child is not text.
const char *ptree_value(const ptree_node *node);

// Parses a parameter string (blanks " \t\r\n", comment characters ";|") and returns its first
// top-level list, NULL for NULL, malformed text or no memory. The caller destroys the tree.
ptree_node *ptree_parse(const char *text);
// The string parser behind ptree_parse. With no parent it reads the first top-level list at
// *cursor and returns it (NULL when the text holds none); with a parent it reads that list's
// content up to its closing ')' or the end and returns parent (NULL on allocation failure).
// *cursor is left after what was read. Nesting depth is bounded only by memory.
ptree_node *ptree_parse_text(ptree_node *parent, const char **cursor, const char *blanks,
                             const char *comments);
// Next token of a string at *cursor (quotes keep blanks, parentheses and comment characters; a
// comment runs to the line end); new text freed by the caller, NULL when there is none.
char *ptree_text_token(const char **cursor, const char *blanks, const char *comments);

// Reads the file at path (mode "r") and returns its first top-level list; NULL when the path is
// NULL, the file cannot be opened or holds no list.
ptree_node *ptree_read_file(const char *path);
// The file parser behind ptree_read_file (blanks " \t\r\n", ';' comments), as ptree_parse_text.
ptree_node *ptree_parse_stream(ptree_node *parent, FILE *fp);
// Next token of an open file; any length (the buffer grows). New text or NULL when none.
char *ptree_read_token(FILE *fp, const char *blanks);

// Appends c to the growable buffer of *capacity usable bytes holding *length characters (a NULL
// buffer starts a new one). Returns the buffer, which may have moved; on allocation failure the
// character is dropped and the old buffer returned.
char *sbuf_putc(char *buffer, int32_t *capacity, int32_t *length, char c);
// Appends each character of text with sbuf_putc; the buffer unchanged for NULL text.
char *sbuf_puts(char *buffer, int32_t *capacity, int32_t *length, const char *text);
// New zero-filled buffer of *capacity + 1 bytes holding a copy of text, *capacity being twice the
// length of text (10 for NULL text); NULL on allocation failure.
char *sbuf_grow(const char *text, int32_t *capacity);
