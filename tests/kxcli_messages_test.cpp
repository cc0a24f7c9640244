// kxcli's words to people: the server from the environment, the password
// from a file, mistakes on the command line answered with what to write
// instead (before anything connects), answers without rows, and the exit
// statuses of failed outcomes and of Ctrl-C. Each case runs the real kxcli
// against kexsim.
#include "kxcli_test_support.h"

namespace {

using namespace kxcli_testing;

using Variables = std::vector<std::pair<std::string, std::string>>;

struct MessageCase {
  // "@server": --host, --port, --login and --password of the simulator;
  // "@host": the same without --password; "@dir/" the folder of the files below.
  std::vector<std::string> arguments;
  Variables environment;  // "@port": the simulator's port
  int status;
  const char* fragment;        // in some line of standard output or error
  const char* absent = nullptr;  // in none
  size_t logons = 0;           // sessions the simulator saw
};

const Variables kServer = {{"KXCLI_HOST", "127.0.0.1"}, {"KXCLI_PORT", "@port"}, {"KXCLI_LOGIN", "demo"}};
const Variables kServerAndPassword = {
    {"KXCLI_HOST", "127.0.0.1"}, {"KXCLI_PORT", "@port"}, {"KXCLI_LOGIN", "demo"}, {"KXCLI_PASSWORD", "demo"}};
const std::vector<std::pair<const char*, const char*>> kPasswordFiles = {
    {"demo", "demo\n"}, {"crlf", "demo\r\nsecond line\r\n"}, {"empty", ""}, {"blank", "\ndemo\n"}};

const MessageCase kCases[] = {
    // The server from the environment.
    {{"version"}, kServerAndPassword, 0, "kexsim-4.12.3", nullptr, 1},
    {{"version"}, {{"KXCLI_HOST", "127.0.0.1"}}, 2, "KXCLI_HOST is set but KXCLI_PORT is not: export KXCLI_PORT=PORT"},
    {{"version"}, {{"KXCLI_HOST", "127.0.0.1"}, {"KXCLI_PORT", "@port"}}, 2,
     "KXCLI_HOST is set but KXCLI_LOGIN is not: export KXCLI_LOGIN=LOGIN"},
    {{"version"}, {{"KXCLI_HOST", "127.0.0.1"}, {"KXCLI_PORT", "https"}, {"KXCLI_LOGIN", "demo"}}, 2,
     "bad KXCLI_PORT https: export KXCLI_PORT=PORT with a port number"},
    {{"version"}, kServer, 2, "KXCLI_HOST needs a password: give --password PASSWORD or --password-file FILE"},
    {{"--sim", "version"}, kServerAndPassword, 0, "kexsim-4.12.3"},
    {{"--login", "blocked", "--password", "blocked", "version"}, kServer, 1, "Account is blocked", nullptr, 1},
    // The password from a file, in every mode.
    {{"@host", "--password-file", "@dir/demo", "version"}, {}, 0, "kexsim-4.12.3", nullptr, 1},
    {{"@host", "--password-file=@dir/crlf", "version"}, {}, 0, "kexsim-4.12.3", nullptr, 1},
    {{"--password-file", "@dir/demo", "version"}, kServer, 0, "kexsim-4.12.3", nullptr, 1},
    {{"--sim", "--password-file", "@dir/demo", "version"}, {}, 0, "kexsim-4.12.3"},
    {{"@host", "--password-file", "@dir/empty", "version"}, {}, 2,
     "has an empty first line: give a readable file whose first line is the password"},
    {{"@host", "--password-file", "@dir/blank", "version"}, {}, 2, "has an empty first line"},
    {{"@host", "--password-file", "@dir/none", "version"}, {}, 2, "cannot read --password-file"},
    {{"--sim", "--password-file", "@dir/none", "version"}, {}, 2, "cannot read --password-file"},
    {{"@host", "--password-file", "@dir/none", "--script", "-"}, {}, 2, "cannot read --password-file"},
    {{"@server", "--password-file", "@dir/demo", "version"}, {}, 2,
     "--password and --password-file exclude each other"},
    // Words of a command, checked before connecting.
    {{"@server", "bars", "SBER", "5Min", "yesterday", "20"}, {}, 2,
     "bad SINCE \"yesterday\": write the time as YYYY-MM-DDTHH:MM:SS"},
    {{"@server", "trades", "SBER", "17.05.2024", "5"}, {}, 2, "bad FROM \"17.05.2024\": write the time as"},
    {{"@server", "place", "D-10001", "SBER", "Bye", "Limit", "Day", "250.5", "10", "0", "7"}, {}, 2,
     "ACTION is Buy, Sell, Short or Cover (or 1 to 4)"},
    {{"@server", "place", "D-10001", "SBER", "Buy", "Limmit", "Day", "250.5", "10", "0", "7"}, {}, 2,
     "TYPE is Market, Limit, Stop or StopLimit (or 1 to 4)"},
    {{"@server", "place", "D-10001", "SBER", "Buy", "Limit", "Week", "250.5", "10", "0", "7"}, {}, 2,
     "VALIDITY is Day or Gtc (or 1 or 2)"},
    {{"@server", "place", "D-10001", "SBER", "Buy", "Limit", "Day", "cheap", "10", "0", "7"}, {}, 2, "bad PRICE"},
    {{"@server", "bars", "SBER", "7Min", "2024-05-17T10:00:00", "5"}, {}, 2,
     "INTERVAL is Tick, 1Min, 5Min, 10Min, 15Min, 30Min, 60Min, 2Hour, 4Hour, Day, Week, Month, Quarter or Year"},
    {{"@server", "bars", "SBER", "5Min", "2024-05-17T10:00:00", "-x"}, {}, 2, "bad COUNT \"-x\": COUNT is"},
    {{"@server", "trades", "SBER", "2024-05-17T10:00:00", "many"}, {}, 2, "bad COUNT \"many\""},
    {{"@server", "bars", "SBER", "5Min", "-x"}, {}, 2, "usage: kxcli [connection] bars SYMBOL INTERVAL SINCE COUNT"},
    {{"@server", "cancel", "D-10001", "SBER"}, {}, 2, "usage: kxcli [connection] cancel PORTFOLIO SYMBOL ORDERID"},
    {{"@server", "qoutes", "SBER"}, {}, 2, "unknown command qoutes; did you mean quotes?"},
    {{"@server", "frobnicate"}, {}, 2, "unknown command frobnicate; kxcli --help lists the commands"},
    // Help needs no server.
    {{"help", "bars"}, kServer, 0, "usage: kxcli [connection] bars SYMBOL INTERVAL SINCE COUNT"},
    {{"help", "place"}, {}, 0, "ACTION: Buy, Sell, Short or Cover (or 1 to 4)"},
    {{"help"}, {}, 0, "commands:"},
    {{"help", "boook"}, {}, 2, "no command boook; did you mean book?"},
    // Answers without rows, symbols the server does not have, failed outcomes.
    {{"@server", "--format", "text", "orders", "D-10001F"}, {}, 0, "no orders", nullptr, 1},
    {{"@server", "orders", "D-10001F"}, {}, 0, R"({"call":"GetMyOrders","hresult":0})", "no orders", 1},
    {{"@server", "--format", "text", "portfolios"}, {}, 0, "AddPortfolio", "no portfolios", 1},
    {{"@server", "quotes", "sber"}, {}, 1,
     "no symbol sber on the server; did you mean SBER? (kxcli symbols lists them)", "AddSymbol", 1},
    {{"@server", "quotes", "NOSUCH"}, {}, 1, "no symbol NOSUCH on the server (kxcli symbols lists them)", nullptr, 1},
    {{"@server", "cancel", "D-10001", "SBER", "424242"}, {}, 4, "OrderCancelFailed", nullptr, 1},
    {{"@server", "move", "D-10001", "424242", "250"}, {}, 4, "OrderMoveFailed", nullptr, 1},
    // The simulator's first order: id 7000001, number 1000000001. Its id is
    // refused by cancel and move, with the number to give; the number passes.
    // Below the market (250.5), so that it rests and the move below finds it live.
    {{"@server", "place", "D-10001", "SBER", "Buy", "Limit", "Day", "240", "10", "0", "7"}, {}, 0,
     R"({"event":"OrderSucceeded","cookie":7,"orderid":"1000000001"})", nullptr, 1},
    {{"@server", "cancel", "D-10001", "SBER", "7000001"}, {}, 2,
     "7000001 is the id of an order of D-10001, not its number: cancel takes the order number, the \"no\" of the "
     "order in kxcli orders D-10001 (here 1000000001)",
     "OrderCancel", 1},
    {{"@server", "move", "D-10001", "7000001", "250"}, {}, 2, "move takes the order number", "OrderMove", 1},
    {{"@server", "move", "D-10001", "1000000001", "245"}, {}, 0, "OrderMoveSucceeded", "SetMyOrder", 1},
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(KxcliMessages, EachMistakeSaysWhatToDoAndEachCaseEndsWithItsStatus) {
  Simulator sim;
  Home files;
  for (const auto& [name, text] : kPasswordFiles) std::ofstream(files.path() + "/" + name) << text;
  const std::string port = std::to_string(sim.server().tlsPort());
  std::vector<std::string> host = sim.connection();
  host.resize(host.size() - 2);  // without --password
  for (const MessageCase& c : kCases) {
    std::string shown;
    std::vector<std::string> arguments;
    for (const std::string& a : c.arguments) {
      shown += a + " ";
      if (a == "@server" || a == "@host") {
        const auto& expansion = a == "@server" ? sim.connection() : host;
        arguments.insert(arguments.end(), expansion.begin(), expansion.end());
      } else {
        arguments.push_back(replaced(a, "@dir/", files.path() + "/"));
      }
    }
    Home home;
    home.setVariable("KXCLI_PASSWORD", "");
    for (const auto& [name, value] : c.environment) {
      home.setVariable(name, value == "@port" ? port : value);
      shown += name + " ";
    }
    SCOPED_TRACE(shown);
    const size_t logonsBefore = sim.server().log().ofKind("logon").size();
    const Result r = run(home, arguments, "", true);
    std::string output;
    for (const std::string& line : r.lines) output += line + "\n";
    EXPECT_EQ(r.status, c.status) << output;
    EXPECT_NE(output.find(c.fragment), std::string::npos) << output;
    if (c.absent) {
      EXPECT_EQ(output.find(c.absent), std::string::npos) << output;
    }
    EXPECT_EQ(sim.server().log().ofKind("logon").size() - logonsBefore, c.logons) << output;
  }
}

// Ctrl-C ends every mode with status 130: a command that streams, a script
// that waits for its next line or sleeps (the board's Ctrl-C is in
// kxcli_watch_test).
TEST(KxcliMessages, CtrlCEndsCommandsAndScriptsWithStatus130) {
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string script;  // written, with standard input left open
    const char* before;  // the line after which Ctrl-C comes
  } cases[] = {
      {"a streaming command", {"quotes", "SBER"}, "", R"({"event":"UpdateQuote","symbol":"SBER")"},
      {"a script waiting for input", {"--script", "-"}, std::string(kConnect) + "wait Connected\nIsConnected\n",
       R"({"call":"IsConnected")"},
      {"a script sleeping", {"--script", "-"}, std::string(kConnect) + "wait Connected\nIsConnected\nsleep 600000\n",
       R"({"call":"IsConnected")"},
  };
  Simulator sim;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Home home;
    std::vector<std::string> arguments = sim.connection();
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Child child(home, arguments);
    child.write(c.script);
    ASSERT_TRUE(child.readUntil(c.before));
    child.signal(SIGINT);
    while (child.readLine()) {
    }  // to its end with standard input still open: only Ctrl-C ends the script
    EXPECT_EQ(child.finish(), 130);
  }
}

}  // namespace
