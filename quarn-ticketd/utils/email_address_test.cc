#include "quarn-ticketd/utils/email_address.h"

#include <gtest/gtest.h>

namespace quarn_ticketd::utils {
namespace {

TEST(ValidEmail, AcceptsExactlyOneAddress) {
  struct Case {
    std::string_view text;
    bool want;
  } cases[] = {
      {"mary@example.com", true},
      {"  mary.ann+keys@mail.example.co.za \t", true},
      {"Mary Ann <mary@example.com>", true},
      {"\"Berg, Mary\" <mary@example.com>", true},
      {"<mary@example.com>", true},
      {"\"mary ann\"@example.com", true},
      {"mary@[192.0.2.1]", true},
      {"J\xc3\xb6rg <j\xc3\xb6rg@example.com>", true},
      {"mary@example", false},             // no '.' after the '@'
      {"mary.example.com", false},         // no '@'
      {"a@example.com, b@example.com", false},
      {"a@example.com b@example.com", false},
      {"Mary <a@example.com>, <b@example.com>", false},
      {"mary@@example.com", false},
      {"mary..ann@example.com", false},
      {".mary@example.com", false},
      {"mary@example.com.", false},
      {"mary ann@example.com", false},
      {"Mary <mary@example.com", false},
      {"Mary mary@example.com>", false},
      {"\"unclosed@example.com", false},
      {"mary@exa mple.com", false},
      {"", false},
      {"@.", false},
      {"m\xff@example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ValidEmail(c.text), c.want);
  }
}

}  // namespace
}  // namespace quarn_ticketd::utils
