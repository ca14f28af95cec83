#include "vellord/mq/amqp_url.h"

#include <gtest/gtest.h>

namespace vellord::mq {
namespace {

TEST(AmqpUrl, ReadsTheFormsOperatorsWrite) {
  struct Case {
    const char* url;
    AmqpUrl want;
  } cases[] = {
      {"amqp://quarn:pw@localhost:5672/", {"quarn", "pw", "localhost", 5672, "/", false}},
      {"amqp://quarn:pw@localhost:5672", {"quarn", "pw", "localhost", 5672, "/", false}},
      {"amqp://quarn:pw@localhost/%2f", {"quarn", "pw", "localhost", 5672, "/", false}},
      {"amqp://quarn:pw@localhost/%2F", {"quarn", "pw", "localhost", 5672, "/", false}},
      {"amqp://quarn:pw@localhost/vh", {"quarn", "pw", "localhost", 5672, "vh", false}},
      {"amqp://quarn:pw@localhost/a%2Fb", {"quarn", "pw", "localhost", 5672, "a/b", false}},
      {"amqp://quarn:p%40ss@broker:5673/", {"quarn", "p@ss", "broker", 5673, "/", false}},
      {"amqp://qu%3Aarn:a%3Ab@broker/", {"qu:arn", "a:b", "broker", 5672, "/", false}},
      {"amqp://quarn@localhost:5672/", {"quarn", "guest", "localhost", 5672, "/", false}},
      {"amqp://localhost", {"guest", "guest", "localhost", 5672, "/", false}},
      {"amqps://quarn:pw@broker/", {"quarn", "pw", "broker", 5671, "/", true}},
      {"amqps://quarn:pw@broker:5999/", {"quarn", "pw", "broker", 5999, "/", true}},
      {"amqp://quarn:pw@[::1]:5672/", {"quarn", "pw", "::1", 5672, "/", false}},
      // As rabbitmq-c reads it: no host is the default host.
      {"amqp://quarn:pw@:5672/", {"quarn", "pw", "localhost", 5672, "/", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = ParseAmqpUrl(c.url);
    ASSERT_TRUE(url) << url.error().Text();
    EXPECT_EQ(*url, c.want);
  }
}

TEST(AmqpUrl, AnythingElseIsAnErrorWithoutTheUrl) {
  const char* cases[] = {
      "http://quarn:secret@localhost:5672/",
      "amqp:/quarn:secret@localhost/",
      "quarn:secret@localhost:5672",
      "amqp://quarn:secret@localhost:port/",
      "amqp://quarn:secret@localhost:99999/",
      "amqp://quarn:secret@localhost/a/b",
      "",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto url = ParseAmqpUrl(text);
    ASSERT_FALSE(url);
    EXPECT_TRUE(url.error().Is(ErrorInvalidAmqpUrl));
    EXPECT_EQ(url.error().Text(), "invalid AMQP URL");
  }
  EXPECT_FALSE(ParseAmqpUrl(std::string_view("amqp://quarn:secret@localhost\0x/", 33)));
}

}  // namespace
}  // namespace vellord::mq
