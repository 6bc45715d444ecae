/*
 * Checks how names typed in DOS style become paths on a case-sensitive file system. The first two
 * tests are tables of pure string conversions; the fixture builds a scratch directory for the
 * lookups that read the disk.
 */
#include "image/file_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

TEST(CompleteFileName, AddsTgaOnlyWithoutExtension) {
  struct Case { const char* name; const char* completed; };
  // A dot counts only after the last separator, so art.old gains .TGA, while the bare trailing dot
  // of "pic." already counts as an extension.
  const Case CASES[] = {
      {"pic", "PIC.TGA"},
      {"c:\\art.old\\pic", "C:\\ART.OLD\\PIC.TGA"},
      {"pic.bmp", "PIC.BMP"},
      {"pic.", "PIC."},
      {"dir.d/pic", "DIR.D/PIC.TGA"},
      {"c:pic", "C:PIC.TGA"},
      {".hidden", ".HIDDEN"},
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.completed, completeFileName(t.name));
  }
}

TEST(TypedPath, ExtensionFollowsTheCaseOfTheBaseName) {
  struct Case { const char* typed; const char* path; };
  // Capitals need a letter and no lower case in the base name: F1 gives .TGA, 123 and Frame give
  // .tga.
  const Case CASES[] = {
      {"FRAME", "FRAME.TGA"},       {"frame", "frame.tga"},   {"Frame", "Frame.tga"},
      {"F1", "F1.TGA"},             {"123", "123.tga"},       {"a\\B\\PIC", "a/B/PIC.TGA"},
      {"shots/FRAME", "shots/FRAME.TGA"}, {"pic.Bmp", "pic.Bmp"},
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(t.typed);
    EXPECT_EQ(t.path, typedPath(t.typed, true));
  }
  EXPECT_EQ("a/b", typedPath("a\\b", false));
}

class FindPath : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/pavola-names-XXXXXX";
    dir = mkdtemp(pattern);
    mkdir((dir + "/Shots").c_str(), 0777);
    touch(dir + "/Shots/frame.tga");
    touch(dir + "/Shots/Twice.tga");
    touch(dir + "/Shots/TWICE.tga");
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  static void touch(const std::string& path) { std::ofstream(path) << "x"; }
  std::string dir;
};

TEST_F(FindPath, LooksUpEachPartRegardlessOfCase) {
  EXPECT_EQ(dir + "/Shots/frame.tga", findExistingPath(dir + "/SHOTS/FRAME.TGA"));
  EXPECT_EQ(dir + "/Shots/frame.tga", findExistingPath(dir + "/shots/Frame.Tga"));
  // The exact spelling wins; otherwise the same match every time.
  EXPECT_EQ(dir + "/Shots/Twice.tga", findExistingPath(dir + "/Shots/Twice.tga"));
  // Neither file matches exactly; TWICE precedes Twice in byte order.
  EXPECT_EQ(dir + "/Shots/TWICE.tga", findExistingPath(dir + "/shots/twice.TGA"));
  EXPECT_EQ(dir + "/NONE/X.TGA", findExistingPath(dir + "/NONE/X.TGA"));
  // Only the directory is matched; the new file's name keeps its typed case.
  EXPECT_EQ(dir + "/Shots/New.tga", findNewPath(dir + "/SHOTS/New.tga"));
}
