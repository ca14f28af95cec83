// The event-log pass of mode "history" over 2000 live lock tickets without events, against
// the platform peer on loopback (answering at once) behind a real pool of four, on SQLite
// and on MariaDB, with one and with four workers; and a walk of 2500 schedules that all
// have tickets. Beside the pass times it measures what a pass is made of, in the same run:
// the mean round trip of a pooled GET (of the two a ticket costs) and the mean read of a
// page of 1000 rows. It prints, per engine:
//   pass(4 workers) / pass(1 worker)                                target <= 0.4
//   per ticket, 1 worker / (2 x GET round trip + per-row page cost)  target <= 1.5
//   walk per schedule                                  guidance <= 2 ms on MariaDB
// Each figure is the median of seven runs; the round trip is the mean of 2000 GETs, a
// sustained run of them as in a pass.
//
//   scripts/test-servers run build/bench/ticketd_pass_bench

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/db/mysql_connector.h"
#include "base/log.h"
#include "quarn-ticketd/handlers/log/log_handler.h"
#include "quarn-ticketd/handlers/peer_clients_for_test.h"
#include "quarn-ticketd/handlers/schedule/schedule.h"
#include "quarn-ticketd/models/database_handle.h"
#include "quarn-ticketd/models/migrate.h"
#include "quarn-ticketd/models/store.h"
#include "tests/support/mysql_database.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
namespace models = quarn_ticketd::models;
namespace handlers = quarn_ticketd::handlers;
namespace quarn = quarn_ticketd::quarn;
namespace ticket = quarn_ticketd::ticket;

constexpr int kTickets = 2000;    // live tickets of a pass
constexpr int kSchedules = 2500;  // schedules of the walk, each with its ticket
constexpr int kPoolMax = handlers::testing::PeerClients::kPoolMax;
constexpr int kRuns = 7;          // runs of each figure; the median is printed
constexpr int kRoundTrips = 2000;  // GETs of the round-trip figure
constexpr int kPageReads = 20;    // page reads of the page figure

[[noreturn]] void die(const std::string& why) {
  fmt::print(stderr, "ticketd_pass_bench: {}\n", why);
  std::exit(1);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Milliseconds of one call of `f`.
double timedMs(const std::function<void()>& f) {
  const auto start = SteadyClock::now();
  f();
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// What a call cost the whole process (handler, pools and peers alike): CPU time and
// voluntary context switches. Unlike the wall time, these hardly move with the machine's load.
struct ProcessCost {
  double cpuMs = 0;
  double switches = 0;
};

ProcessCost costOf(const std::function<void()>& f) {
  const auto now = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ProcessCost{ms(u.ru_utime) + ms(u.ru_stime), static_cast<double>(u.ru_nvcsw)};
  };
  const ProcessCost before = now();
  f();
  const ProcessCost after = now();
  return {after.cpuMs - before.cpuMs, after.switches - before.switches};
}

// Milliseconds of one call of `f`, the median of kRuns.
double medianMs(const std::function<void()>& f) {
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) ms.push_back(timedMs(f));
  return median(ms);
}

std::string transaction(int i) { return fmt::format("T{}", i); }

// The peers and the clients over them, shared by both engines. The case API peer is there
// for the handlers' client; a pass without events sends it nothing.
struct Services {
  handlers::testing::PeerClients clients;

  void start() {
    if (auto started = clients.Start(base::TimePoint{}); !started) die(started.error().Text());
    for (int i = 0; i < kSchedules; ++i) {
      clients.platformPeer().AddSchedule(
          {{"transId", transaction(i)}, {"lockId", "L"}, {"userId", "U"}});
    }
  }
  quarn::QuarnService& platform() { return clients.platform(); }
  ticket::FakeMulesoftService& cases() { return clients.cases(); }

  // Mean milliseconds of a pooled GET, alternating the two a ticket of the pass costs.
  double meanRoundTripMs() {
    const std::string schedule =
        "/quarnservice/schedule?transactionId=T7&lockId=L&userId=U";
    const std::string events =
        "/quarnservice/elstaticlock?offset=0&limit=1000&start=50&end=2000000000&accessPointId=L"
        "&usrId=U&eventId=3,2,4";
    return timedMs([&] {
             for (int i = 0; i < kRoundTrips; ++i) {
               const plexo::Reply reply =
                   clients.platformPool().Get(i % 2 == 0 ? schedule : events);
               if (reply->Code() != 200) die(fmt::format("the platform answered {}", reply->Code()));
             }
           }) /
           kRoundTrips;
  }

  // Mean milliseconds of the two platform calls a ticket of the pass makes, through the
  // client: the round trips above plus reading the replies.
  double meanTicketCallsMs() {
    return timedMs([&] {
             for (int i = 0; i < kRoundTrips / 2; ++i) {
               auto schedule = platform().FindTransactionById("T7", "L", "U");
               auto events = platform().FindEventLogs("L", "U", 50, 2000000000, {3, 2, 4});
               if (!schedule || !*schedule || !events) die("the platform calls failed");
             }
           }) /
           (kRoundTrips / 2);
  }
};

// One engine's migrated store, filled with the lock, the keyholder and `tickets` tickets.
struct EngineRun {
  std::string name;
  std::optional<test_support::MySqlDatabase> mysql;
  std::optional<models::Store> store;
  int tickets = 0;

  void open(bool onMySql) {
    name = onMySql ? "MariaDB" : "SQLite";
    base::Result<base::db::Database> db = base::Fail(base::Error("unset"));
    const models::HandleOptions options{.connections = kPoolMax + 2};
    if (onMySql) {
      auto database = test_support::MySqlDatabase::Create();
      if (!database) die(database.error().Text());
      mysql.emplace(std::move(*database));
      db = models::createDatabaseHandle(
          mysql->Dsn() + "?&charset=utf8&parseTime=True&loc=Local", models::kEngineMySql, options);
    } else {
      db = models::createDatabaseHandle("", "sqlite", options);
    }
    if (!db) die(db.error().Text());
    store.emplace(std::move(*db));
    if (auto migrated = models::migrateTables(store->db()); !migrated) {
      die(migrated.error().Text());
    }
    const base::TimePoint now = nowPoint();
    models::ActiveLock lock{.LockId = "L", .Description = "12 Main", .State = "LOCKED"};
    models::TicketKeyholder keyholder{.ID = "U", .FirstName = "Ann", .GroupId = 7,
                                      .Organization = "Crew", .Tags = "a,b"};
    if (!store->InsertActiveLock(lock, now) || !store->UpsertKeyholder(keyholder, now)) {
      die("cannot store the lock and the keyholder");
    }
  }

  static base::TimePoint nowPoint() {
    return std::chrono::time_point_cast<base::TimePoint::duration>(
        std::chrono::system_clock::now());
  }

  // Live tickets of lock L and keyholder U up to `count`, ending in a day.
  void fill(int count) {
    const base::TimePoint now = nowPoint();
    const int64_t end = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count() +
                        86400;
    for (; tickets < count; ++tickets) {
      models::LockTicket t;
      t.TransactionId = transaction(tickets);
      t.UserId = "U";
      t.LockId = "L";
      t.End = end;
      t.LastSyncTime = 50;
      t.LockState = std::string(models::kLockUnknown);
      t.TicketId = fmt::format("case-{}", tickets);
      if (!store->SaveLockTicket(t, now)) die("cannot store a lock ticket");
    }
  }

  // Mean milliseconds of a read of the first page.
  double meanPageReadMs() {
    return timedMs([&] {
             for (int i = 0; i < kPageReads; ++i) {
               auto page = store->LiveLockTicketPage(models::PageJoin::kLock, 0);
               if (!page || page->size() != static_cast<size_t>(models::kPageSize)) {
                 die("short page");
               }
             }
           }) /
           kPageReads;
  }
};

void runEngine(bool onMySql, Services& services) {
  EngineRun run;
  run.open(onMySql);
  run.fill(kTickets);

  const auto pass = [&](int workers) {
    return [&run, &services, workers] {
      handlers::EventLogHandler(*run.store, services.cases(), services.platform(), workers)
          .CheckLogs();
    };
  };
  // The figures are taken by turns, so that a change of the machine's load meets them all.
  std::vector<double> passes1, passes4, roundTrips, callTimes, pages;
  std::vector<double> cpu1, cpu4, switches1, switches4;
  for (int i = 0; i < kRuns; ++i) {
    const auto record = [&](int workers, std::vector<double>& wall, std::vector<double>& cpu,
                            std::vector<double>& switches) {
      ProcessCost cost;
      wall.push_back(timedMs([&] { cost = costOf(pass(workers)); }));
      cpu.push_back(cost.cpuMs / kTickets);
      switches.push_back(cost.switches / kTickets);
    };
    record(1, passes1, cpu1, switches1);
    record(4, passes4, cpu4, switches4);
    roundTrips.push_back(services.meanRoundTripMs());
    callTimes.push_back(services.meanTicketCallsMs());
    pages.push_back(run.meanPageReadMs());
  }
  const double pass1 = median(passes1);
  const double pass4 = median(passes4);
  const double roundTrip = median(roundTrips);
  const double calls = median(callTimes);
  const double page = median(pages);
  const double rowCost = page / models::kPageSize;
  const double perTicket = pass1 / kTickets;

  run.fill(kSchedules);
  quarn::Schedule schedule;
  schedule.LockId = "L";
  schedule.UserId = "U";
  schedule.ScheduleConfirmation = "APPROVED";
  const quarn::GroupMap groups{{7, quarn::KeyholderGroup{.GroupId = 7, .Name = "Crew"}}};
  handlers::ScheduleHandler walker(*run.store, services.cases(), services.platform(), "b",
                                   "Orvik", "unknown.invalid");
  const double walk = medianMs([&] {
    for (int i = 0; i < kSchedules; ++i) {
      schedule.TransactionId = transaction(i);
      walker.handleSchedule(schedule, groups);
    }
  });

  fmt::print("{}\n", run.name);
  fmt::print("  pass of {} tickets, 1 worker      {:9.1f} ms  ({:.3f} ms a ticket)\n", kTickets,
             pass1, perTicket);
  fmt::print("  pass of {} tickets, 4 workers     {:9.1f} ms\n", kTickets, pass4);
  fmt::print("  process CPU a ticket, 1 / 4 workers {:7.3f} / {:.3f} ms\n", median(cpu1),
             median(cpu4));
  fmt::print("  context switches a ticket, 1 / 4    {:7.1f} / {:.1f}\n", median(switches1),
             median(switches4));
  fmt::print("  pooled GET round trip, mean       {:9.3f} ms\n", roundTrip);
  fmt::print("  a ticket's two platform calls, mean {:9.3f} ms\n", calls);
  fmt::print("  page of {} rows, mean read      {:9.3f} ms  ({:.4f} ms a row)\n",
             models::kPageSize, page, rowCost);
  fmt::print("  walk of {} schedules with tickets {:9.1f} ms  ({:.3f} ms a schedule)\n",
             kSchedules, walk, walk / kSchedules);
  fmt::print("  ratio pass(4) / pass(1)                      {:6.3f}  (target <= 0.4)\n",
             pass4 / pass1);
  fmt::print("  ratio ticket(1) / (2 x GET + row)            {:6.3f}  (target <= 1.5)\n",
             perTicket / (2 * roundTrip + rowCost));
  fmt::print("  walk per schedule                            {:6.3f} ms (guidance <= 2 ms on MariaDB)\n",
             walk / kSchedules);
}

}  // namespace

int main() {
  base::log::SetLevel(base::log::Level::kInfo);
  if (auto ready = base::db::InitMySqlLibrary(); !ready) die(ready.error().Text());
  // SQLite's test.db goes in the working directory: a fresh one.
  const test_support::WorkingFolder working("quarn-ticketd-bench");
  if (working.Path().empty()) die("cannot make a temporary folder");

  Services services;
  services.start();
  fmt::print("ticketd_pass_bench: pools Max {}, peers on loopback, median of {} runs\n", kPoolMax,
             kRuns);
  runEngine(false, services);
  runEngine(true, services);
  return 0;
}
