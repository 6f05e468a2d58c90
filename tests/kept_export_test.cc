// What FILE.kfx/rest keeps of an export: its checksums tell a damaged one
// from another export's, and a summary proves only what its sums cover.

#include "state/kept_export.h"

#include <gtest/gtest.h>

#include <string>

#include "booking_files.h"
#include "file_system.h"
#include "scoped_temp_dir.h"

namespace {

std::string Records(int count, int first = 1) {
  std::string records;
  for (int i = first; i < first + count; ++i)
    records += Booking(std::to_string(4700 + i), "150306", "073015", "03", '1');
  return records;
}

// The finished position a run records for `content`.
RunPosition Finished(const std::string& content) {
  RunPosition position;
  position.done = position.hashed = content.size() / 29 * 29;
  position.hash = HashRecords(kHashStart, content.substr(0, position.done));
  position.finished = true;
  return position;
}

class KeptExportTest : public ::testing::Test {
 protected:
  std::string Path() const { return temp_.File("rest"); }
  KeptExport Read() { return ReadKeptExport(files_, Path()); }
  void ChangeByte(size_t at) {
    std::string bytes = FileContent(temp_.File("rest"));
    bytes[at] ^= 1;
    temp_.Write("rest", bytes);
  }

  ScopedTempDir temp_;
  FileSystem* files_ = DefaultFileSystem();
  const std::string export_ = Records(20);
};

TEST_F(KeptExportTest, CopyIsReadBackAndComparedWithoutBeingRewritten) {
  ASSERT_TRUE(WriteKeptCopy(files_, Path(), export_));
  const KeptExport kept = Read();
  EXPECT_EQ(KeptExport::Kind::kCopy, kept.kind);
  EXPECT_EQ(export_, kept.bytes);
  EXPECT_TRUE(KeptCopyHolds(files_, Path(), export_));
  EXPECT_FALSE(KeptCopyHolds(files_, Path(), Records(20, 2)));
  EXPECT_FALSE(KeptCopyHolds(files_, Path(), export_ + Records(1, 30)));
  // The header alone tells whether a file at the name begins with it.
  const KeptExport header = ReadKeptHeader(files_, Path());
  EXPECT_TRUE(header.header_only);
  EXPECT_TRUE(BeginsWithKept(header, export_ + Records(2, 40)));
  EXPECT_FALSE(BeginsWithKept(header, Records(20, 2)));
}

TEST_F(KeptExportTest, OneByteChangedAnywhereIsDamageNotAnotherExport) {
  for (const bool summary : {false, true}) {
    SCOPED_TRACE(summary ? "summary" : "copy");
    const std::uint64_t size =
        summary ? (WriteKeptSummary(files_, Path(), export_, Finished(export_)),
                   FileContent(temp_.File("rest")).size())
                : (WriteKeptCopy(files_, Path(), export_),
                   FileContent(temp_.File("rest")).size());
    // In the header, in the first block, in the last byte.
    for (const std::uint64_t at :
         {std::uint64_t{12}, std::uint64_t{110}, size - 1}) {
      SCOPED_TRACE(at);
      summary ? WriteKeptSummary(files_, Path(), export_, Finished(export_))
              : WriteKeptCopy(files_, Path(), export_);
      ChangeByte(at);
      const KeptExport kept = Read();
      EXPECT_EQ(KeptExport::Kind::kDamaged, kept.kind);
      EXPECT_FALSE(KeptBelongsTo(kept, Finished(export_)));
      EXPECT_FALSE(KeptCopyHolds(files_, Path(), export_));
    }
  }
}

TEST_F(KeptExportTest, SummaryProvesEveryBeginningOfWholeRecords) {
  ASSERT_TRUE(WriteKeptSummary(files_, Path(), export_, Finished(export_)));
  const KeptExport kept = Read();
  ASSERT_EQ(KeptExport::Kind::kSummary, kept.kind);
  EXPECT_LT(FileContent(temp_.File("rest")).size(), export_.size() / 2);
  EXPECT_TRUE(KeptBelongsTo(kept, Finished(export_)));
  EXPECT_FALSE(KeptBelongsTo(kept, Finished(Records(20, 2))));
  RunPosition unfinished = Finished(export_);
  unfinished.finished = false;
  EXPECT_FALSE(KeptBelongsTo(kept, unfinished)) << "it keeps nothing to send";

  EXPECT_TRUE(BeginsWithKept(kept, export_));
  EXPECT_TRUE(BeginsWithKept(kept, export_ + Records(1, 50)));
  EXPECT_FALSE(BeginsWithKept(kept, export_.substr(0, 19 * 29)));

  std::string changed = export_;
  changed[3 * 29 + 4] ^= 1;
  const struct {
    std::string content;
    bool proven;
  } cases[] = {
      {"", true},
      {export_.substr(0, 3 * 29), true},
      {export_.substr(0, 8 * 29), true},
      // A record not yet whole at the end is no booking.
      {export_.substr(0, 8 * 29 + 5), true},
      {export_, true},
      {changed.substr(0, 3 * 29), true},
      {changed.substr(0, 4 * 29), false},
      {changed.substr(0, 8 * 29), false},
      {changed, false},
      {export_ + Records(1, 50), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.size());
    EXPECT_EQ(c.proven, BeginningOfKept(kept, c.content));
  }
}

// Across blocks of the sums: whole blocks by theirs, the records after them
// by their own; and an eighth of the export at most.
TEST_F(KeptExportTest, SummaryOfALargeExportIsSmallAndProvesAnyBeginning) {
  const std::string large = Records(10000, 1);
  ASSERT_TRUE(WriteKeptSummary(files_, Path(), large, Finished(large)));
  EXPECT_LE(FileContent(temp_.File("rest")).size(), large.size() / 8);
  const KeptExport kept = Read();
  for (const size_t records : {31, 32, 33, 100, 9999}) {
    SCOPED_TRACE(records);
    EXPECT_TRUE(BeginningOfKept(kept, large.substr(0, records * 29)));
    std::string other = large.substr(0, records * 29);
    other[(records - 1) * 29] ^= 1;
    EXPECT_FALSE(BeginningOfKept(kept, other));
  }
}

TEST_F(KeptExportTest, EarlierVersionsCopyIsItsBytes) {
  temp_.Write("rest", export_);
  for (const KeptExport& kept : {Read(), ReadKeptHeader(files_, Path())}) {
    EXPECT_EQ(KeptExport::Kind::kCopy, kept.kind);
    EXPECT_TRUE(kept.legacy);
    EXPECT_EQ(export_, kept.bytes);
    EXPECT_TRUE(KeptBelongsTo(kept, Finished(export_)));
    EXPECT_TRUE(BeginningOfKept(kept, export_.substr(0, 3 * 29)));
  }
  EXPECT_FALSE(KeptCopyHolds(files_, Path(), export_)) << "written anew once";
}

// The sum tells every content it is asked about apart from one a byte
// changed, lengthened or cut, and does not depend on how it is fed.
TEST(StrongSumTest, TellsChangedBytesApartWhateverTheyAreFedIn) {
  std::string text;
  for (int i = 0; i < 100; ++i)
    text += static_cast<char>('A' + i % 26);
  const StrongSum whole = StrongSumOf(text);
  EXPECT_EQ(whole, StrongSumOf(text));
  EXPECT_NE(StrongSumOf(""), StrongSumOf(std::string(1, '\0')));
  for (size_t at = 0; at < text.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string changed = text;
      changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
      EXPECT_NE(whole, StrongSumOf(changed)) << at << "/" << bit;
    }
    EXPECT_NE(whole, StrongSumOf(text.substr(0, at)));
  }
  EXPECT_NE(whole, StrongSumOf(text + '\0'));
  for (size_t piece = 1; piece <= 20; ++piece) {
    StrongSummer summer;
    for (size_t at = 0; at < text.size(); at += piece)
      summer.Add(std::string_view(text).substr(at, piece));
    EXPECT_EQ(whole, summer.Finish()) << piece;
  }
}

}  // namespace
