// The help system: every command and topic documents itself in the help
// layout, INFO's words, and the INFOPAGE/MAN pages with their seen list,
// searches, error pages and files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "interp/command_table.h"
#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "interp/help_commands.h"
#include "interp/info_topics.h"
#include "interp/substitutions.h"
#include "test_support/capture.h"
#include "test_support/temp_dir.h"

namespace {
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

std::vector<std::string> TitleNames(const std::string& title) {
  std::vector<std::string> names;
  std::stringstream in(title);
  std::string n;
  while (std::getline(in, n, '/')) names.push_back(n);
  return names;
}

// The layout shared by help and topic texts: a line end, "Help: "/"Info: "
// with the names, a line of "-" as long as that line, then a body that is
// not empty (with `narrow`, no line wider than a terminal).
void ExpectLayout(const std::string& text, const std::string& marker, const std::string& name, bool narrow) {
  SCOPED_TRACE(name);
  ASSERT_GE(text.size(), 2u);
  ASSERT_EQ(text[0], '\n');
  std::vector<std::string> lines = Lines(text.substr(1));
  ASSERT_GE(lines.size(), 3u);
  ASSERT_EQ(lines[0].rfind(marker, 0), 0u) << lines[0];
  std::vector<std::string> names = TitleNames(lines[0].substr(marker.size()));
  EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << lines[0];
  EXPECT_EQ(lines[1], std::string(lines[0].size(), '-'));
  if (!narrow) return;
  for (size_t i = 2; i < lines.size(); ++i) EXPECT_LE(lines[i].size(), 90u) << lines[i];
}

class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gFlags.store(uint8_t(1u << cvf_echo));
    SetSubstitutions({});
    SetSymbols({});
    Dispatch("delalldim fl=e");
  }
  void TearDown() override {
    Dispatch("delalldim fl=e");
    gFlags.store(uint8_t(1u << cvf_echo));
  }
};

TEST_F(HelpTest, EveryCommandWordHasAHelpTextNamingIt) {
  std::vector<std::string> words = CommandWords();
  ASSERT_FALSE(words.empty());
  Capture cap;
  for (const std::string& w : words) ExpectLayout(CommandHelpText(w), "Help: ", w, false);
  // The documented commands also fit a terminal and show how they are used.
  std::vector<std::string> documented = ManDefaultCommands();
  for (const std::string& w : documented) {
    std::string text = CommandHelpText(w);
    ExpectLayout(text, "Help: ", w, true);
    EXPECT_TRUE(Has(text, "Example")) << w;
  }
  EXPECT_EQ(cap.Text(), "");  // gathering help prints nothing
}

TEST_F(HelpTest, EveryTopicKeyHasATextNamingIt) {
  std::vector<std::string> keys = InfoTopicKeys();
  for (const std::string& k : keys) ExpectLayout(InfoTopic(k), "Info: ", k, false);
  // The topics the documentation promises, and the default list.
  for (const char* k : {"INTRO", "INSTALL", "EVAL", "PUT", "PUTVAL", "SHELL", "DIM_DATA_TYPE", "DATA_DIM_ADDRESS",
                        "ZEB_DIM_ADDRESS", "CMD", "COMMAND", "COMMANDS", "COM", "COM:FILE", "COM:UDP", "COM:EMAIL",
                        "COM:SMTP", "COM:IMAP", "COM:POP3", "COM:AT232", "COM:ATSMS", "COM:RS232", "COM:ZEB232",
                        "COM:ZEBUSB", "COM:ZEBUDP", "COM:RKU232", "COM:RKUUDP", "COM:RKU:CMD", "COM:ZEB:CMD",
                        "COM:ZEB:COMENABLE", "COM:ZEB:CV-IO1", "COM:ZEB:CMD:CV-IO1", "COM:ZEB:CMD:WRITE",
                        "COM:ZEB:CMD:WRITE_CMD58", "COM:ZEB:CMD:SET_CRC"}) {
    EXPECT_FALSE(InfoTopic(k).empty()) << k;
  }
  const std::vector<std::string>& defaults = InfoPageDefaultTopics();
  EXPECT_EQ(defaults.size(), 94u);
  for (const std::string& k : defaults) EXPECT_FALSE(InfoTopic(k).empty()) << k;
  EXPECT_EQ(InfoTopic("com:udp"), InfoTopic("COM:UDP"));  // keys compared upper-cased
  EXPECT_EQ(InfoTopic("XYZ"), "");
  EXPECT_EQ(ManDefaultCommands().size(), 56u);
  for (const std::string& w : ManDefaultCommands()) EXPECT_FALSE(CommandHelpText(w).empty()) << w;
}

// The link topics name every option the links take and promise only what
// they do: CAFILE= on the mail kinds, a subject needed by POP3 only with
// CLEAN=Y, SMS for another SMS DIM of the same modem kept for it.
TEST_F(HelpTest, LinkTopicsSayWhatTheLinksDo) {
  const std::string mail = InfoTopic("COM:EMAIL");
  EXPECT_TRUE(Has(mail, "CAFILE=path")) << mail;
  EXPECT_TRUE(Has(mail, "(IMAP\n               always, POP3 only with CLEAN=Y)")) << mail;
  EXPECT_FALSE(Has(mail, "(sender in FROM=, subject SUBJ=)")) << mail;
  const std::string sms = InfoTopic("COM:ATSMS");
  EXPECT_FALSE(Has(sms, "other numbers are deleted")) << sms;
  EXPECT_TRUE(Has(sms, "numbers that no SMS DIM of the same modem lists")) << sms;
  EXPECT_TRUE(Has(sms, "SMS for another SMS DIM wait for it")) << sms;
}

TEST_F(HelpTest, DefaultListsKeepTheClassicOrderAndCoverEveryAddition) {
  // MAN without words: the 56 classic words in their order, then every other
  // command of the table, so nothing added later is missing from the manual.
  const std::vector<std::string>& man = ManAllCommands();
  const std::vector<std::string>& classic = ManDefaultCommands();
  ASSERT_GT(man.size(), classic.size());
  EXPECT_TRUE(std::equal(classic.begin(), classic.end(), man.begin()));
  for (const std::string& w : CommandWords()) EXPECT_NE(std::find(man.begin(), man.end(), w), man.end()) << w;
  EXPECT_NE(std::find(man.begin() + classic.size(), man.end(), "PERSIST"), man.end());
  // INFOPAGE without keys: the 94 classic keys, then the added topics only.
  const std::vector<std::string>& topics = InfoPageAllTopics();
  const std::vector<std::string>& classicTopics = InfoPageDefaultTopics();
  EXPECT_TRUE(std::equal(classicTopics.begin(), classicTopics.end(), topics.begin()));
  std::vector<std::string> added(topics.begin() + classicTopics.size(), topics.end());
  EXPECT_NE(std::find(added.begin(), added.end(), "COM:MQTT"), added.end());
  for (const std::string& k : added) {
    EXPECT_NE(k, "COM:RS232");
    EXPECT_NE(k.rfind("COM:ZEB:CMD:", 0), 0u) << k;
  }
  Capture cap;
  std::string manPage = BuildHelpPage(HelpSource::commands, {}, "", false, false);
  EXPECT_TRUE(Has(manPage, "\n[PERSIST]\nHelp: PERSIST")) << "MAN lacks PERSIST";
  EXPECT_TRUE(Has(manPage, "Commands: END QUIT EXIT FINISH INFO"));
  std::string infoPage = BuildHelpPage(HelpSource::topics, {}, "", false, false);
  EXPECT_TRUE(Has(infoPage, "\n[COM:MQTT]\nInfo: COM:MQTT")) << "INFOPAGE lacks COM:MQTT";
  EXPECT_TRUE(Has(infoPage, "Info: INTRO INSTALL EVAL"));
  EXPECT_EQ(cap.Text(), "");
}

TEST_F(HelpTest, InfoWords) {
  ASSERT_EQ(Dispatch("dimnew fl=e n=TANK t=I16 s=10"), "0");
  struct Case {
    const char* line;
    std::vector<std::string> expect;
    const char* result;
  } cases[] = {
      {"INFO SHELL", {"\nInfo: SHELL\n", "Alt-I", "Backspace"}, "0"},
      {"info xyz", {"INFO err.1: parameter \"XYZ\" not valid.\n"}, "1"},
      // The bad word does not stop the others.
      {"INFO XYZ COM:FILE", {"INFO err.1: parameter \"XYZ\" not valid.\n", "Info: COM:FILE"}, "1"},
      {"INFO PUTVAL", {"Info: PUT/PUTVAL", "FL=H"}, "0"},
      {"INFO DIMSPLIT=8 DIM=TANK", {"TANK"}, "0"},
      {"INFO DIM", {"TANK"}, "0"},
      {"INFO SUB_FILE", {"Substitutions list is empty"}, "0"},
      {"INFO HELP", {"Help: INFO"}, "0"},
      {"INFO FL=e SHELL XYZ", {}, "1"},
  };
  for (const Case& c : cases) {
    Capture cap;
    EXPECT_EQ(Dispatch(c.line), c.result) << c.line;
    for (const std::string& e : c.expect) EXPECT_TRUE(Has(cap.Text(), e)) << c.line << " lacks " << e;
    if (c.expect.empty()) EXPECT_EQ(cap.Text(), "") << c.line;
  }
  // DIMSPLIT=8 puts eight values on a line, the default four.
  Capture cap;
  Dispatch("INFO DIMSPLIT=8 DIM=TANK");
  std::string eight = cap.Text();
  cap.Clear();
  Dispatch("INFO DIM=TANK");
  std::string four = cap.Text();
  EXPECT_LT(Lines(eight).size(), Lines(four).size()) << eight << "\n----\n" << four;
  cap.Clear();
  Dispatch("INFO DIMSPLIT=x DIM=TANK");
  EXPECT_EQ(cap.Text(), four);
}

TEST_F(HelpTest, ManShowsACommandReachedByTwoWordsOnce) {
  Capture cap;
  EXPECT_EQ(Dispatch("MAN QUIT EXIT"), "0");
  std::string out = cap.Text();
  EXPECT_EQ(out.rfind("\nZOLMA_V3.5\nCommands: QUIT EXIT\n\n\n\n\n[QUIT]\nHelp: FINISH/END/QUIT/EXIT\n", 0), 0u) << out;
  EXPECT_FALSE(Has(out, "[EXIT]"));
  size_t first = out.find("Help: FINISH/END/QUIT/EXIT");
  EXPECT_EQ(out.find("Help: FINISH/END/QUIT/EXIT", first + 1), std::string::npos);
}

TEST_F(HelpTest, SearchesNumberTheLinesAndListTheHits) {
  std::string page = BuildHelpPage(HelpSource::commands, {"FLAG", "CLRS"}, "echo", true, true);
  std::vector<std::string> lines = Lines(page);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "ZOLMA_V3.5");
  EXPECT_EQ(lines[1], "Commands: FLAG CLRS");
  EXPECT_EQ(lines[2], "ISearch:  echo");
  // Every hit names a line that holds the text, and the page numbers it.
  std::string flagHelp = CommandHelpText("FLAG");
  std::vector<std::string> helpLines = Lines(flagHelp);
  int hits = 0;
  for (size_t i = 3; i < lines.size() && lines[i].rfind("> ", 0) == 0; ++i, ++hits) {
    ASSERT_EQ(lines[i].rfind("> FLAG line ", 0), 0u) << lines[i];
    size_t k = std::stoul(lines[i].substr(12));
    ASSERT_LT(k, helpLines.size());
    EXPECT_TRUE(Has(UpperCase(helpLines[k]), "ECHO")) << helpLines[k];
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%3zu: ", k);
    EXPECT_TRUE(Has(page, "\n" + std::string(prefix) + helpLines[k])) << prefix;
  }
  EXPECT_GT(hits, 0);
  EXPECT_TRUE(Has(page, "\n\n[FLAG]\n  1: Help: FLAG\n  2: ----------\n")) << page;
  EXPECT_FALSE(Has(page, "[CLRS]"));  // no hit, no page

  // The case-sensitive search misses "ECHO" when asked for "echo" ... and
  // finds it when asked for it.
  std::string cs = BuildHelpPage(HelpSource::commands, {"FLAG"}, "ECHO_ON", true, false);
  EXPECT_TRUE(Has(cs, "\nSearch:   ECHO_ON\n> FLAG line "));
  std::string none = BuildHelpPage(HelpSource::commands, {"FLAG"}, "echo_on", true, false);
  EXPECT_EQ(none, "ZOLMA_V3.5\nCommands: FLAG\nSearch:   echo_on\n\n\n");
}

TEST_F(HelpTest, PagesOfUnknownItemsAndParameterErrors) {
  struct Case {
    const char* line;
    std::vector<std::string> expect;
    const char* result;
  } cases[] = {
      {"INFOPAGE FOO", {"\nZOLMA_V3.5\nInfo: FOO\n\n\n\n\n[FOO] ERROR\n\n"}, "0"},
      {"MAN XYZZY DIMNEW", {"Commands: XYZZY DIMNEW\n", "\n\n[XYZZY] ERROR\n\n", "[DIMNEW]\nHelp: DIMNEW/NEWDIM"}, "0"},
      {"MAN ?", {"[?] ERROR"}, "0"},
      {"INFOPAGE PUT PUTVAL", {"[PUT]\nInfo: PUT/PUTVAL"}, "0"},
      {"INFOPAGE SHELL X=1", {"INFOPAGE err.1: parameter \"X=1\" not valid.\n", "[SHELL]"}, "1"},
      {"MAN HELP", {"Help: MAN"}, "0"},
  };
  for (const Case& c : cases) {
    Capture cap;
    EXPECT_EQ(Dispatch(c.line), c.result) << c.line;
    for (const std::string& e : c.expect) EXPECT_TRUE(Has(cap.Text(), e)) << c.line << " lacks " << e << "\n" << cap.Text();
  }
  Capture cap;
  Dispatch("INFOPAGE PUT PUTVAL");
  EXPECT_FALSE(Has(cap.Text(), "[PUTVAL]"));
  cap.Clear();
  Dispatch("MAN ?");
  EXPECT_FALSE(Has(cap.Text(), "To get some help"));  // "?" is not run to get its text
}

TEST_F(HelpTest, DefaultPagesCoverEveryItem) {
  std::string man = BuildHelpPage(HelpSource::commands, {}, "", false, false);
  for (const std::string& w : ManDefaultCommands()) EXPECT_FALSE(Has(man, "[" + w + "] ERROR")) << w;
  for (const char* w : {"[END]", "[INFO]", "[PROCTEST]", "[REPORT]", "[SWAP]"}) EXPECT_TRUE(Has(man, w)) << w;
  EXPECT_FALSE(Has(man, "[QUIT]"));     // seen through END's title
  EXPECT_FALSE(Has(man, "[DIMSWAP]"));  // seen through SWAP's title
  std::string info = BuildHelpPage(HelpSource::topics, {}, "", false, false);
  for (const std::string& k : InfoPageDefaultTopics()) EXPECT_FALSE(Has(info, "[" + k + "] ERROR")) << k;
  EXPECT_TRUE(Has(info, "[COM:RKU:CMD]"));
}

TEST_F(HelpTest, SavingPagesToFiles) {
  TempDir dir;
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    Capture cap;
    EXPECT_EQ(Dispatch("MAN FL=e FILE=_"), "0");
    EXPECT_EQ(cap.Text(), "");
    EXPECT_EQ(Dispatch("INFOPAGE SHELL FILE=_"), "0");
    EXPECT_TRUE(Has(cap.Text(), "\n...saving ZOLMA info pages file ./ZOLMA_V3.5_INFO_")) << cap.Text();
    cap.Clear();
    EXPECT_EQ(Dispatch("MAN CLRS FILE=no/such/dir/x.cvman"), "0");
    EXPECT_TRUE(Has(cap.Text(), "...saving ZOLMA manual pages file no/such/dir/x.cvman\n"
                                "...error saving ZOLMA manual pages file no/such/dir/x.cvman\n"));
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::filesystem::current_path(old);
  ASSERT_EQ(names.size(), 2u);
  std::sort(names.begin(), names.end());
  // ZOLMA_V3.5_INFO_YYYY.MM.DD.HH.mm.ss.zzz.cvinfo and the MAN twin.
  EXPECT_EQ(names[0].size(), std::string("ZOLMA_V3.5_INFO_2026.01.01.00.00.00.000.cvinfo").size()) << names[0];
  EXPECT_EQ(names[0].rfind("ZOLMA_V3.5_INFO_", 0), 0u);
  EXPECT_EQ(names[1].rfind("ZOLMA_V3.5_MAN_", 0), 0u);
  EXPECT_EQ(names[1].substr(names[1].size() - 6), ".cvman");
  std::ifstream f(dir.path() + "/" + names[1], std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, BuildHelpPage(HelpSource::commands, {}, "", false, false));  // no final line end added
}
}  // namespace
