#include "state/progress_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "captured_console.h"
#include "scoped_temp_dir.h"

namespace {

RunPosition PositionAt(std::uint64_t done, std::string_view input) {
  RunPosition position;
  position.done = done;
  position.in_flight = true;
  position.sequence = static_cast<int>(done / 29);
  position.rejected_bytes = 58;
  position.doubtful = 2;
  position.file_size = input.size();
  position.hashed = done + 29;
  position.hash = HashRecords(kHashStart, input.substr(0, done + 29));
  return position;
}

class ProgressFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return temp_.File("in.txt.pos"); }

  ScopedTempDir temp_;
  CapturedConsole console_;
  const std::string input_ = std::string(29 * 4, 'a') + "xyz";
};

TEST_F(ProgressFileTest, ReadsTheLastPositionWritten) {
  ProgressFile writer(DefaultFileSystem(), Path(), "in.txt.pos");
  ASSERT_TRUE(writer.Write(PositionAt(0, input_)));
  ASSERT_TRUE(writer.Write(PositionAt(29, input_)));
  ASSERT_TRUE(writer.Write(PositionAt(58, input_)));
  ProgressFile reader(DefaultFileSystem(), Path(), "in.txt.pos");
  const StoredProgress stored = reader.Read();
  ASSERT_EQ(StoredProgress::Kind::kFound, stored.kind);
  const RunPosition& read = stored.position;
  EXPECT_EQ(58u, read.done);
  EXPECT_TRUE(read.in_flight);
  EXPECT_EQ(2, read.sequence);
  EXPECT_EQ(58u, read.rejected_bytes);
  EXPECT_EQ(2, read.doubtful);
  EXPECT_FALSE(stored.may_be_behind);
  EXPECT_TRUE(BelongsTo(read, input_));
  EXPECT_FALSE(BelongsTo(read, std::string(29 * 2, 'a')));  // shorter
  EXPECT_FALSE(BelongsTo(read, "b" + input_.substr(1)));    // another file
}

TEST_F(ProgressFileTest, KeepsTheEndOfAFileAndItsTarget) {
  const std::string target = "Datenquelle ZUTDB\n, Terminal Z%";
  ProgressFile writer(DefaultFileSystem(), Path(), "in.txt.pos");
  writer.SetTarget(target);
  RunPosition position = PositionAt(29, input_);
  position.finished = true;
  position.target = TargetHash(target);
  ASSERT_TRUE(writer.Write(position, /*durable=*/true));
  const StoredProgress stored =
      ProgressFile(DefaultFileSystem(), Path(), "in.txt.pos").Read();
  ASSERT_EQ(StoredProgress::Kind::kFound, stored.kind);
  EXPECT_TRUE(stored.position.finished);
  EXPECT_EQ(TargetHash(target), stored.position.target);
  EXPECT_EQ(target, stored.target_text);
  EXPECT_FALSE(std::filesystem::exists(Path() + ".new"));
}

TEST_F(ProgressFileTest, ReadsTheRecordOfTheVersionBefore) {
  // Written by the tool's version before the end of a file was kept.
  const std::string slot =
      "KFX28M4RBV-POS 1 gen=1 done=29 flight=1 seq=1 bad=0 doubt=0 size=119 "
      "hashed=58 hash=";
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(
                    HashRecords(kHashStart, input_.substr(0, 58))));
  std::string body = slot + hash;
  std::uint64_t check = kHashStart;
  for (char c : body)
    check = (check ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char check_text[40];
  std::snprintf(check_text, sizeof check_text, " check=%016llx",
                static_cast<unsigned long long>(check));
  body += check_text;
  body.resize(255, ' ');
  temp_.Write("in.txt.pos", std::string(255, ' ') + "\n" + body + "\n");
  const StoredProgress stored =
      ProgressFile(DefaultFileSystem(), Path(), "in.txt.pos").Read();
  ASSERT_EQ(StoredProgress::Kind::kFound, stored.kind) << stored.why;
  EXPECT_EQ(29u, stored.position.done);
  EXPECT_TRUE(stored.position.in_flight);
  EXPECT_FALSE(stored.position.finished);
  EXPECT_EQ(0u, stored.position.target);
  EXPECT_TRUE(BelongsTo(stored.position, input_));
}

TEST_F(ProgressFileTest, WriteCutShortLeavesTheOnePositionBefore) {
  ProgressFile writer(DefaultFileSystem(), Path(), "in.txt.pos");
  ASSERT_TRUE(writer.Write(PositionAt(0, input_)));
  ASSERT_TRUE(writer.Write(PositionAt(29, input_)));
  // The process ended in the middle of writing the third position, into
  // the slot of the first (the second half of the file): its beginning is
  // new, the rest old.
  std::string content = FileContent(Path());
  const std::string torn = "KFX28M4RBV-POS 1 gen=3 done=58 flight=1";
  content.replace(content.size() / 2, torn.size(), torn);
  std::ofstream(Path(), std::ios::binary) << content;
  ProgressFile reader(DefaultFileSystem(), Path(), "in.txt.pos");
  const StoredProgress stored = reader.Read();
  ASSERT_EQ(StoredProgress::Kind::kFound, stored.kind) << stored.why;
  EXPECT_EQ(29u, stored.position.done);
  // The damaged slot may have been written whole once and spoilt since:
  // the runs may have got further.
  EXPECT_TRUE(stored.may_be_behind);
}

TEST_F(ProgressFileTest, ARecordThatTellsNothingIsNeverTakenForNone) {
  const struct {
    const char* what;
    std::function<void(const std::string& path)> make;
    const char* why;
  } kCases[] = {
      {"empty", [](const std::string& path) { std::ofstream{path}; },
       "ist unlesbar"},
      {"garbage",
       [](const std::string& path) {
         std::ofstream(path) << "not a position\n";
       },
       "ist unlesbar"},
      {"a later version",
       [](const std::string& path) {
         std::ofstream(path)
             << "KFX28M4RBV-POS 9 gen=1 done=29" + std::string(226, ' ') + "\n";
       },
       "hat eine unbekannte Version (9)"},
      {"a folder",
       [](const std::string& path) { std::filesystem::create_directory(path); },
       "ist keine gewoehnliche Datei"},
      {"a link",
       [this](const std::string& path) {
         ProgressFile other(DefaultFileSystem(), temp_.File("other.pos"),
                            "other.pos");
         ASSERT_TRUE(other.Write(PositionAt(0, input_)));
         std::filesystem::create_symlink(temp_.File("other.pos"), path);
       },
       "ist keine gewoehnliche Datei"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Path());
    c.make(Path());
    const StoredProgress stored =
        ProgressFile(DefaultFileSystem(), Path(), "in.txt.pos").Read();
    EXPECT_EQ(StoredProgress::Kind::kUnusable, stored.kind);
    EXPECT_EQ(c.why, stored.why);
    // Left where it is, for the operator.
    EXPECT_TRUE(
        std::filesystem::exists(std::filesystem::symlink_status(Path())));
  }
}

}  // namespace
