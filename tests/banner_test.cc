/*
 * Checks that FramedLine pads text between the "** " and " **" edges, and that PrintBanner's
 * captured output contains the wrapped description and is a block of eight starred lines, each
 * exactly kBannerWidth characters long without its newline.
 */
#include "banner.h"

#include <gtest/gtest.h>

#include "captured_console.h"

namespace {

TEST(BannerTest, FramedLinesAreTheWidthOfTheFrame) {
  EXPECT_EQ("** Projekt     : KARVELION                          **\n",
            FramedLine("Projekt     : KARVELION"));
  CapturedConsole console;
  PrintBanner();
  const std::string banner = console.out;
  EXPECT_NE(std::string::npos,
            banner.find("** Beschreibung:  \xDC"
                        "bernahme der Zutrittsbuchungen   **\n"
                        "**                aus der DHWEB71S in das Schema    "
                        "**\n**                VORKALIN Tabelle Vrk402Zpk    "
                        "    **\n"));
  // Walks consecutive lines from the first '*' and stops at the first line not starting with '*'.
  // If there is no '*', start is npos, the loop never runs and the count stays 0.
  size_t start = banner.find('*');
  int lines = 0;
  while (start < banner.size() && banner[start] == '*') {
    const size_t end = banner.find('\n', start);
    EXPECT_EQ(kBannerWidth, end - start) << banner.substr(start, end - start);
    start = end + 1;
    ++lines;
  }
  EXPECT_EQ(8, lines);
}

}  // namespace
