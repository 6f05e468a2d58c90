// powercut_fs keeps what was synced and drops the rest at a cut: file
// content as of its last fsync, names as of their folder's last fsync, and
// writes through a shared mapping as of the msync or fsync after them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "powercut_mount.h"

namespace {

namespace fs = std::filesystem;

std::string ContentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int OpenAt(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  EXPECT_LE(0, fd) << path;
  return fd;
}

void Write(int fd, const std::string& text) {
  ASSERT_EQ(static_cast<ssize_t>(text.size()),
            ::write(fd, text.data(), text.size()));
}

void SyncFolder(const fs::path& folder) {
  const int fd = OpenAt(folder, O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(0, ::fsync(fd));
  ::close(fd);
}

class PowercutFsTest : public ::testing::Test {
 protected:
  fs::path At(const std::string& name) { return mount_.path() / name; }
  PowercutMount mount_;
};

TEST_F(PowercutFsTest, KeepsWhatWasSyncedAndDropsTheRest) {
  ASSERT_TRUE(mount_.mounted());
  WriteDurably(mount_.path(), "kept", "synced");
  WriteDurably(mount_.path(), "removed", "still there");
  WriteDurably(mount_.path(), "renamed", "old name");
  int fd = OpenAt(At("kept"), O_WRONLY | O_APPEND);
  Write(fd, " and not");
  ::close(fd);
  // A name synced, its content not.
  fd = OpenAt(At("empty"), O_WRONLY | O_CREAT | O_EXCL);
  SyncFolder(mount_.path());
  Write(fd, "never synced");
  ::close(fd);
  // Synced content under a name whose folder was not synced.
  fd = OpenAt(At("nameless"), O_WRONLY | O_CREAT | O_EXCL);
  Write(fd, "data");
  EXPECT_EQ(0, ::fdatasync(fd));
  ::close(fd);
  ASSERT_EQ(0, ::unlink(At("removed").c_str()));
  ASSERT_EQ(0, ::rename(At("renamed").c_str(), At("new name").c_str()));
  EXPECT_EQ(
      "unsynced data:empty data:kept new:nameless new:new name gone:removed "
      "gone:renamed",
      mount_.Send("unsynced"));

  const std::string dropped = mount_.Cut();
  EXPECT_NE(std::string::npos, dropped.find("data:kept")) << dropped;
  EXPECT_NE(std::string::npos, dropped.find("new:nameless")) << dropped;
  EXPECT_EQ("synced", ContentOf(At("kept")));
  EXPECT_EQ("", ContentOf(At("empty")));
  EXPECT_TRUE(fs::exists(At("empty")));
  EXPECT_FALSE(fs::exists(At("nameless")));
  EXPECT_EQ("still there", ContentOf(At("removed")));
  EXPECT_EQ("old name", ContentOf(At("renamed")));
  EXPECT_FALSE(fs::exists(At("new name")));
  EXPECT_EQ("cut nothing", mount_.Cut());
}

// The tool names a file by link() and unlink(); a synced folder keeps both
// names of one file.
TEST_F(PowercutFsTest, LinksAreKeptAsOneFile) {
  ASSERT_TRUE(mount_.mounted());
  WriteDurably(mount_.path(), "a", "one file");
  ASSERT_EQ(0, ::link(At("a").c_str(), At("b").c_str()));
  SyncFolder(mount_.path());
  ASSERT_EQ(0, ::link(At("a").c_str(), At("c").c_str()));
  mount_.Cut();
  EXPECT_EQ("one file", ContentOf(At("b")));
  EXPECT_FALSE(fs::exists(At("c")));
  EXPECT_EQ(2u, fs::hard_link_count(At("a")));
}

// What is written through a shared mapping reaches the file system as
// writes when msync or fsync asks for it, before the sync is answered;
// what was not synced is lost.
TEST_F(PowercutFsTest, MappedWritesCountOnceSynced) {
  ASSERT_TRUE(mount_.mounted());
  WriteDurably(mount_.path(), "mapped", std::string(3 * 4096, '.'));
  const int fd = OpenAt(At("mapped"), O_RDWR);
  char* view = static_cast<char*>(
      ::mmap(nullptr, 3 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(MAP_FAILED, view);
  view[0] = 'm';
  ASSERT_EQ(0, ::msync(view, 4096, MS_SYNC));
  view[4096] = 'f';
  ASSERT_EQ(0, ::fsync(fd));
  view[1] = 'x';
  view[2 * 4096] = 'x';
  // The process goes, its dirty page with it.
  ::munmap(view, 3 * 4096);
  ::close(fd);
  mount_.Cut();
  std::string expected(3 * 4096, '.');
  expected[0] = 'm';
  expected[4096] = 'f';
  EXPECT_EQ(expected, ContentOf(At("mapped")));
}

// A descriptor from before the cut belongs to the machine that lost its
// power: nothing it writes arrives, and the file opened anew is the synced
// one.
TEST_F(PowercutFsTest, DescriptorsFromBeforeTheCutWriteNothing) {
  ASSERT_TRUE(mount_.mounted());
  WriteDurably(mount_.path(), "f", "before");
  const int fd = OpenAt(At("f"), O_WRONLY | O_APPEND);
  Write(fd, " lost");
  mount_.Cut();
  EXPECT_EQ(5, ::write(fd, " late", 5));
  EXPECT_NE(0, ::fsync(fd));
  ::close(fd);
  EXPECT_EQ("before", ContentOf(At("f")));
  EXPECT_EQ("cut nothing", mount_.Cut());
}

// The log names each change in order, with the bytes written once asked
// to; held, a change waits until the control lets it go, and the answer
// counts what was logged before it.
TEST_F(PowercutFsTest, LogsAndHoldsEachChange) {
  ASSERT_TRUE(mount_.mounted());
  EXPECT_EQ("data", mount_.Send("data"));
  EXPECT_EQ("hold", mount_.Send("hold"));
  std::thread writer([this] {
    const int fd = OpenAt(At("f"), O_WRONLY | O_CREAT | O_EXCL);
    Write(fd, "ab");
    EXPECT_EQ(0, ::fsync(fd));
    ::close(fd);
  });
  std::string answers;
  for (std::string answer; (answer = mount_.Send("next")) != "running 3";) {
    if (answer.starts_with("held"))
      answers += answer + ";";
  }
  writer.join();
  EXPECT_EQ("held 0;held 1;held 2;", answers);
  EXPECT_EQ("free", mount_.Send("free"));
  const std::string log = mount_.Send("log");
  EXPECT_TRUE(std::regex_match(
      log, std::regex("create f ([0-9]+)\nwrite \\1 0 2 6162\nfsync \\1")))
      << log;
}

// Each folder's names count as of that folder's fsync; a folder itself as
// of the fsync of the folder above it, and without it a cut takes the
// folder with all it holds, synced or not.
TEST_F(PowercutFsTest, NamesInAFolderCountOnceThatFolderIsSynced) {
  ASSERT_TRUE(mount_.mounted());
  ASSERT_EQ(0, ::mkdir(At("kept").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(At("empty").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(At("bare").c_str(), 0755));
  // Its folder on the disk, the name in it not: that folder is not synced.
  int fd = OpenAt(At("bare/b"), O_WRONLY | O_CREAT | O_EXCL);
  Write(fd, "data");
  EXPECT_EQ(0, ::fdatasync(fd));
  ::close(fd);
  SyncFolder(mount_.path());
  ASSERT_EQ(0, ::rmdir(At("empty").c_str()));
  // Made, synced and its folder synced, in a folder that is not.
  ASSERT_EQ(0, ::mkdir(At("lost").c_str(), 0755));
  WriteDurably(At("lost"), "f", "synced in vain");
  WriteDurably(At("kept"), "a", "kept");
  WriteDurably(At("kept"), "old", "old name");
  WriteDurably(At("kept"), "r1", "renamed");
  ASSERT_EQ(0, ::rename(At("kept/old").c_str(), At("kept/new").c_str()));
  ASSERT_EQ(0, ::rename(At("kept/r1").c_str(), At("kept/r2").c_str()));
  EXPECT_EQ(
      "unsynced new:bare/b new:kept/new new:kept/r2 new:lost new:lost/f "
      "gone:empty gone:kept/old gone:kept/r1",
      mount_.Send("unsynced"));
  SyncFolder(At("kept"));
  // Renamed back, and not synced since.
  ASSERT_EQ(0, ::rename(At("kept/new").c_str(), At("kept/old").c_str()));
  ASSERT_EQ(0, ::rename(At("kept/r2").c_str(), At("kept/r1").c_str()));
  ASSERT_EQ(0, ::rename(At("kept/r1").c_str(), At("kept/r2").c_str()));

  mount_.Cut();
  EXPECT_FALSE(fs::exists(At("lost")));
  EXPECT_TRUE(fs::is_directory(At("empty")));
  EXPECT_TRUE(fs::is_empty(At("empty")));
  EXPECT_EQ("kept", ContentOf(At("kept/a")));
  EXPECT_TRUE(fs::is_empty(At("bare")));
  EXPECT_EQ("old name", ContentOf(At("kept/new")));
  EXPECT_FALSE(fs::exists(At("kept/old")));
  EXPECT_EQ("renamed", ContentOf(At("kept/r2")));
  EXPECT_FALSE(fs::exists(At("kept/r1")));
  EXPECT_EQ("cut nothing", mount_.Cut());
}

// The log names a change in a folder by its path from the top.
TEST_F(PowercutFsTest, LogsChangesInAFolderByTheirPath) {
  ASSERT_TRUE(mount_.mounted());
  mount_.Send("log");
  ASSERT_EQ(0, ::mkdir(At("d").c_str(), 0755));
  const int fd = OpenAt(At("d/f"), O_WRONLY | O_CREAT | O_EXCL);
  EXPECT_EQ(0, ::fsync(fd));
  ::close(fd);
  SyncFolder(At("d"));
  ASSERT_EQ(0, ::rename(At("d/f").c_str(), At("d/g").c_str()));
  ASSERT_EQ(0, ::unlink(At("d/g").c_str()));
  ASSERT_EQ(0, ::rmdir(At("d").c_str()));
  SyncFolder(mount_.path());
  const std::string log = mount_.Send("log");
  EXPECT_TRUE(std::regex_match(
      log, std::regex("mkdir d\ncreate d/f ([0-9]+)\nfsync \\1\nfsyncdir d\n"
                      "rename d/f d/g\nunlink d/g\nrmdir d\nfsyncdir")))
      << log;
}

}  // namespace
