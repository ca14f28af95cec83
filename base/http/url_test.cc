/*
 * Tests the URL helpers, form escaping and header lookup on fixed inputs.
 */
#include "base/http/url.h"

#include <gtest/gtest.h>

#include "base/http/form.h"
#include "base/http/headers.h"

namespace base::http {
namespace {

TEST(RedactURL, MasksThePasswordOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"http://ops:secret@h:8080/a?b=c", "http://ops:xxxxx@h:8080/a?b=c"},
      {"https://ops:p@ss:w@rd@h/x", "https://ops:xxxxx@h/x"},
      {"http://ops@h/x", "http://ops@h/x"},
      {"http://h/x?mail=a@b:c", "http://h/x?mail=a@b:c"},
      {"not a url", "not a url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RedactURL(c.in), c.want);
  }
}

TEST(OriginOf, ComparesSchemeHostAndPort) {
  auto origin = [](std::string_view url) { return *OriginOf(url); };
  EXPECT_EQ(origin("http://H/x"), origin("http://h:80/y"));
  EXPECT_EQ(origin("https://h/x"), (Origin{"https", "h", 443}));
  EXPECT_NE(origin("http://h/"), origin("https://h/"));
  EXPECT_NE(origin("http://h/"), origin("http://h:81/"));
  EXPECT_NE(origin("http://127.0.0.1/"), origin("http://127.0.0.2/"));
  // The port "0x" does not parse, and the error text must not hold the password.
  auto bad = OriginOf("http://ops:secret@h:0x/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().find("secret"), std::string::npos) << bad.error().Text();
}

TEST(FormEscape, EncodesAsFormsDo) {
  EXPECT_EQ(FormEscape("a-Z_0.~"), "a-Z_0.~");
  // The blank becomes "+" while the text's own "+" becomes "%2B", so the two stay apart.
  EXPECT_EQ(FormEscape("p& =+%/:\xC3\xA9"), "p%26+%3D%2B%25%2F%3A%C3%A9");
  EXPECT_EQ(FormEscape(""), "");
}

TEST(Headers, AppendsAndFindsWithoutCase) {
  Headers h;
  h.Add("Accept", "a");
  h.Add("ACCEPT", "");
  h.Add("X", "x");
  EXPECT_EQ(h.First("accept"), "a");
  EXPECT_EQ(h.Values("Accept"), (std::vector<std::string>{"a", ""}));
  EXPECT_FALSE(h.First("missing"));
  EXPECT_EQ(h.Remove("accept"), 2u);
  // Remove took both lines whose names differ only in letter case, and equality compares the
  // remaining lines in order.
  EXPECT_EQ(h, (Headers{{"X", "x"}}));
}

}  // namespace
}  // namespace base::http
