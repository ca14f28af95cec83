// ticketd-test-peers: the platform peer and the case API peer in a process of their own, for
// the tests that run the whole daemon. Prints one line per peer,
//   platform http://127.0.0.1:<port>
//   case http://127.0.0.1:<port>
// then serves until SIGTERM or SIGINT, and ends with status 0.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/flags.h"
#include "tests/support/stop_signals.h"
#include "tests/support/ticketd/case_api_peer.h"
#include "tests/support/ticketd/quarn_platform_peer.h"

int main(int argc, char** argv) {
  std::string data, username, password, cookie;
  std::string caseUsername, casePassword, clientId, clientSecret;
  base::FlagSet flags("ticketd-test-peers");
  flags.AddText("data", &data, "", "JSON data set of the platform peer");
  flags.AddText("username", &username, "quarn_and", "platform account");
  flags.AddText("password", &password, "pw", "platform password").Secret();
  flags.AddText("cookie", &cookie, "QSESSION=s1; Path=/; HttpOnly", "Set-Cookie of the login");
  flags.AddText("case-username", &caseUsername, "", "case API account; empty: not checked");
  flags.AddText("case-password", &casePassword, "", "case API password").Secret();
  flags.AddText("client-id", &clientId, "", "case API client id");
  flags.AddText("client-secret", &clientSecret, "", "case API client secret").Secret();
  flags.ParseOrExit(argc, argv);

  const test_support::StopSignals stop;  // before any peer thread starts

  test_support::QuarnPlatformPeer platform;
  platform.SetAccount(username, password);
  platform.SetLoginCookie(cookie);
  if (!data.empty()) {
    std::ifstream in(data);
    std::stringstream text;
    text << in.rdbuf();
    const auto dataSet = nlohmann::ordered_json::parse(text.str(), nullptr, false);
    if (!in || dataSet.is_discarded()) {
      std::cerr << "ticketd-test-peers: cannot read data set " << data << "\n";
      return 2;
    }
    if (auto loaded = platform.Load(dataSet); !loaded) {
      std::cerr << "ticketd-test-peers: " << loaded.error().Text() << "\n";
      return 2;
    }
  }
  test_support::CaseApiPeer cases;
  if (!caseUsername.empty()) cases.RequireLogin(caseUsername, casePassword, clientId, clientSecret);

  if (auto s = platform.Start(); !s) {
    std::cerr << "ticketd-test-peers: platform peer: " << s.error().Text() << "\n";
    return 2;
  }
  if (auto s = cases.Start(); !s) {
    std::cerr << "ticketd-test-peers: case API peer: " << s.error().Text() << "\n";
    return 2;
  }
  std::printf("platform %s\ncase %s\n", platform.URL().c_str(), cases.URL().c_str());
  std::fflush(stdout);

  stop.Wait();
  return 0;
}
