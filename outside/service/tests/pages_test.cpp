/*
 * Tests PageName, which accepts only "/NAME.php" with NAME of 1 to 64 letters, digits or
 * underscores. Also tests DispatchPage, which looks the name up in a PageTable of callbacks and
 * turns the outcome into a PageReply. It gives 404 for unknown names whatever the type, 415 for a
 * known page sent anything but text/xml, and 500 when the callback throws. Otherwise it returns
 * the callback's own reply with the content type "text/xml; charset=utf-8".
 */
#include "outside/service/pages.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace ovsetup::service {
namespace {

TEST(PageName, NamesOfLettersDigitsAndUnderscore) {
  EXPECT_EQ(PageName("/checkLSPs.php"), "checkLSPs");
  EXPECT_EQ(PageName("/add_Data2.php"), "add_Data2");
  EXPECT_EQ(PageName("/" + std::string(64, 'a') + ".php"), std::string(64, 'a'));
  for (const std::string& bad :
       std::vector<std::string>{"", "/", "/.php", "checkLSPs.php", "/checkLSPs.PHP",
                                "/checkLSPs.php/", "/a/b.php", "/a-b.php", "/a.b.php",
                                "/a%2e.php", "/a .php", "//a.php", "/checkLSPs.phpx",
                                "/" + std::string(65, 'a') + ".php"}) {
    EXPECT_FALSE(PageName(bad)) << bad;
  }
}

// The fixture has three pages: echo records the body and SOAP action it was handed, fault answers
// 500, and throws raises an exception. seen_body_ staying empty shows that a refused request never
// reached echo.
class Dispatch : public ::testing::Test {
 protected:
  Dispatch() {
    pages_["echo"] = [this](const PageRequest& r) {
      seen_body_ = std::string(r.body);
      seen_action_ = std::string(r.soap_action);
      return PageReply{200, "<ok/>"};
    };
    pages_["fault"] = [](const PageRequest&) { return PageReply{500, "<fault/>"}; };
    pages_["throws"] = [](const PageRequest&) -> PageReply {
      throw std::runtime_error("broken page");
    };
  }

  PageTable pages_;
  std::string seen_body_, seen_action_;
};

TEST_F(Dispatch, HandsBodyAndActionToThePageAndItsReplyBack) {
  const PageReply r =
      DispatchPage(pages_, "/echo.php", "text/xml", PageRequest{"<Envelope/>", "\"urn:x#op\"", ""});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<ok/>");
  EXPECT_EQ(r.content_type, "text/xml; charset=utf-8");
  EXPECT_EQ(seen_body_, "<Envelope/>");
  EXPECT_EQ(seen_action_, "\"urn:x#op\"");
  EXPECT_EQ(DispatchPage(pages_, "/fault.php", "text/xml", {}).status, 500);
}

TEST_F(Dispatch, UnknownPagesAre404WhateverTheirType) {
  for (const char* path : {"/missing.php", "/echo", "/echo.php/", "/ECHO.php", "/"}) {
    const PageReply r = DispatchPage(pages_, path, "text/xml", {});
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(DispatchPage(pages_, path, "application/json", {}).status, 404) << path;
  }
  EXPECT_TRUE(seen_body_.empty());
}

// The media type matches regardless of case, with blanks around it and parameters after ';'
// ignored. But it must be exactly text/xml: no prefix, no other xml type and no blank inside.
TEST_F(Dispatch, OnlyTextXmlBodiesReachAPage) {
  for (const char* type : {"text/xml", "Text/XML", "text/xml; charset=utf-8",
                           " text/xml ;charset=\"utf-8\"", "text/xml\t;x=y"}) {
    EXPECT_EQ(DispatchPage(pages_, "/echo.php", type, {}).status, 200) << type;
  }
  for (const char* type : {"", "application/xml", "text/xmlx", "text/xm", "text/plain",
                           "application/soap+xml", "text / xml", "xml"}) {
    const PageReply r = DispatchPage(pages_, "/echo.php", type, PageRequest{"x", "", ""});
    EXPECT_EQ(r.status, 415) << type;
  }
  EXPECT_TRUE(seen_body_.empty());
}

// The exception's message ends up in the 500 reply's body.
TEST_F(Dispatch, APageThatThrowsIs500) {
  const PageReply r = DispatchPage(pages_, "/throws.php", "text/xml", {});
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("broken page"), std::string::npos);
}

}  // namespace
}  // namespace ovsetup::service
