/*
 * Runs the configuration commands where no bus or device can answer, and checks their result
 * strings and the exact text they print. The write command reads a configuration file, which the
 * test creates for itself, and can list it or carry it out. Captured output is cleared between
 * steps, so each comparison covers just the commands since then.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "interp/dispatcher.h"
#include "test_support/capture.h"
#include "zeb/zeb_config.h"

namespace {

// mkstemp fills in the name and creates the file; the stream then reopens it by name. The
// temporary stream closes at the end of its statement, so the text is on disk before the name is
// returned. The caller removes the file.
std::string TempFile(const std::string& text) {
  char name[] = "/tmp/zebconf_test_XXXXXX";
  int fd = mkstemp(name);
  close(fd);
  std::ofstream(name) << text;
  return name;
}

TEST(ZebConfig, RequestsAndBlocksWithoutABus) {
  Capture cap;
  EXPECT_EQ(ZebConfigRequest("NOSUCH", "A1", "put_info"), "\\\\\\INFO= ERROR_INIT_REPLY\n");
  // Starts non-empty to show that a failed read clears the text.
  std::string text = "x";
  EXPECT_FALSE(ZebReadDeviceConfig("NOSUCH", "A1", text));
  EXPECT_EQ(text, "");
  Dispatch("dimnew fl=e n=cfgbus t=zeb");
  EXPECT_FALSE(ZebReadDeviceConfig("cfgbus", "D8", text));
  EXPECT_EQ(text, "");
  Dispatch("dimdel fl=e n=cfgbus");
}

TEST(ZebConfig, ReadCommandChecksItsDim) {
  Capture cap;
  EXPECT_EQ(Dispatch("zebconfr file=_"), "1");
  EXPECT_EQ(cap.Text(), "");
  EXPECT_EQ(Dispatch("zebconfr dim=nosuch file=_"), "1");
  EXPECT_EQ(cap.Text(), "...error reading DIM: NOSUCH no exists or not ZEB type\n");
  cap.Clear();
  EXPECT_EQ(Dispatch("zebconfr fl=e dim=nosuch"), "1");
  // An unknown parameter is reported but does not end the command, so the dim is still looked up.
  // The call before it, with fl=e, adds no text.
  EXPECT_EQ(Dispatch("zebconfr dim=x bogus"), "1");
  EXPECT_EQ(cap.Text(), "ZEBCONFR err.1: parameter \"BOGUS\" not valid.\n...error reading DIM: X no exists or not ZEB type\n");
  cap.Clear();
  EXPECT_NE(Dispatch("zebconfr fl=?").find("Help: ZEBCONFR"), std::string::npos);
}

TEST(ZebConfig, WriteCommandListsLoadsAndReportsUnknownDims) {
  Capture cap;
  // The listing below drops the first line and the three backslashes, and >>>note keeps one of its
  // marks.
  std::string path = TempFile(
      "comment line\n\\\\\\ZEB= nosuch.A1\n\\\\\\ADMPWD= 124000000000000\n\\\\\\END\n\n>>>note\n");
  EXPECT_EQ(Dispatch("zebconfw"), "1");
  EXPECT_EQ(cap.Text(), "");
  EXPECT_EQ(Dispatch("zebconfw list file=/nonexistent/x.cvconf"), "1");
  EXPECT_EQ(cap.Text(), "...loading configuration file /nonexistent/x.cvconf ...\n...load error.\n");
  cap.Clear();
  EXPECT_EQ(Dispatch("zebconfw list file=" + path), "0");
  EXPECT_EQ(cap.Text(), "...loading configuration file " + path + " ...\n...loaded.\n"
                        "configuration cmd line 0: " + path + "\n"
                        "configuration cmd line 1: ZEB= nosuch.A1\n"
                        "configuration cmd line 2: ADMPWD= 124000000000000\n"
                        "configuration cmd line 3: END\n"
                        "configuration cmd line 4: >note\n\n");
  cap.Clear();
  EXPECT_EQ(Dispatch("zebconfw file=" + path + " list"), "0");
  cap.Clear();
  // The unknown dim leaves nothing configured, so the result is 1 although the summary reports no
  // configuration errors.
  EXPECT_EQ(Dispatch("zebconfw fl=V file=" + path), "1");
  EXPECT_EQ(cap.Text(), "...loading configuration file " + path + " ...\n...loaded.\n"
                        "1> ZEB= NOSUCH.A1 ...\n"
                        "...error reading DIM: NOSUCH no exists or not ZEB type\n"
                        "2> ADMPWD= 124000000000000 ...\n"
                        "3> END ...\n"
                        "\n...no DIMS configured\n\n...no configuration errors\n");
  cap.Clear();
  EXPECT_EQ(Dispatch("zebconfw fl=e file=" + path), "1");
  EXPECT_EQ(cap.Text(), "");
  std::remove(path.c_str());
}

}  // namespace
