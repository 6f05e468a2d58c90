// The names of the files kept for a booking file: each name the runs make
// is read back as what it was made from, and no other name is taken for
// one (a stray file in the folder or beside FILE is never sent, moved or
// removed as a run's own).

#include "state/side_files.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace old_layout {

// For a failure's message: the name it stands for.
void PrintTo(const Name& name, std::ostream* out) {
  *out << "beside FILE: " << PathOf("FILE", name);
}

}  // namespace old_layout

namespace {

using old_layout::Kind;

// Builds an old-layout name that sets only `kind` and `half_made` and leaves every other field as
// a default-constructed Name has it, so each case below compares only what it sets.
old_layout::Name Old(Kind kind, bool half_made = false) {
  old_layout::Name name;
  name.kind = kind;
  name.half_made = half_made;
  return name;
}

// The number stays text, so a case such as "120" is compared as the digits that appear in the
// name.
old_layout::Name OldWaiting(std::string number, bool half_made = false) {
  old_layout::Name name = Old(Kind::kWaiting, half_made);
  name.number = std::move(number);
  return name;
}

// A set-aside name is never half-made here; its stamp is kept as written, with any "-N" counter
// included.
old_layout::Name OldSetAside(std::string stamp) {
  old_layout::Name name = Old(Kind::kSetAside);
  name.stamp = std::move(stamp);
  return name;
}

// Each case holds in both directions; 4294967295 is the largest 32-bit unsigned value, the top of
// the accepted range.
TEST(SideFilesTest, WaitingExportNamesReadBackAsTheirNumber) {
  const struct {
    unsigned number;
    std::string_view name;
  } kCases[] = {
      {1, "next.1"},
      {2, "next.2"},
      {10, "next.10"},
      {4294967295u, "next.4294967295"},
  };
  // The name is made from the number and the number is read back from the name, so the two
  // functions must agree on every case.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.name, WaitingExportName(c.number));
    EXPECT_EQ(c.number, WaitingExportNumber(c.name));
  }
  // The path puts the name inside the state folder of in.txt, "in.txt.kfx".
  EXPECT_EQ("in.txt.kfx/next.3", WaitingExportPath("in.txt", 3));
}

// These are rejected: zero, a leading zero, a sign, a space, changed case, a missing dot, text
// before or after the name, 4294967296 (one past the 32-bit range), and the folder's other names.
TEST(SideFilesTest, NoOtherNameIsAWaitingExport) {
  for (const std::string_view name :
       {"next.0", "next.01", "next.", "next.x", "next.1x", "next.-1", "next.+1",
        "next. 1", "next.1 ", "Next.1", "next1", "xnext.1", "next.1.new",
        "next.4294967296", "next.99999999999999999999", "pos", "rest",
        "lock"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::nullopt, WaitingExportNumber(name));
  }
  // Whatever its number, a name of that form is left to the waiting
  // exports.
  EXPECT_TRUE(NamedAsWaiting("next.x"));
  // NamedAsWaiting looks only at the "next." form and not at the number, so "next.x" is claimed
  // but no valid number is read from it.
  EXPECT_FALSE(NamedAsWaiting("pos"));
}

// The round trip holds for any path, even the empty one: the fresh name of "" reads back as "".
TEST(SideFilesTest, FreshNamesReadBackAsTheFileTheyBecome) {
  for (const std::string_view path :
       {"in.txt.kfx/pos", "in.txt.kfx/rest", "in.txt.kfx/next.4", "pos", ""}) {
    SCOPED_TRACE(path);
    const std::string fresh = FreshPathOf(path);
    EXPECT_TRUE(IsFreshPath(fresh));
    EXPECT_EQ(path, PathOfFresh(fresh));
  }
  // A fresh name is the final path with ".new" appended.
  EXPECT_EQ("in.txt.kfx/pos.new", FreshPathOf("in.txt.kfx/pos"));
  // Only a name ending in exactly ".new" is fresh; "new" without a dot, a wrong case, a cut-off
  // suffix, or text after ".new" is not.
  for (const std::string_view path :
       {"in.txt.kfx/pos", "pos.new.x", "pos.New", "pos.ne", "new"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(IsFreshPath(path));
    EXPECT_EQ(std::nullopt, PathOfFresh(path));
  }
}

// Counter 0 gives the bare stamp, and each counter above 0 adds "-N", so two set-asides in the
// same second get different names.
TEST(SideFilesTest, SetAsideNamesReadBackAsTheirStamp) {
  EXPECT_EQ("20261213-153000", SetAsideStamp("20261213-153000", 0));
  EXPECT_EQ("20261213-153000-1", SetAsideStamp("20261213-153000", 1));
  EXPECT_EQ("20261213-153000-42", SetAsideStamp("20261213-153000", 42));
  for (const std::string_view stamp :
       {"20261213-153000", "20261213-153000-1", "20261213-153000-99"}) {
    // The same rule covers a side file in the state folder and a file beside the booking file,
    // such as its reject file.
    for (const std::string_view path : {"in.txt.kfx/pos", "in.txt.bad"}) {
      SCOPED_TRACE(std::string(path) + " " + std::string(stamp));
      const std::string name = SetAsideName(path, stamp);
      EXPECT_EQ(std::string(path) + "." + std::string(stamp), name);
      EXPECT_TRUE(IsSetAsideStamp(stamp));
      // The stamp is read back only relative to the path it was made from, by taking off that path
      // and a dot.
      EXPECT_EQ(stamp, SetAsideStampOf(name, path));
    }
  }
}

// A stamp must be eight digits, a dash, six digits, and optionally a dash with digits. Any other
// shape, a ".new" after it, or a different base name (here "rest" against "pos") gives nothing.
TEST(SideFilesTest, NoOtherNameIsASetAsideOne) {
  for (const std::string_view name :
       {"pos", "pos.", "pos.2026", "pos.20261213", "pos.20261213-",
        "pos.20261213-1530", "pos.20261213-153000-", "pos.20261213-153000x",
        "pos.20261213-153000-1x", "pos.20261213-153000.new",
        "pos.2026121a-153000", "pos.20261213_153000", "pos20261213-153000",
        "rest.20261213-153000", "pos.lock", "pos.new"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::nullopt, SetAsideStampOf(name, "pos"));
  }
}

// StateFolderOf appends ".kfx", and a booking name that starts with a dot, such as ".x", still
// round-trips.
TEST(SideFilesTest, StateFolderNamesReadBackAsTheirBookingFile) {
  for (const std::string_view booking : {"in.txt", "a", "in.txt.bad", ".x"}) {
    SCOPED_TRACE(booking);
    EXPECT_EQ(booking, BookingOfStateFolder(StateFolderOf(booking)));
  }
  EXPECT_EQ("in.txt.kfx", StateFolderOf("in.txt"));
  // ".kfx" alone would stand for an empty booking name and is refused. So are names that go past
  // the folder or stop short of ".kfx".
  for (const std::string_view name :
       {".kfx", "in.txt", "in.txt.kfx.new", "in.txt.kfx/pos", "in.txt.kf"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::nullopt, BookingOfStateFolder(name));
  }
}

// Lock files and half-made files have an empty `taken_over_to`: they are parsed but not moved into
// the state folder, so the check at the loop's end skips them.
TEST(SideFilesTest, EarlierLayoutNamesReadBackAsWhatTheyWere) {
  const struct {
    old_layout::Name name;
    std::string_view beside;  // the name beside FILE (in.txt)
    std::string_view taken_over_to;
  } kCases[] = {
      {Old(Kind::kProgress), "in.txt.pos", "in.txt.kfx/pos"},
      {Old(Kind::kCopy), "in.txt.rest", "in.txt.kfx/rest"},
      {OldWaiting("1"), "in.txt.next.1", "in.txt.kfx/next.1"},
      {OldWaiting("120"), "in.txt.next.120", "in.txt.kfx/next.120"},
      {OldSetAside("20261213-153000"), "in.txt.pos.20261213-153000",
       "in.txt.kfx/pos.20261213-153000"},
      {OldSetAside("20261213-153000-2"), "in.txt.pos.20261213-153000-2",
       "in.txt.kfx/pos.20261213-153000-2"},
      {Old(Kind::kLock), "in.txt.pos.lock", ""},
      {Old(Kind::kProgress, true), "in.txt.pos.new", ""},
      {Old(Kind::kCopy, true), "in.txt.rest.new", ""},
      {OldWaiting("7", true), "in.txt.next.7.new", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.beside);
    EXPECT_EQ(c.beside, old_layout::PathOf("in.txt", c.name));
    // Parse must return exactly the Name the case built, with unset fields equal, for PathOf and
    // Parse to be inverses.
    EXPECT_EQ(c.name, old_layout::Parse("in.txt", c.beside));
    if (!c.taken_over_to.empty()) {
      EXPECT_EQ(c.taken_over_to, old_layout::TakenOverPath("in.txt", c.name));
    }
  }
  // With its folder: how the runs make the names they look for.
  EXPECT_EQ("dir/in.txt.next.3",
            old_layout::PathOf("dir/in.txt", OldWaiting("3")));
}

// Only the booking file's own name followed by a known suffix is taken. Other suffixes, a doubled
// ".new", a bad number or stamp, and other booking names all give nothing.
TEST(SideFilesTest, NoOtherNameIsOneOfTheEarlierLayout) {
  for (const std::string_view name : {"in.txt",
                                      "in.txt.new",
                                      "in.txt.posx",
                                      "in.txt.pos.x",
                                      "in.txt.pos.",
                                      "in.txt.pos.2026",
                                      "in.txt.pos.20261213-153000.new",
                                      "in.txt.pos.lock.new",
                                      "in.txt.lock",
                                      "in.txt.rest.lock",
                                      "in.txt.rest.20261213-153000",
                                      "in.txt.next.0",
                                      "in.txt.next.01",
                                      "in.txt.next.",
                                      "in.txt.next.x",
                                      "in.txt.next..new",
                                      "in.txt.next.0.new",
                                      "in.txt.next.new",
                                      "in.txt.bad",
                                      "in.txt.doubt",
                                      "in.txt.kfx",
                                      "in.txt.pos.new.new",
                                      "other.pos",
                                      "in.tx.pos",
                                      "xin.txt.pos",
                                      "in.txt.run.pos"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::nullopt, old_layout::Parse("in.txt", name));
  }
}

// The booking name is read back from its progress record, even when the booking name itself
// contains dots ("in.txt.run").
TEST(SideFilesTest, EarlierRecordNamesReadBackAsTheirBookingFile) {
  for (const std::string_view booking : {"in.txt", "in.txt.run", "a"}) {
    SCOPED_TRACE(booking);
    EXPECT_EQ(booking, old_layout::BookingOfRecord(
                           old_layout::PathOf(booking, Old(Kind::kProgress))));
  }
  // An empty booking name (".pos"), a half-made record, and names that are not records at all are
  // refused.
  for (const std::string_view name :
       {".pos", "in.txt", "in.txt.pos.new", "in.txt.posx", "in.txt.kfx"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::nullopt, old_layout::BookingOfRecord(name));
  }
}

}  // namespace
