// Parsing install scripts.
#include <gtest/gtest.h>

#include "host/script.h"

namespace ovsetup::hostapp {
namespace {

TEST(ParseScript, EveryKindOfLine) {
  const std::string text =
      "# comment\n"
      "\n"
      "  APPTITLE=Orvalis Home  \n"
      "QUOTED=\"a \\\"b\\\" c\"\n"
      "EMPTY=\n"
      "EQ=a=b\r\n"
      "call CheckOSVersion stop-on -1 stop-on 0\n"
      "call BrandEXE --param \"C:\\x y.exe, z.exe\"\n"
      "answer yes No\n"
      "echo  hello there\n"
      "install InstDLLWFP.dll \"C:\\Temp dir\\ov\\InstDLLWFP.dll\"\n"
      "show\n"
      "commandline  /S /CN \"ORV 42\"\n";
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScript(text, &steps, &error)) << error;
  ASSERT_EQ(steps.size(), 11u);
  EXPECT_EQ(steps[0].name, "APPTITLE");
  EXPECT_EQ(steps[0].text, "Orvalis Home");
  EXPECT_EQ(steps[0].line, 3);
  EXPECT_EQ(steps[1].text, "a \"b\" c");
  EXPECT_EQ(steps[2].text, "");
  EXPECT_EQ(steps[3].text, "a=b");
  EXPECT_EQ(steps[4].kind, ScriptStep::Kind::kCall);
  EXPECT_EQ(steps[4].stop_on, (std::vector<std::int32_t>{-1, 0}));
  EXPECT_EQ(steps[5].parameter.value(), "C:\\x y.exe, z.exe");
  EXPECT_EQ(steps[6].answers, (std::vector<int>{6, 7}));
  EXPECT_EQ(steps[7].text, "hello there");
  EXPECT_EQ(steps[8].kind, ScriptStep::Kind::kInstall);
  EXPECT_EQ(steps[8].name, "InstDLLWFP.dll");
  EXPECT_EQ(steps[8].text, "C:\\Temp dir\\ov\\InstDLLWFP.dll");
  EXPECT_EQ(steps[9].kind, ScriptStep::Kind::kShow);
  EXPECT_EQ(steps[10].kind, ScriptStep::Kind::kCommandLine);
  EXPECT_EQ(steps[10].text, "/S /CN \"ORV 42\"");
}

TEST(ParseScript, EchoPrintsWhatFollowsTheWordAsWritten) {
  struct Case {
    const char* line;
    const char* text;
  } cases[] = {
      {"echo  hello there", "hello there"},
      {"echo\tx", "x"},
      {"echo \"quoted\" and \\ kept", "\"quoted\" and \\ kept"},
      {"echo", ""},
      // However the word is quoted, none of it is printed.
      {"\"echo\" hi", "hi"},
      {"\"echo\"", ""},
      {"ec\"ho\"  rest", "rest"},
  };
  for (const Case& c : cases) {
    std::vector<ScriptStep> steps;
    std::string error;
    ASSERT_TRUE(ParseScript(c.line, &steps, &error)) << c.line << ": " << error;
    ASSERT_EQ(steps.size(), 1u) << c.line;
    EXPECT_EQ(steps[0].kind, ScriptStep::Kind::kEcho) << c.line;
    EXPECT_EQ(steps[0].text, c.text) << c.line;
  }
}

TEST(ParseScript, BadLinesNameTheirNumber) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"call NoSuchExport", "line 1: unknown export NoSuchExport"},
      {"\ncall", "line 2: call needs an export name"},
      {"call CheckOSVersion stop-on", "stop-on needs a result number"},
      {"call CheckOSVersion stop-on x", "stop-on needs a result number"},
      {"call CheckOSVersion --param", "--param needs a text"},
      {"call CheckOSVersion extra", "unexpected 'extra'"},
      {"answer MAYBE", "'MAYBE' is not a button"},
      {"answer", "answer needs at least one button"},
      {"1ABC=x", "'1ABC' is not a variable name"},
      {"A B=x", "unknown command 'A'"},
      {"X=\"open", "quotes do not close"},
      {"call CheckOSVersion --param \"open", "a quote is left open"},
      {"uninstall everything", "unknown command 'uninstall'"},
      {"install everything", "install needs a FILE and where it goes"},
      {"install a b c", "install needs a FILE and where it goes"},
      {"show services", "show takes nothing after it"},
  };
  for (const Case& c : cases) {
    std::vector<ScriptStep> steps;
    std::string error;
    EXPECT_FALSE(ParseScript(c.text, &steps, &error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " -> " << error;
  }
}

}  // namespace
}  // namespace ovsetup::hostapp

namespace ovsetup::hostapp {
namespace {

TEST(ParseScript, TheInstallersOwnSteps) {
  const std::string text =
      "log \"C:\\App dir\\install.log\" \"File Copy: a b\"\n"
      "delete \"C:\\Users\\alex\\Desktop\\Orvalis Portal.url\"\n"
      "regdelete HKLM\\SOFTWARE\\WOW6432Node\\Orvalis\n";
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScript(text, &steps, &error)) << error;
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].kind, ScriptStep::Kind::kLog);
  EXPECT_EQ(steps[0].name, "C:\\App dir\\install.log");
  EXPECT_EQ(steps[0].text, "File Copy: a b");
  EXPECT_EQ(steps[1].kind, ScriptStep::Kind::kDelete);
  EXPECT_EQ(steps[1].name, "C:\\Users\\alex\\Desktop\\Orvalis Portal.url");
  EXPECT_EQ(steps[2].kind, ScriptStep::Kind::kRegDelete);
  EXPECT_EQ(steps[2].name, "HKLM\\SOFTWARE\\WOW6432Node\\Orvalis");

  struct Case {
    const char* text;
    const char* says;
  } bad[] = {
      {"log C:\\a.log", "log needs a FILE on the machine and one line of text"},
      {"log C:\\a.log two words", "log needs a FILE"},
      {"delete", "delete needs one FILE"},
      {"delete C:\\a C:\\b", "delete needs one FILE"},
      {"regdelete", "regdelete needs one registry KEY"},
      {"regdelete HKLM\\A HKLM\\B", "regdelete needs one registry KEY"},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(ParseScript(c.text, &steps, &error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " -> " << error;
  }
}

TEST(ParseScript, AnswerLinesForFormsKeepTheActionAsWritten) {
  const std::string text =
      "answer press Continue\n"
      "answer type edUser \"J Smith\"\n"
      "answer YES no\n"
      "answer   follow http://continue/\n"
      "answer close\n";
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ParseScript(text, &steps, &error)) << error;
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].kind, ScriptStep::Kind::kFormAnswer);
  EXPECT_EQ(steps[0].text, "press Continue");
  EXPECT_EQ(steps[1].text, "type edUser \"J Smith\"");
  EXPECT_EQ(steps[2].kind, ScriptStep::Kind::kAnswer);
  EXPECT_EQ(steps[2].answers, (std::vector<int>{6, 7}));
  EXPECT_EQ(steps[3].text, "follow http://continue/");
  EXPECT_EQ(steps[4].kind, ScriptStep::Kind::kFormAnswer);

  struct Case {
    const char* line;
    const char* says;
  } bad[] = {
      {"answer press", "line 1: expected press CONTROL"},
      {"answer type edPassword \"s3cret", "quote is left open"},
      {"answer bogus", "'bogus' is not a button (OK, CANCEL, YES, NO...) or a form's action"},
      {"answer YES press", "'press' is not a button"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.line);
    EXPECT_FALSE(ParseScript(c.line, &steps, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos);
  }
}

}  // namespace
}  // namespace ovsetup::hostapp
