/*
 * Unit tests for the shared link-job helpers with no platform involved: parse cases check accepted
 * ids, error texts and log lines; a fake page source checks the offsets walkPages asks for, the
 * order of links and early stops; and goValueText is compared with Go-style strings.
 */
#include "tessard/worker/lrt_common.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace tessard::worker {
namespace {

using nlohmann::json;

TEST(OtaLinkArguments, AreAKindANumberAndAUserOrTheFirstWrongOnesError) {
  struct Case {
    const char* name;
    json args;
    const char* error;  // null: accepted
    int64_t id = 0;
    // When null the log line is not checked; the out-of-range, missing-argument and null cases
    // leave it unset and check only the error text.
    const char* line = nullptr;
  } cases[] = {
      {"ok", json::array({"delete", 12, "u1"}), nullptr, 12},
      {"the id as digits", json::array({"delete", "12", "u1"}),
       "argument scheduleId expected type int", 0, "Schedule id argument incorrect"},
      {"a number for the kind", json::array({7, 12, "u1"}), "argument type expected type string", 0,
       "Job type argument incorrect"},
      {"a number for the user", json::array({"delete", 12, 5}),
       "argument userId expected type string", 0, "User id argument incorrect"},
      {"a fraction", json::array({"delete", 12.9, "u1"}), nullptr, 12},
      {"a negative fraction", json::array({"suspend", -3.7, "u1"}), nullptr, -3},
      {"far too large", json::array({"delete", 1e30, "u1"}),
       "argument scheduleId expected type int"},
      {"just too large", json::array({"delete", 9223372036854775808.0, "u1"}),
       "argument scheduleId expected type int"},
      {"beyond int64", json::parse(R"(["delete", 18446744073709551615, "u1"])"),
       "argument scheduleId expected type int"},
      {"no arguments", json::array(), "argument type expected type string"},
      {"a kind only", json::array({"delete"}), "argument scheduleId expected type int"},
      {"no user", json::array({"delete", 12}), "argument userId expected type string"},
      {"null", json(nullptr), "argument type expected type string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own LogCapture, so the counted log lines belong to that case alone.
    test_support::LogCapture log;
    auto got = parse(c.args);
    if (c.error == nullptr) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->id, c.id);
      // The debug line must appear exactly once with the truncated id, e.g. 12.9 logs "on schedule
      // 12".
      EXPECT_EQ(
          log.WithMessage(fmt::format("scheduleArguments type {} on schedule {} requested by u1",
                                      got->kind, c.id))
              .size(),
          1u);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
      if (c.line != nullptr) {
        EXPECT_EQ(log.WithMessage(c.line).size(), 1u);
      }
    }
  }
}

// Pages of `total` links, noting each offset asked for; a failure at `failAt`.
struct FakeLinks {
  // failAt defaults to -1, which no offset equals since the walk starts at 0 and only grows.
  explicit FakeLinks(int64_t links, int64_t failing = -1) : total(links), failAt(failing) {}

  int64_t total;
  int64_t failAt;
  std::vector<int64_t> offsets;

  base::Result<LinkPage> operator()(int64_t offset, int64_t limit) {
    offsets.push_back(offset);
    EXPECT_EQ(limit, 100);
    if (offset == failAt) return base::Fail(base::Error("page failed"));
    LinkPage page;
    // Each link's id is its position, so seen[i] == i checks the order across pages; the last page
    // holds total - offset links, e.g. 50 at offset 200 of 250.
    for (int64_t i = offset; i < std::min(total, offset + limit); ++i) page.push_back({.Id = i});
    return page;
  }
};

TEST(OtaLinkPaging, PagesOfAHundredUntilAShortOne) {
  struct Case {
    int64_t total;
    std::vector<int64_t> offsets;
  } cases[] = {{250, {0, 100, 200}}, {100, {0, 100}}, {0, {0}}, {99, {0}}, {200, {0, 100, 200}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    FakeLinks links(c.total);
    std::vector<int64_t> seen;
    // std::ref hands the fake over by reference, so the offsets it records are still visible after
    // the walk.
    auto walked = walkPages(std::ref(links), [&](const LinkPage& page) {
      for (int64_t id : linkIds(page)) seen.push_back(id);
      return base::Ok();
    });
    ASSERT_TRUE(walked);
    EXPECT_EQ(links.offsets, c.offsets);
    ASSERT_EQ(static_cast<int64_t>(seen.size()), c.total);
    for (int64_t i = 0; i < c.total; ++i) EXPECT_EQ(seen[i], i);
  }
}

TEST(OtaLinkPaging, AFailedFetchOrHandlerEndsTheWalkWithItsError) {
  // With a failure at offset 100, the first page is handled once, then the fetch error ends the
  // walk carrying its text "page failed".
  FakeLinks links(250, 100);
  int handled = 0;
  auto walked = walkPages(std::ref(links), [&](const LinkPage&) {
    ++handled;
    return base::Ok();
  });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().Text(), "page failed");
  EXPECT_EQ(handled, 1);

  FakeLinks more(250);
  // A handler that fails on the first page leaves offset 0 as the only fetch.
  walked = walkPages(std::ref(more), [&](const LinkPage&) -> base::Status {
    return base::Fail(base::Error("no device"));
  });
  ASSERT_FALSE(walked);
  EXPECT_EQ(more.offsets, std::vector<int64_t>{0});
}

// Numbers print as float64 would: -3 as "-3", 1e6 as "1e+06", 1e-5 as "1e-05", 1e21 as "1e+21",
// 123456 in fixed form.
TEST(OtaLinkArguments, PrintAsGoPrintsThem) {
  struct Case {
    json value;
    const char* text;
  } cases[] = {
      {json::array({"delete", 4, "u1"}), "[delete 4 u1]"},
      {json::array({12.9, -3, 0.5, 1e6, 123456, 1e-5, 1e21}),
       "[12.9 -3 0.5 1e+06 123456 1e-05 1e+21]"},
      {json::array({nullptr, true, json::array({1, "a"})}), "[<nil> true [1 a]]"},
      {json::parse(R"([{"b":1,"a":"x"}])"), "[map[a:x b:1]]"},
      {json::array(), "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(goValueText(c.value), c.text);
  }
}

}  // namespace
}  // namespace tessard::worker
