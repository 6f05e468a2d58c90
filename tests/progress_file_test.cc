#include "state/progress_file.h"

#include <gtest/gtest.h>

#include <fstream>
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
  const std::optional<RunPosition> read = reader.Read();
  ASSERT_TRUE(read);
  EXPECT_EQ(58u, read->done);
  EXPECT_TRUE(read->in_flight);
  EXPECT_EQ(2, read->sequence);
  EXPECT_EQ(58u, read->rejected_bytes);
  EXPECT_EQ(2, read->doubtful);
  EXPECT_TRUE(BelongsTo(*read, input_));
  EXPECT_FALSE(BelongsTo(*read, std::string(29 * 2, 'a')));  // shorter
  EXPECT_FALSE(BelongsTo(*read, "b" + input_.substr(1)));    // another file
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
  const std::optional<RunPosition> read = reader.Read();
  ASSERT_TRUE(read) << console_.err;
  EXPECT_EQ(29u, read->done);
}

TEST_F(ProgressFileTest, FileWithoutValidPositionIsSetAside) {
  temp_.Write("in.txt.pos", "not a position\n");
  ProgressFile reader(DefaultFileSystem(), Path(), "in.txt.pos");
  EXPECT_FALSE(reader.Read());
  EXPECT_FALSE(std::filesystem::exists(Path()));
  EXPECT_NE(std::string::npos, console_.err.find("unlesbar: gesichert als"));
}

}  // namespace
