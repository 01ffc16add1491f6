/*
 * Exercises records that begin with a common header: their destructor hooks, keyed data, adoption
 * and owner links, and the allocator they come from. Probe records and Tag data add their names to
 * one global list as they are destroyed, so comparing that list shows both what was freed and in
 * which order. The fixture empties the list before each test. A test has to release its own
 * records, since nothing in the fixture does it.
 */
#include "foundation/obj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/list.h"
#include "foundation/tree.h"

namespace {

std::vector<std::string> g_events;  // what the destructors below ran, in order

// A record with the common header whose destructor notes its name.
struct Probe {
  // The record's own address is what goes to the obj_ functions, so the header has to stay the
  // first member.
  obj_header hdr;
  const char *name;
};

// The name goes into the list first, because the record that holds it is gone after mem_free.
void probe_free(void *rec) {
  g_events.push_back(static_cast<Probe *>(rec)->name);
  mem_free(rec);
}

// mem_calloc hands out zeroed memory, which serves as an empty header, so just the hook and the
// name are left to set.
Probe *probe_new(const char *name) {
  auto *p = static_cast<Probe *>(mem_calloc(1, sizeof(Probe)));
  obj_set_hooks(p, probe_free);
  p->name = name;
  return p;
}

// Keyed data that notes its name when its destructor runs.
struct Tag {
  const char *name;
};

// Matches the new in tag(), so it belongs to data made there and not to blocks from mem_calloc.
void tag_free(void *data) {
  g_events.push_back(static_cast<Tag *>(data)->name);
  delete static_cast<Tag *>(data);
}

Tag *tag(const char *name) { return new Tag{name}; }

class ObjTest : public ::testing::Test {
 protected:
  void SetUp() override { g_events.clear(); }
};

TEST_F(ObjTest, ReleaseOfNullAndOfAHandedOverRecordFreesNothing) {
  obj_release(nullptr);
  Probe *p = probe_new("p");
  // Taking the release moves the duty to the caller. The header's release becomes null, so the
  // obj_release below does nothing, and calling the returned hook later performs the destruction.
  obj_free_fn hook = obj_take_release(p);
  EXPECT_EQ(hook, obj_release_hook);
  EXPECT_EQ(obj_release_of(p), nullptr);
  obj_release(p);
  EXPECT_TRUE(g_events.empty());
  p->name = "still usable";
  hook(p);
  EXPECT_EQ(g_events, (std::vector<std::string>{"still usable"}));
}

TEST_F(ObjTest, StoringUnderAnExistingKeyRunsTheOldDestructorAndNullDeletes) {
  Probe *p = probe_new("p");
  ASSERT_NE(obj_attach(p, tag("first"), tag_free), nullptr);
  Tag *second = tag("second");
  // Both stores use key 0, so the first Tag is destroyed inside this call while the record lives
  // on.
  keyed_rec *item = obj_attach(p, second, tag_free);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->key, 0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"first"}));
  EXPECT_EQ(obj_attached(p), second);
  // Storing null removes the entry. The old data's destructor runs, and the result is null because
  // no entry remains.
  EXPECT_EQ(obj_attach(p, nullptr, nullptr), nullptr);
  EXPECT_EQ(g_events, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(obj_attached(p), nullptr);
  obj_release(p);
}

TEST_F(ObjTest, StoringTheSameDataAgainKeepsItAlive) {
  Probe *p = probe_new("p");
  Tag *data = tag("data");
  obj_set_prop(p, data, 3, tag_free);
  // With the same pointer under the same key, running the old destructor would free the data being
  // stored. It must wait for the release of the record.
  obj_set_prop(p, data, 3, tag_free);
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(static_cast<Tag *>(obj_prop(p, 3))->name, std::string("data"));
  obj_release(p);
  EXPECT_EQ(g_events, (std::vector<std::string>{"data", "p"}));
}

TEST_F(ObjTest, ReadingKeyedDataCreatesNoTables) {
  Probe *p = probe_new("p");
  EXPECT_EQ(obj_attached(p), nullptr);
  EXPECT_EQ(obj_attached_slot(p, 4), nullptr);
  EXPECT_EQ(obj_prop(p, 0), nullptr);
  // The lookups above missed without allocating anything, so the header still has no keyed table.
  EXPECT_EQ(p->hdr.keyed, nullptr);
  obj_release(p);
}

TEST_F(ObjTest, SlotZeroAndThePlainAttachmentAreDifferentKeys) {
  Probe *p = probe_new("p");
  int plain = 0;
  int slot = 0;
  // The plain attachment has key 0 and slot n has key n + 1, so slot 0 becomes key 1. Null
  // destructors leave the two stack variables alone.
  EXPECT_EQ(obj_attach(p, &plain, nullptr)->key, 0);
  EXPECT_EQ(obj_attach_slot(p, &slot, 0, nullptr)->key, 1);
  EXPECT_EQ(obj_attached(p), &plain);
  EXPECT_EQ(obj_attached_slot(p, 0), &slot);
  // By the same rule slot -1 would land on key 0, the plain attachment, so negative numbers are
  // refused.
  EXPECT_EQ(obj_attach_slot(p, &slot, -1, nullptr), nullptr);
  EXPECT_EQ(obj_set_prop(p, &slot, -1, nullptr), nullptr);
  EXPECT_EQ(obj_attached_slot(p, -1), nullptr);
  obj_release(p);
}

TEST_F(ObjTest, ReleaseRunsAttachmentsThenPropertiesThenAdoptedThenDestructor) {
  Probe *p = probe_new("self");
  obj_attach(p, tag("A0"), tag_free);
  obj_set_prop(p, tag("B1"), 1, tag_free);
  obj_attach_slot(p, tag("A2"), 1, tag_free);  // key 2
  obj_set_prop(p, tag("B5"), 5, tag_free);
  obj_adopt(p, probe_new("adopted1"));
  obj_adopt(p, probe_new("adopted2"));
  // Within attachments and within properties the higher key goes first: 2 before 0, then 5 before
  // 1. Adopted records follow in the order of adoption, and the record's own destructor comes
  // last.
  obj_release(p);
  EXPECT_EQ(g_events, (std::vector<std::string>{"A2", "A0", "B5", "B1", "adopted1", "adopted2",
                                                "self"}));
}

TEST_F(ObjTest, AnAdoptedRecordIsReleasedOnlyWithItsOwner) {
  Probe *owner = probe_new("owner");
  Probe *child = probe_new("child");
  EXPECT_EQ(obj_adopt(owner, child), owner);
  // Adoption took the release away from the child, so releasing it directly has no effect while
  // the owner lives.
  obj_release(child);
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(obj_adopt(nullptr, child), nullptr);
  EXPECT_EQ(obj_adopt(owner, nullptr), owner);
  obj_release(owner);
  EXPECT_EQ(g_events, (std::vector<std::string>{"child", "owner"}));
}

TEST_F(ObjTest, HeaderFieldsAnswerNullAndKeepTheirValues) {
  EXPECT_EQ(obj_kind(nullptr), 0u);
  EXPECT_EQ(obj_is_marked(nullptr), 0);
  EXPECT_EQ(obj_owner(nullptr), nullptr);
  EXPECT_EQ(obj_root(nullptr), nullptr);
  Probe *top = probe_new("top");
  Probe *middle = probe_new("middle");
  Probe *leaf = probe_new("leaf");
  obj_set_owner(middle, top);
  obj_set_owner(leaf, middle);
  EXPECT_EQ(obj_root(leaf), top);
  EXPECT_EQ(obj_root(top), top);
  obj_set_kind(leaf, 7);
  // 0x102 reads back as 2: the 0x100 bit is lost, so class values have to fit the narrower field.
  obj_set_class(leaf, 0x102);
  EXPECT_EQ(obj_kind(leaf), 7u);
  EXPECT_EQ(obj_class(leaf), 2);
  EXPECT_EQ(obj_mark(leaf), leaf);
  EXPECT_EQ(obj_is_marked(leaf), 1);
  obj_unmark(leaf);
  EXPECT_EQ(obj_is_marked(leaf), 0);
  // Setting an owner is not adoption, so each record still needs its own release.
  for (Probe *p : {leaf, middle, top}) obj_release(p);
}

TEST_F(ObjTest, AllocationRefusesNegativeSizesAndStatisticsStayZero) {
  EXPECT_EQ(mem_calloc(-1, 8), nullptr);
  EXPECT_EQ(mem_calloc(8, -1), nullptr);
  // A zero count still gives a block that has to be freed, so null is not the answer to an empty
  // request.
  void *empty = mem_calloc(0, 8);
  EXPECT_NE(empty, nullptr);
  mem_free(empty);
  auto *block = static_cast<unsigned char *>(mem_calloc(16, 4));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
  mem_free(block);
  mem_free(nullptr);
  // The figures read zero even after the allocations above, so they cannot serve to find leaks.
  stat_snapshot();
  EXPECT_EQ(stat_delta(), 0);
  EXPECT_EQ(stat_current(), 0);
}

}  // namespace
