// kxcli as a host: late-bound calls and their result lines, the error
// information of refused calls, script directives and word splitting, exit
// statuses, and the commands for people — all through the real module
// against kexsim.
#include <functional>

#include "kxcli_test_support.h"

namespace {

using namespace kxcli_testing;

// Every refused call's line has this prefix, followed by its error and source members; tests
// append kNoSession or a specific error text to it.
const std::string kRefused = "\"hresult\":-2147467259,";
// The tail of a call made with no open session, as ListenQuotes is in the first test before any
// connect.
const std::string kNoSession = "\"error\":\"Connection not established.. try to connect first!\",\"source\":\"IKxServer\"}";

TEST(KxcliScript, EachCallPrintsItsResultOrItsErrorInformation) {
  Simulator sim;
  Home home;
  // There are twelve script lines but eight expected lines. The comment and the blank line print
  // nothing, and nothing after quit runs, so the last IsConnected has no line. Method names match
  // regardless of case and print in their proper spelling. A bare null is refused as a null
  // pointer, while a quoted 'null' passes as text.
  const Result r = run(home, sim.script(),
                       "# a comment, then a blank line\n"
                       "\n"
                       "IsConnected\n"
                       "GetKxClientVersion\n"
                       "getkxclientversionstring\n"
                       "ConfigureClient null\n"
                       "ConfigureClient 'null'\n"
                       "ListenQuotes SBER\n"
                       "connect $KXCLI_HOST notaport demo demo\n"
                       "NoSuchMethod 1\n"
                       "quit\n"
                       "IsConnected\n");
  // The status is still 0 even though four calls in this script are refused.
  EXPECT_EQ(r.status, 0);
  // The connect with "notaport" is refused by kxcli itself (source "kxcli") before any call is
  // made. The error names the argument's position, its name and the type it could not be read as.
  const std::vector<std::string> expected = {
      R"({"call":"IsConnected","hresult":0,"result":false})",
      R"({"call":"GetKxClientVersion","hresult":0,"result":[3,0,137,4293]})",
      R"({"call":"GetKxClientVersionString","hresult":0,"result":"3,0,137,4293"})",
      R"({"call":"ConfigureClient",)" + kRefused +
          R"("error":"paramsSet is null ptr, use emply string like no params","source":"IKxServer"})",
      R"({"call":"ConfigureClient","hresult":0})",
      R"({"call":"ListenQuotes",)" + kRefused + kNoSession,
      R"({"call":"connect","hresult":-2147352571,"error":"argument 2 (port): cannot read \"notaport\" as USHORT","source":"kxcli"})",
      R"({"call":"NoSuchMethod","hresult":-2147352570,"error":"Unknown name.","source":null})",
  };
  EXPECT_EQ(r.lines, expected);
}

TEST(KxcliScript, AWaitThatRunsOutPrintsItsLineAndEndsWithStatus3) {
  Simulator sim;
  Home home;
  // No connect comes first, so waiting for one Connected event runs out after the 0.2 limit. The
  // IsConnected after the wait never runs, because only the wait's timeout line appears.
  const Result r = run(home, sim.script(), "wait Connected 1 0.2\nIsConnected\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.lines, std::vector<std::string>{R"({"wait":"Connected","timeout":true})"});
}

// Events count from the start; an event fired inside a call comes before the
// call's own line.
TEST(KxcliScript, WaitCountsEveryEventOfItsNameSinceTheStart) {
  Simulator sim;
  Home home;
  // Neither wait prints a line of its own, since both are already satisfied when reached. Wait
  // Disconnected 2 returns at once because two Disconnected events have fired since the start. A
  // second disconnect on a closed session still fires the event and succeeds.
  const Result r = run(home, sim.script(),
                       std::string(kConnect) + "wait Connected\ndisconnect\ndisconnect\nwait Disconnected 2\n");
  EXPECT_EQ(r.status, 0);
  // Each Disconnected event line comes before the disconnect call line that fired it.
  const std::vector<std::string> expected = {
      R"({"call":"connect","hresult":0})",
      R"({"event":"Connected"})",
      R"({"event":"Disconnected","reason":"Disconnected by user"})",
      R"({"call":"disconnect","hresult":0})",
      R"({"event":"Disconnected","reason":"Disconnected by user"})",
      R"({"call":"disconnect","hresult":0})",
  };
  EXPECT_EQ(r.lines, expected);
}

// The refusal echoes the symbol as the component received it.
TEST(KxcliScript, WordsSplitLikeAShellAndTextsCrossAsUtf16) {
  Simulator sim;
  Home home;
  struct Case {
    const char* word;
    const char* echoed;
  } cases[] = {
      {"'S B'", "S B"},
      {R"("x\"$KXCLI_LOGIN\"y")", R"(x\"demo\"y)"},
      {"'$KXCLI_LOGIN'", "$KXCLI_LOGIN"},
      {R"(a\ b)", "a b"},
      {"null", ""},
      {"\"null\"", "null"},
      {"Сбер", "Сбер"},
      {"ab#c # a comment", "ab#c"},
  };
  std::string script = std::string(kConnect) + "wait Connected\n";
  // All cases run as CancelQuotes on the same connected session. Each is refused because no such
  // symbol exists, so the refusal carries the symbol back.
  for (const Case& c : cases) script += std::string("CancelQuotes ") + c.word + "\n";
  const Result r = run(home, sim.script(), script);
  EXPECT_EQ(r.status, 0);
  const auto refused = r.calls("CancelQuotes");
  // This is an ASSERT so that the indexed loop below cannot read past the end of refused.
  ASSERT_EQ(refused.size(), std::size(cases));
  for (size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(refused[i], R"({"call":"CancelQuotes",)" + kRefused + R"("error":"Symbol not found )" +
                              cases[i].echoed + R"(","source":"IKxServer"})")
        << cases[i].word;
  }
}

TEST(KxcliScript, ABrokenLineEndsTheScriptWithStatus2) {
  Simulator sim;
  Home home;
  // The unclosed quote on the second line cannot be split. The script stops there with status 2,
  // so the third line never runs and only the first IsConnected prints.
  const Result r = run(home, sim.script(), "IsConnected\nListenQuotes 'SBER\nIsConnected\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.lines.size(), 1u);
}

// The names of the commands' enumerations (Buy, Limit, Day, 5Min) pass for
// their numbers in scripts too; a wrong one is refused with the names.
TEST(KxcliScript, EnumerationsMayBeWrittenByTheirNames) {
  Simulator sim;
  Home home;
  const Result r = run(home, sim.script(),
                       kConnect + std::string("wait Connected\n"
                                              "PlaceOrder D-10001 SBER buy Limit Day 250.5 1 0 7\n"
                                              "wait OrderSucceeded\n"
                                              "PlaceOrder D-10001 SBER Bye Limit Day 250.5 1 0 8\n"
                                              "GetBars SBER 5Min 2024-05-17T10:00:00 3\n"));
  EXPECT_EQ(r.status, 0);
  const auto places = r.calls("PlaceOrder");
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0], R"({"call":"PlaceOrder","hresult":0})");
  // Bye matches no ACTION name, so kxcli refuses the argument and lists the valid names.
  EXPECT_NE(places[1].find(R"(argument 3 (action): cannot read \"Bye\" as LONG; ACTION is Buy, Sell, Short or Cover)"),
            std::string::npos)
      << places[1];
  EXPECT_EQ(member(r.events("OrderSucceeded").at(0), "cookie"), "7");
  EXPECT_EQ(r.calls("GetBars"), std::vector<std::string>{R"({"call":"GetBars","hresult":0})"});
  // Only the accepted order reached the server, which proves that a refused argument stops the
  // call before sending.
  EXPECT_EQ(sim.server().log().ofKind("order").size(), 1u);  // the refused one was not sent
}

// ---- commands for people ------------------------------------------------------------

TEST(KxcliCommands, OneShotCommandsConnectCallAndEndOnceTheirRowsAreIn) {
  Simulator sim;
  Home home;
  auto args = sim.connection();
  args.push_back("portfolios");
  // The portfolios command connects, waits for Connected, calls the list method and ends once the
  // rows are in. Each row arrives as an event ahead of the call's own line.
  const Result json = run(home, args);
  EXPECT_EQ(json.status, 0);
  const std::vector<std::string> expected = {
      R"({"call":"connect","hresult":0})",
      R"({"event":"Connected"})",
      R"({"event":"AddPortfolio","row":1,"nrows":2,"portfolioName":"D-10001","portfolioExch":"MB","portfolioStatus":0})",
      R"({"event":"AddPortfolio","row":2,"nrows":2,"portfolioName":"D-10001F","portfolioExch":"FO","portfolioStatus":0})",
      R"({"call":"GetPrortfolioList","hresult":0})",
  };
  EXPECT_EQ(json.lines, expected);

  // The options go in front of the connection arguments, and the run is otherwise identical.
  args.insert(args.begin(), {"--format", "text"});
  const Result text = run(home, args);
  EXPECT_EQ(text.status, 0);
  ASSERT_EQ(text.lines.size(), 5u);
  // In text format the name is padded to a fixed column, followed by name=value pairs separated by
  // two spaces.
  EXPECT_EQ(text.lines[0], "connect         hresult=0");
  EXPECT_EQ(text.lines[2],
            "AddPortfolio    row=1  nrows=2  portfolioName=D-10001  portfolioExch=MB  portfolioStatus=0");
  EXPECT_EQ(text.lines[3],
            "AddPortfolio    row=2  nrows=2  portfolioName=D-10001F  portfolioExch=FO  portfolioStatus=0");
}

TEST(KxcliCommands, ARefusedLogonEndsWithItsReasonAndStatus1) {
  Simulator sim;
  Home home;
  auto args = sim.connection("blocked", "blocked");
  args.push_back("symbols");
  // The blocked account is refused at logon. The Disconnected event carries the server's reason,
  // the status is 1, and GetSymbols is never called.
  const Result r = run(home, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.events("Disconnected"),
            std::vector<std::string>{R"({"event":"Disconnected","reason":"Account is blocked.."})"});
  EXPECT_TRUE(r.calls("GetSymbols").empty());
}

TEST(KxcliCommands, StreamingRunsUntilInterruptedOrForSeconds) {
  Simulator sim;
  Home home;
  auto args = sim.connection();
  args.insert(args.end(), {"quotes", "SBER"});
  {
    // Child runs kxcli as a separate process so that it can be interrupted mid-stream.
    Child child(home, args);
    ASSERT_TRUE(child.readUntil(R"({"event":"UpdateQuote","symbol":"SBER")"));
    child.signal(SIGINT);
    // 130 is 128 plus the number of SIGINT, the usual exit status of a program ended by that
    // signal.
    EXPECT_EQ(child.finish(), 130);
  }
  // --for 0 ends the stream at once with status 0, but ListenQuotes is still called exactly once.
  args.insert(args.begin(), {"--for", "0"});
  const Result r = run(home, args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.calls("ListenQuotes"), std::vector<std::string>{R"({"call":"ListenQuotes","hresult":0})"});
}

TEST(KxcliCommands, WithoutAHostTheBuiltInSimulatedServerAnswers) {
  Home home;
  // With no host given, the version command connects to the built-in simulated server, so the
  // Connected event is the second line.
  const Result r = run(home, {"version"});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 6u);
  EXPECT_EQ(r.lines[1], R"({"event":"Connected"})");
  EXPECT_EQ(r.lines[2], R"x({"call":"GetServerVersionString","hresult":0,"result":"Kexora kexsim-4.12.3"})x");
  EXPECT_EQ(r.lines[3], R"({"call":"GetServerVersion","hresult":0,"result":[4,12,3,0]})");
  EXPECT_EQ(r.lines[5], R"({"call":"GetKxClientVersion","hresult":0,"result":[3,0,137,4293]})");
}

// kexsim's own version text and two others: the numbers are those after the
// first "-" of the text the server sent at logon, 0 where it has none.
TEST(KxcliCommands, TheServerVersionComesFromTheLogonReplysText) {
  const struct {
    std::string text;
    const char* numbers;
  } cases[] = {
      {kexsim::builtInScenario().version, "[4,12,3,0]"},
      {"Kexora-2.5.11.7", "[2,5,11,7]"},
      {"Kexora 4.12", "[0,0,0,0]"},
  };
  for (const auto& c : cases) {
    kexsim::Scenario scenario = kexsim::builtInScenario();
    scenario.version = c.text;
    // Each case gets its own Simulator with the changed scenario and a fresh Home, so no logon
    // state carries over between cases.
    Simulator sim(scenario);
    Home home;
    std::vector<std::string> args = sim.connection();
    args.push_back("version");
    const Result r = run(home, args);
    EXPECT_EQ(r.status, 0) << c.text;
    // The string result is the server's text unchanged; only GetServerVersion parses it.
    EXPECT_EQ(r.calls("GetServerVersionString"),
              std::vector<std::string>{R"({"call":"GetServerVersionString","hresult":0,"result":")" + c.text + "\"}"});
    EXPECT_EQ(r.calls("GetServerVersion"),
              std::vector<std::string>{R"({"call":"GetServerVersion","hresult":0,"result":)" +
                                       std::string(c.numbers) + "}"});
  }
}

TEST(KxcliCommands, MistakesOnTheCommandLineEndWithStatus2) {
  Home home;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--host", "127.0.0.1", "symbols"}, {"nosuch"}, {"quotes"}, {"--format", "xml", "symbols"}, {}}) {
    EXPECT_EQ(run(home, args).status, 2) << (args.empty() ? "" : args.front());
  }
}

// ---- a new account ----------------------------------------------------------------------

// On a new account ~/.local/share does not exist: the component makes it,
// private to the user, and its profile folder under it.
TEST(KxcliNewAccount, TheDataHomeIsCreatedPrivateAndTheSessionConnects) {
  Simulator sim;
  Home home;
  // Home starts without .local, so the component must create the whole chain itself.
  ASSERT_FALSE(fs::exists(home.path() + "/.local"));
  const Result r = run(home, sim.script(), kConnect + std::string("wait Connected\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.events("Connected").size(), 1u);
  // Masking with perms::all keeps only the permission bits, so owner_all here means the group and
  // others get nothing.
  const auto mode = [](const std::string& path) { return fs::status(path).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(home.path() + "/.local"), fs::perms::owner_all);
  EXPECT_EQ(mode(home.path() + "/.local/share"), fs::perms::owner_all);
  EXPECT_TRUE(fs::is_directory(home.path() + "/.local/share/Pellum"));
  // Exactly one authentication attempt is logged, so the session connected on its first try.
  EXPECT_EQ(home.logCount("INFO : Trying to authenticate in 127.0.0.1:"), 1u);
}

// When the object cannot be created the first line says why, in the
// component's words, with the code.
TEST(KxcliNewAccount, AFailedCreationPrintsTheComponentsDescription) {
  Simulator sim;
  struct Case {
    const char* name;
    std::function<void(Home&)> prepare;
    const char* description;
  } cases[] = {
      {"data home under a file",
       [](Home& home) {
         // The temporary stream writes and closes at the end of this statement, leaving a regular
         // file for the data home to sit beneath, so creating the directory fails.
         std::ofstream(home.path() + "/file") << "not a folder";
         home.setDataHome(home.path() + "/file/data");
       },
       "Failed to create directory for profile"},
      {"no HOME, no XDG_DATA_HOME", [](Home& home) { home.unsetHome(); }, "Failed to get profile path"},
  };
  for (const Case& c : cases) {
    Home home;
    c.prepare(home);
    // The failure comes before any call, so the script's single IsConnected never prints a result
    // line.
    const Result r = run(home, sim.script(), "IsConnected\n", true);
    EXPECT_EQ(r.status, 1) << c.name;
    ASSERT_FALSE(r.lines.empty()) << c.name;
    EXPECT_EQ(r.lines.front(), std::string("kxcli: KxServer was not created: ") + c.description +
                                   " (HRESULT 0x80004005: Unspecified error)")
        << c.name;
  }
}

// A real server needs a password: from --password or $KXCLI_PASSWORD, never
// empty; without one kxcli says so before it connects.
TEST(KxcliOptions, AServerConnectionNeedsAPassword) {
  Simulator sim;
  Home home;
  // The TLS port is used, and the login is given, but no password is.
  const std::vector<std::string> server = {"--host", "127.0.0.1", "--port", std::to_string(sim.server().tlsPort()),
                                           "--login", "demo"};
  const struct {
    std::vector<std::string> password;
    const char* environment;  // KXCLI_PASSWORD, null: unset
    bool connects;
  } cases[] = {
      {{}, nullptr, false}, {{"--password", ""}, nullptr, false}, {{"--password", ""}, "", false},
      {{}, "demo", true},   {{"--password", "demo"}, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.password.size()) + " " + (c.environment ? c.environment : "(unset)"));
    // The variable is set or cleared in this process before each run, so every case starts from a
    // known environment.
    if (c.environment) {
      ::setenv("KXCLI_PASSWORD", c.environment, 1);
    } else {
      ::unsetenv("KXCLI_PASSWORD");
    }
    std::vector<std::string> arguments = server;
    arguments.insert(arguments.end(), c.password.begin(), c.password.end());
    arguments.push_back("version");
    const Result r = run(home, arguments, "", true);
    // A refused case must have the password complaint as its first line.
    const bool refused = !r.lines.empty() && r.lines.front().find("--host needs a password") != std::string::npos;
    EXPECT_EQ(refused, !c.connects) << (r.lines.empty() ? "" : r.lines.front());
    EXPECT_EQ(r.status == 0, c.connects);
  }
  ::unsetenv("KXCLI_PASSWORD");
  // Two logons reached the server, one per connecting case, so a refused case never connects.
  EXPECT_EQ(sim.server().log().ofKind("logon").size(), 2u);
}

}  // namespace
