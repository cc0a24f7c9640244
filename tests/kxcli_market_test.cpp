// Market data end to end: kxcli's script mode drives the real module against
// kexsim, whose scripted feed records give exact events. Connected after the
// guide, the securities list, quotes of both layouts, order books, ticks,
// refusals, subscriptions cancelled on the wire, and feeds that fail.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "kxcli_test_support.h"
#include "kexsim_record_writer.h"
#include "quarnel3/date.h"

namespace {

using namespace kxcli_testing;
using kexsim::FaultType;

// The connect line from the shared support code followed by a wait for Connected, so every later
// command in a script that starts with it runs only once the session and its securities list are
// ready.
const std::string kConnected = std::string(kConnect) + "wait Connected\n";
// The middle of every refused call's JSON line, between the call name and the error text;
// refusal() splices it in and tests compare whole lines against the result.
const std::string kRefused = "\"hresult\":-2147467259,";
// The exact text kxcli gives for any call made while no session exists; it is compared literally,
// so its punctuation must stay as it is.
const std::string kNoSession = "Connection not established.. try to connect first!";

// Builds the single JSON line kxcli prints for a refused call, with the fields in the order call,
// hresult, error, source; message is pasted in raw, so it must not hold quotes or backslashes or
// the line stops matching.
std::string refusal(const std::string& method, const std::string& message) {
  return R"({"call":")" + method + "\"," + kRefused + R"("error":")" + message + R"(","source":"IKxServer"})";
}

// ---- the session and the securities list ----------------------------------------------

TEST(KxcliMarket, ConnectedComesOnlyOnceTheGuideHasArrived) {
  {
    // The first scope is the normal case; its simulator and child are destroyed at the closing
    // brace, so the failing half below starts from a fresh server.
    Simulator sim;
    Home home;
    Child child(home, sim.script());
    // GetSymbols is written in the same batch as the connect, but the wait inside kConnected holds
    // it back until Connected has fired.
    child.write(kConnected + "GetSymbols\n");
    ASSERT_TRUE(child.readUntil(R"({"event":"Connected"})"));
    // Exactly one guide request shows that Connected followed the guide fetch and that the guide
    // was not fetched twice.
    EXPECT_EQ(sim.server().log().ofKind("guide").size(), 1u);
    EXPECT_EQ(child.finish(), 0);
    // The Result is assembled by hand from the child's lines with status 0, because finish() was
    // already checked; only its event filter is used.
    Result r{0, child.lines()};
    // One AddSymbol row per security in the scenario, so the table was complete when Connected
    // came.
    EXPECT_EQ(r.events("AddSymbol").size(), sim.server().scenario().securities.size());
  }
  Simulator sim;
  Home home;
  // The guide request fails with status 500, so the logon can never reach Connected.
  sim.server().faults().set("guide", {FaultType::kStatus, 500, 0, 0});
  // The script waits for Disconnected instead of Connected; the GetSymbols after it then finds no
  // session.
  const Result r = run(home, sim.script(), std::string(kConnect) + "wait Disconnected\nGetSymbols\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.events("Connected").empty());
  ASSERT_EQ(r.events("Disconnected").size(), 1u);
  EXPECT_EQ(r.lines.back(), refusal("GetSymbols", kNoSession));
}

// A second connect loads its own securities list: until its Connected a
// symbol call says the session is not ready rather than that the symbol is
// unknown, while IsConnected and the calls that need no securities follow the
// logon. A huge symbol is not echoed whole.
TEST(KxcliMarket, SymbolCallsWhileTheSecuritiesListLoadsAndHugeSymbols) {
  Simulator sim;
  Home home;
  Child child(home, sim.script());
  child.write(kConnected);
  ASSERT_TRUE(child.readUntil(R"({"event":"Connected"})"));
  // Only the next guide fetch is delayed, so the second connect logs on while its securities list
  // is still pending.
  sim.server().faults().set("guide", {FaultType::kDelay, 0, 1500, 1});
  // A 100000-byte symbol checks that the refusal echoes only its first 64 bytes, then "..." and
  // the byte count.
  const std::string huge(100000, 'A');
  // The second call comes once the new logon is through, while the list is still delayed.
  child.write(std::string(kConnect) + "ListenQuotes SBER\nsleep 500\nIsConnected\nListenQuotes SBER\n" +
              "GetPrortfolioList\nGetMyOrders 1 D-10001\nMoveOrder D-10001 1000000001 250\n" +
              "wait Connected 2\nListenQuotes SBER\nListenQuotes " + huge + "\nquit\n");
  EXPECT_EQ(child.finish(), 0);
  const Result r{0, child.lines()};
  // The four ListenQuotes in script order: before the new logon, after the 500 ms sleep with the
  // list still delayed, after the second Connected, and the huge symbol.
  EXPECT_EQ(r.calls("ListenQuotes"),
            (std::vector<std::string>{
                refusal("ListenQuotes", "Session not ready: the securities list is still loading, wait for Connected"),
                refusal("ListenQuotes", "Session not ready: the securities list is still loading, wait for Connected"),
                R"({"call":"ListenQuotes","hresult":0})",
                refusal("ListenQuotes", "Symbol not found " + huge.substr(0, 64) + "... (100000 bytes)")}));
  // Logged on: the calls that need no securities work already.
  EXPECT_EQ(r.calls("IsConnected"), std::vector<std::string>{R"({"call":"IsConnected","hresult":0,"result":true})"});
  // Each of these calls, made inside the loading window, answers with plain success exactly once.
  for (const char* call : {"GetPrortfolioList", "GetMyOrders", "MoveOrder"}) {
    EXPECT_EQ(r.calls(call), std::vector<std::string>{std::string(R"({"call":")") + call + R"(","hresult":0})"});
  }
}

// Makes a Security row with fixed decimals, lot size, point value, price step and a zero strike;
// only exchange, type, symbol, names and expiry vary, and the long name is the short name plus "
// (long)".
kexsim::Security security(const char* exchange, const char* type, const char* symbol, const char* shortName,
                          const char* expiry) {
  kexsim::Security s;
  s.exchange = exchange;
  s.type = type;
  s.symbol = symbol;
  s.shortName = shortName;
  s.longName = std::string(shortName) + " (long)";
  s.expiry = expiry;
  s.decimals = 1;
  s.lotSize = 5;
  s.pointValue = 2.5;
  s.priceStep = 0.5;
  s.strike = 0;
  return s;
}

// Current time as fractional days: seconds since the epoch divided by 86400, plus 25569, on the
// scale that civilToDate's value is compared against below.
double nowAsDate() {
  const auto seconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds / 86400 + 25569;
}

TEST(KxcliMarket, GetSymbolsFiresTheTableInByteOrderOnTheCallersThread) {
  // The built-in scenario plus two rows: a future expiring in 2099 and a lower-case symbol.
  kexsim::Scenario scenario = kexsim::builtInScenario();
  scenario.securities.push_back(security("FO", "F", "FUT9", "Future 2099", "20991231184500"));
  scenario.securities.push_back(security("MB", "S", "abc", "lower case", ""));
  Simulator sim(scenario);
  Home home;
  const Result r = run(home, sim.script(), kConnected + "GetSymbols\n");
  EXPECT_EQ(r.status, 0);
  const auto rows = r.events("AddSymbol");
  // Seven rows: the built-in securities plus the two pushed above.
  ASSERT_EQ(rows.size(), 7u);
  // Plain byte order: digits sort before letters and upper case before lower case, so "FUT9" comes
  // first, "RI110000BC5" precedes "RIH5" because '1' < 'H', and "abc" comes last.
  const char* order[] = {"FUT9", "GAZP", "KXRA", "RI110000BC5", "RIH5", "SBER", "abc"};
  // Every row carries its own index and the same total of 7.
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(member(rows[i], "row"), std::to_string(i));
    EXPECT_EQ(member(rows[i], "nrows"), "7");
    EXPECT_EQ(member(rows[i], "symbol"), std::string("\"") + order[i] + "\"");
  }
  // The call's own result is the last line, so all seven AddSymbol rows were printed before
  // GetSymbols returned.
  EXPECT_EQ(r.lines.back(), R"({"call":"GetSymbols","hresult":0})");  // the rows came during the call
  // No expiry: date 0 and -1 days; an expiry in the past: 0 days.
  EXPECT_EQ(rows[5],
            R"({"event":"AddSymbol","row":5,"nrows":7,"symbol":"SBER","short_name":"Сбербанк",)"
            R"("long_name":"Сбербанк России ПАО ао","type":"S","decimals":2,"lot_size":10,"punkt":1,"step":0.01,)"
            R"("sec_ext_id":null,"sec_exch_name":"MB","expiry_date":"1899-12-30T00:00:00",)"
            R"("days_before_expiry":-1,"strike":0})");
  // RIH5 expired in March 2025, in the past, so days_before_expiry is clamped to 0 rather than
  // going negative.
  EXPECT_EQ(rows[4],
            R"({"event":"AddSymbol","row":4,"nrows":7,"symbol":"RIH5","short_name":"RTS-3.25",)"
            R"("long_name":"Фьючерс на индекс РТС, март 2025","type":"F","decimals":0,"lot_size":1,"punkt":1.3,)"
            R"("step":10,"sec_ext_id":null,"sec_exch_name":"FO","expiry_date":"2025-03-20T18:45:00",)"
            R"("days_before_expiry":0,"strike":0})");
  // The option row, alone among these, carries a nonzero strike.
  EXPECT_EQ(member(rows[3], "strike"), "110000");
  EXPECT_EQ(member(rows[0], "expiry_date"), "\"2099-12-31T18:45:00\"");
  // The 2099 expiry's day value minus now, in days; the tolerance of 0.01 day allows roughly 14
  // minutes between the server's clock and this one.
  const double expiry = quarnel3::civilToDate({2099, 12, 31, 18, 45, 0}).value();
  const double days = std::strtod(member(rows[0], "days_before_expiry").c_str(), nullptr);
  EXPECT_NEAR(days, expiry - nowAsDate(), 0.01);
  // The lower-case row carries the lot size and price step set in security().
  EXPECT_EQ(member(rows[6], "lot_size"), "5");
  EXPECT_EQ(member(rows[6], "step"), "0.5");
}

// ---- feeds ---------------------------------------------------------------------------------

TEST(KxcliMarket, UpdateQuoteCarriesEveryFieldOfBothQuoteLayouts) {
  // Two quote scripts, one per layout; an empty "d:" field leaves that value unset and it comes
  // out as null, as volat does for RIH5.
  kexsim::Scenario scenario = kexsim::builtInScenario();
  // Short layout: bid ask open high low last volume time close bidsize asksize e13 e14 e15 oi size e18.
  scenario.scripts.push_back({"quotes", "MB", "SBER",
                              {{"#", "f", "d:10.5", "d:10.6", "d:10", "d:11", "d:9", "d:10.55", "d:1000",
                                "t:20131231235959", "d:10.4", "d:5", "d:6", "d:", "d:", "d:", "d:7", "d:8", "d:",
                                "f"}}});
  // Long layout: open high low close time last size volume bid ask bidsize asksize e13 e14 e15 oi e18
  // volatility e17 e19 t20 t22 theoretical buy sell base backed e28 low-limit high-limit e31 e32 status.
  scenario.scripts.push_back(
      {"quotes", "FO", "RIH5",
       {{"#", "f", "d:110000", "d:110500", "d:109500", "d:110010", "t:20250320184500", "d:110250", "d:3",
         "d:1200", "d:110240", "d:110260", "d:12", "d:14", "d:", "d:", "d:", "d:35000", "d:", "d:", "d:",
         "i:0", "t:20250320184500", "t:20250320184500", "d:110100.25", "d:15000", "d:14500", "d:14000",
         "d:13500", "i:0", "d:100000", "d:120000", "i:0", "d:0", "i:17", "f"}}});
  // The short layout has no status field, so SBER's trading_status comes out 0 and its margin and
  // limit fields null.
  Simulator sim(scenario);
  Home home;
  // Both symbols are subscribed, and the run waits for two UpdateQuote events.
  const Result r =
      run(home, sim.script(), kConnected + "ListenQuotes SBER\nListenQuotes RIH5\nwait UpdateQuote 2\n");
  EXPECT_EQ(r.status, 0);
  const auto quotes = r.events("UpdateQuote");
  ASSERT_EQ(quotes.size(), 2u);
  const std::string shortQuote =
      R"({"event":"UpdateQuote","symbol":"SBER","datetime":"2013-12-31T23:59:59","open":10,"high":11,"low":9,)"
      R"("close":10.4,"last":10.55,"volume":1000,"size":8,"bid":10.5,"ask":10.6,"bidsize":5,"asksize":6,)"
      R"("open_int":7,"go_buy":null,"go_sell":null,"go_base":null,"go_base_backed":null,"high_limit":null,)"
      R"("low_limit":null,"trading_status":0,"volat":null,"theor_price":null})";
  const std::string longQuote =
      R"({"event":"UpdateQuote","symbol":"RIH5","datetime":"2025-03-20T18:45:00","open":110000,"high":110500,)"
      R"("low":109500,"close":110010,"last":110250,"volume":1200,"size":3,"bid":110240,"ask":110260,)"
      R"("bidsize":12,"asksize":14,"open_int":35000,"go_buy":15000,"go_sell":14500,"go_base":14000,)"
      R"("go_base_backed":13500,"high_limit":120000,"low_limit":100000,"trading_status":17,"volat":null,)"
      R"("theor_price":110100.25})";
  // The two quotes can arrive in either order: whichever one is not the short quote must equal the
  // long one, and the next check proves the short quote is present.
  EXPECT_EQ(quotes[0] == shortQuote ? quotes[1] : quotes[0], longQuote);
  EXPECT_TRUE(quotes[0] == shortQuote || quotes[1] == shortQuote) << quotes[0] << "\n" << quotes[1];
  // One INFO line for the SBER subscription and one Fire trace per feed record.
  EXPECT_EQ(home.logCount("INFO : KxServer::ListenQuotes method (Symbol: SBER)"), 1u);
  EXPECT_EQ(home.logCount("TRACE : Fire Quotes: MB, SBER"), 1u);
  EXPECT_EQ(home.logCount("TRACE : Fire Quotes: FO, RIH5"), 1u);
}

// Bids and asks side by side in ascending price, the shorter side padded with
// zeros; an empty book fires nothing.
TEST(KxcliMarket, UpdateBidAskRowsPairBidsWithAsksInAscendingPrice) {
  // Records marked i:1 land on the bid side and i:2 on the ask side, as the expected rows show;
  // the first group is empty and fires nothing.
  kexsim::Scenario scenario = kexsim::builtInScenario();
  scenario.scripts.push_back({"orders", "MB", "SBER",
                              {{"#", "f"},
                               {"f"},
                               {"#", "f"},
                               {"i:1", "d:99", "d:5", "f"},
                               {"i:1", "d:97", "d:7", "f"},
                               {"i:2", "d:101", "d:1", "f"},
                               {"i:1", "d:98", "d:6", "f"},
                               {"f"}}});
  // A row without a price sorts after every priced row of its side.
  scenario.scripts.push_back({"orders", "MB", "GAZP",
                              {{"#", "f"}, {"i:1", "d:", "d:5", "f"}, {"i:2", "d:11", "d:2", "f"},
                               {"i:1", "d:10", "d:3", "f"}, {"f"}}});
  Simulator sim(scenario);
  Home home;
  // Five rows in all: three for SBER and two for GAZP.
  const Result r =
      run(home, sim.script(), kConnected + "ListenBidAsks SBER\nListenBidAsks GAZP\nwait UpdateBidAsk 5\n");
  EXPECT_EQ(r.status, 0);
  // nrows is the longer side: three bids against one ask, so rows 1 and 2 carry ask 0 with size 0.
  const std::vector<std::string> expected = {
      R"({"event":"UpdateBidAsk","symbol":"SBER","row":0,"nrows":3,"bid":97,"bidsize":7,"ask":101,"asksize":1})",
      R"({"event":"UpdateBidAsk","symbol":"SBER","row":1,"nrows":3,"bid":98,"bidsize":6,"ask":0,"asksize":0})",
      R"({"event":"UpdateBidAsk","symbol":"SBER","row":2,"nrows":3,"bid":99,"bidsize":5,"ask":0,"asksize":0})",
  };
  // starting() keeps the lines that begin with the given prefix, which separates each symbol's
  // rows.
  EXPECT_EQ(r.starting(R"({"event":"UpdateBidAsk","symbol":"SBER")"), expected);
  // GAZP's bid without a price sorts after bid 10 and prints as null, while its size of 5 is kept.
  const std::vector<std::string> unpriced = {
      R"({"event":"UpdateBidAsk","symbol":"GAZP","row":0,"nrows":2,"bid":10,"bidsize":3,"ask":11,"asksize":2})",
      R"({"event":"UpdateBidAsk","symbol":"GAZP","row":1,"nrows":2,"bid":null,"bidsize":5,"ask":0,"asksize":0})",
  };
  EXPECT_EQ(r.starting(R"({"event":"UpdateBidAsk","symbol":"GAZP")"), unpriced);
  // The trace shows each group's record count: [0] for the empty group and [4] for the four-record
  // group.
  EXPECT_EQ(home.logCount("TRACE : Fire BidAsks: MB, SBER, [0]"), 1u);
  EXPECT_EQ(home.logCount("TRACE : Fire BidAsks: MB, SBER, [4]"), 1u);
}

// The feed's group holds the ticks in arrival order; they reach the host
// newest first, with 64-bit trade numbers as text and prices as sent.
TEST(KxcliMarket, AddTickFiresTheGroupNewestFirst) {
  // Three trades sent with rising times; the last one carries the negative trade number -5.
  kexsim::Scenario scenario = kexsim::builtInScenario();
  scenario.scripts.push_back({"trades", "MB", "SBER",
                              {{"#", "f"},
                               {"t:20240102100000", "d:250.48", "d:10", "l:123456789012", "d:0", "i:1", "f"},
                               {"t:20240102100001", "d:0.3", "d:3", "l:123456789013", "d:0", "i:2", "f"},
                               {"t:20240102100002", "d:101.23", "d:1", "l:-5", "d:0", "i:1", "f"},
                               {"f"}}});
  Simulator sim(scenario);
  Home home;
  const Result r = run(home, sim.script(), kConnected + "ListenTicks SBER\nwait AddTick 3\n");
  EXPECT_EQ(r.status, 0);
  // Reverse of arrival order; trade numbers are quoted strings, -5 included, and 0.3 keeps its
  // short form.
  const std::vector<std::string> expected = {
      R"({"event":"AddTick","symbol":"SBER","datetime":"2024-01-02T10:00:02","price":101.23,"volume":1,"tradeno":"-5","action":1})",
      R"({"event":"AddTick","symbol":"SBER","datetime":"2024-01-02T10:00:01","price":0.3,"volume":3,"tradeno":"123456789013","action":2})",
      R"({"event":"AddTick","symbol":"SBER","datetime":"2024-01-02T10:00:00","price":250.48,"volume":10,"tradeno":"123456789012","action":1})",
  };
  EXPECT_EQ(r.events("AddTick"), expected);
}

// ---- refusals --------------------------------------------------------------------------------

TEST(KxcliMarket, MethodsRefuseWithoutASessionAndForSymbolsNotInTheTableOrDatesOffTheCalendar) {
  // The six subscription calls; each is tried first without a session and then with bad symbols.
  const char* subscriptions[] = {"ListenQuotes", "CancelQuotes", "ListenBidAsks",
                                 "CancelBidAsks", "ListenTicks", "CancelTicks"};
  std::string script;
  for (const char* method : subscriptions) script += std::string(method) + " SBER\n";
  // Before connecting, the subscriptions, both history calls and GetSymbols must all be refused
  // for lack of a session.
  script += "GetBars SBER 9 2012-01-02T10:00:00 10\nGetTrades SBER 2012-01-02T10:00:00 10\nGetSymbols\n";
  script += kConnected;
  // After connecting: a lower-case form of a real symbol, an unknown one, and "null", which the
  // refusal echoes as an empty symbol.
  for (const char* symbol : {"sber", "NOPE", "null"}) {
    for (const char* method : subscriptions) script += std::string(method) + " " + symbol + "\n";
  }
  // "Sber" fails as well, so symbol lookup matches case exactly.
  script += "GetBars Sber 9 2012-01-02T10:00:00 10\nGetTrades Sber 2012-01-02T10:00:00 10\n";
  // nan and ±1e308 are outside the calendar range; the refusals print them back as "nan" and
  // "1e+308".
  script += "GetBars SBER 9 nan 10\nGetBars SBER 9 1e308 10\nGetTrades SBER -1e308 10\n";

  Simulator sim;
  Home home;
  const Result r = run(home, sim.script(), script);
  EXPECT_EQ(r.status, 0);
  // The expected lines are built in the same order as the script, since the whole output is
  // compared at once.
  std::vector<std::string> expected;
  for (const char* method : subscriptions) expected.push_back(refusal(method, kNoSession));
  for (const char* method : {"GetBars", "GetTrades", "GetSymbols"}) expected.push_back(refusal(method, kNoSession));
  expected.push_back(R"({"call":"connect","hresult":0})");
  expected.push_back(R"({"event":"Connected"})");
  // The "null" argument gives "Symbol not found " followed by nothing.
  for (const char* symbol : {"sber", "NOPE", ""}) {
    for (const char* method : subscriptions) {
      expected.push_back(refusal(method, std::string("Symbol not found ") + symbol));
    }
  }
  expected.push_back(refusal("GetBars", "Symbol not found Sber"));
  expected.push_back(refusal("GetTrades", "Symbol not found Sber"));
  // Dates off the calendar are refused, naming the argument; the session stays.
  const char* kDateRange = " is not a date from 0100-01-01 to 9999-12-31";
  expected.push_back(refusal("GetBars", std::string("Bad date parameter: Since nan") + kDateRange));
  expected.push_back(refusal("GetBars", std::string("Bad date parameter: Since 1e+308") + kDateRange));
  expected.push_back(refusal("GetTrades", std::string("Bad date parameter: From -1e+308") + kDateRange));
  EXPECT_EQ(r.lines, expected);
  // The method's INFO line comes first, refused or not (the log starts with
  // the first connect).
  const std::string log = home.log();
  const size_t info = log.find("INFO : KxServer::CancelTicks method (Symbol: sber) \n");
  ASSERT_NE(info, std::string::npos);
  EXPECT_LT(info, log.find("ERROR : Symbol not found sber \n", info));
  EXPECT_EQ(home.logCount("INFO : KxServer::ListenBidAsks method (Symbol: NOPE) \n"), 1u);
  // The logged date has unpadded fields, as in 2012:1:2 10:0:0.
  EXPECT_EQ(home.logCount("INFO : KxServer::GetBars method (Symbol: Sber, Interval 9, Since 2012:1:2 10:0:0, Count 10)"),
            1u);
  // NOPE is tried with all six subscription calls, so six ERROR lines.
  EXPECT_EQ(home.logCount("ERROR : Symbol not found NOPE"), 6u);
  // No quotes feed was ever opened, since every ListenQuotes was refused.
  EXPECT_TRUE(sim.server().log().ofKind("quotes").empty());
}

// GetBars and GetTrades log their request with the date rounded to the
// second; asked for history before anything the server keeps, the bars come
// back as an empty answer (no rows) and the session stays.
TEST(KxcliMarket, HistoryRequestsLogTheirRoundedDates) {
  Simulator sim;
  Home home;
  // 23:59:59.6 rounds up across midnight and the end of a leap February, so it logs as 2012:3:1
  // 0:0:0; the day number 40968.43767361 logs as 2012:2:29 10:30:15; the count is -5.
  const Result r = run(home, sim.script(),
                       kConnected +
                           "GetBars SBER 9 2012-02-29T23:59:59.6 100\n"
                           "GetTrades GAZP 40968.43767361 -5\n"
                           "sleep 300\nIsConnected\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(home.logCount("INFO : KxServer::GetBars method (Symbol: SBER, Interval 9, Since 2012:3:1 0:0:0, Count 100)"),
            1u);
  EXPECT_EQ(home.logCount("INFO : KxServer::GetTrades method (Symbol: GAZP, Since 2012:2:29 10:30:15, Count -5)"),
            1u);
  EXPECT_EQ(r.calls("GetBars"), std::vector<std::string>{R"({"call":"GetBars","hresult":0})"});
  EXPECT_EQ(r.calls("GetTrades"), std::vector<std::string>{R"({"call":"GetTrades","hresult":0})"});
  EXPECT_EQ(r.calls("IsConnected"), std::vector<std::string>{R"({"call":"IsConnected","hresult":0,"result":true})"});
  // History before anything the server keeps gives an empty answer, not a disconnect.
  EXPECT_TRUE(r.events("Disconnected").empty());
  // The count goes negated: bars before the date, in base bars of the interval.
  ASSERT_TRUE(sim.server().log().waitUntil([](const kexsim::RequestLog::Entries& entries) {
    size_t seen = 0;
    for (const auto& e : entries) seen += e.kind == "ticks";
    return seen == 1;
  }));
  const auto bars = sim.server().log().ofKind("bars");
  ASSERT_FALSE(bars.empty());
  // Interval 9 is asked for as daily bars over a window from the start of 2012 to the start of
  // 2013, which holds the requested date.
  EXPECT_NE(bars.front().url().find("security=SBER&interval=1day&from=20120101000000&to=20130101000000"),
            std::string::npos);
  const auto ticks = sim.server().log().ofKind("ticks");
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_NE(ticks.front().url().find("exchange=MB&security=GAZP&from="), std::string::npos);
  // The count of -5 goes to the server negated, as count=5.
  EXPECT_NE(ticks.front().url().find("&count=5&"), std::string::npos);
}

// Bars and ticks from kexsim's history reach the host as numbered rows.
TEST(KxcliMarket, GetBarsAndGetTradesFireRowsFromTheServersHistory) {
  kexsim::Scenario scenario = kexsim::builtInScenario();
  // A fixed market start and a 60000 ms tick make the history repeatable, so stamps and trade
  // numbers can be checked exactly.
  scenario.marketStart = "20261210120000";
  scenario.tickMs = 60000;
  Simulator sim(scenario);
  Home home;
  // Interval 2 with count 4 gives four bars back from 11:00; trades with count 3 give three rows.
  const Result r = run(home, sim.script(),
                       kConnected +
                           "GetBars SBER 2 2026-12-10T11:00:00 4\nwait AddBar 4\n"
                           "GetTrades SBER 2026-12-10T11:00:00 3\nwait AddTickHistory 3\n");
  ASSERT_EQ(r.status, 0);
  const auto bars = r.events("AddBar");
  ASSERT_EQ(bars.size(), 4u);
  // Newest first, five minutes apart, the first stamped at the requested time.
  const char* stamps[] = {"2026-12-10T11:00:00", "2026-12-10T10:55:00", "2026-12-10T10:50:00", "2026-12-10T10:45:00"};
  for (size_t i = 0; i < 4; ++i) {
    const std::string head = R"({"event":"AddBar","row":)" + std::to_string(i) +
                             R"(,"nrows":4,"symbol":"SBER","interval":2,"datetime":")" + stamps[i] + "\"";
    EXPECT_EQ(bars[i].rfind(head, 0), 0u) << bars[i];
  }
  // The expected trades come from the simulator's own market, asked for from 11:00 with count -3.
  kexsim::TickQuery query;
  query.from = kexsim::packTime(2026, 12, 10, 11, 0, 0);
  query.count = -3;
  const std::vector<kexsim::SimTick> expected = *sim.server().market().trades("MB", "SBER", query);
  const auto ticks = r.events("AddTickHistory");
  ASSERT_EQ(ticks.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const std::string head = R"({"event":"AddTickHistory","row":)" + std::to_string(i) +
                             R"(,"nrows":3,"symbol":"SBER",)";
    EXPECT_EQ(ticks[i].rfind(head, 0), 0u) << ticks[i];
    // Each row's trade number must match the simulator's trade at the same index.
    EXPECT_NE(ticks[i].find(R"("tradeno":")" + std::to_string(expected[i].tradeNumber) + "\""), std::string::npos)
        << ticks[i];
  }
  EXPECT_TRUE(r.events("Disconnected").empty());
}

// A forward request's first row is a whole bar: the 5-minute bar 10:05
// holds the minutes 10:01 to 10:05 though it was asked for from 10:02:30, and
// the bar at midnight the last minutes of the day before.
TEST(KxcliMarket, ForwardBarsBeginWithAWholeBar) {
  kexsim::Scenario scenario = kexsim::builtInScenario();
  scenario.marketStart = "20261210120000";
  scenario.tickMs = 60000;
  Simulator sim(scenario);
  Home home;
  // A negative count reads forward: the first request gives rows 0 to 2, the second, from
  // 23:57:30, gives rows 3 and 4.
  const Result r = run(home, sim.script(),
                       kConnected +
                           "GetBars SBER 2 2026-12-10T10:02:30 -3\nwait AddBar 3\n"
                           "GetBars SBER 2 2026-12-09T23:57:30 -2\nwait AddBar 5\n");
  ASSERT_EQ(r.status, 0);
  const auto rows = r.events("AddBar");
  ASSERT_EQ(rows.size(), 5u);
  struct Case {
    size_t row;
    const char* stamp;
    uint64_t from, to;  // the minute bars of the row
  } cases[] = {
      {0, "2026-12-10T10:05:00", kexsim::packTime(2026, 12, 10, 10, 1, 0), kexsim::packTime(2026, 12, 10, 10, 5, 1)},
      {3, "2026-12-10T00:00:00", kexsim::packTime(2026, 12, 9, 23, 56, 0), kexsim::packTime(2026, 12, 10, 0, 0, 1)}};
  for (const Case& c : cases) {
    kexsim::BarQuery query;
    query.from = c.from;
    query.to = c.to;
    // The bar must equal these minute bars combined: summed volume, lowest low, the first minute's
    // open and the last minute's close.
    const std::vector<kexsim::SimBar> minutes = *sim.server().market().bars("MB", "SBER", kexsim::BarBase::kMinute, query);
    // More than one minute bar, so the check really tests that minutes are combined.
    ASSERT_GT(minutes.size(), 1u);
    double volume = 0;
    double low = minutes.front().low;
    for (const kexsim::SimBar& m : minutes) {
      volume += m.volume;
      low = std::min(low, m.low);
    }
    const std::string& row = rows[c.row];
    EXPECT_EQ(member(row, "datetime"), std::string("\"") + c.stamp + "\"");
    EXPECT_DOUBLE_EQ(std::stod(member(row, "volume")), volume) << row;
    EXPECT_DOUBLE_EQ(std::stod(member(row, "open")), minutes.front().open) << row;
    EXPECT_DOUBLE_EQ(std::stod(member(row, "low")), low) << row;
    EXPECT_DOUBLE_EQ(std::stod(member(row, "close")), minutes.back().close) << row;
  }
}

// The trades of a live group reach the bars by time, then trade number,
// though the server sent them in neither that order nor its reverse.
TEST(KxcliMarket, LiveTradesBuildTheBarInTimeOrder) {
  kexsim::Scenario scenario = kexsim::builtInScenario();
  scenario.marketStart = "20261210120000";
  scenario.tickMs = 60000;
  // Sorted by time, then trade number, the trades are 10, 11, 12, 13 with prices 100, 101, 103,
  // 102; the two trades at 12:05:50 are ordered by number, so the bar closes at 102 with open_int
  // 8, not 103 with 7.
  scenario.scripts.push_back({"trades", "MB", "SBER",
                              {{"#", "f"},
                               {"t:20261210120505", "d:100", "d:4", "l:10", "d:5", "i:1", "f"},
                               {"t:20261210120550", "d:103", "d:3", "l:12", "d:7", "i:1", "f"},
                               {"t:20261210120520", "d:101", "d:2", "l:11", "d:6", "i:2", "f"},
                               {"t:20261210120550", "d:102", "d:1", "l:13", "d:8", "i:2", "f"},
                               {"f"}}});
  Simulator sim(scenario);
  Home home;
  Child child(home, sim.script());
  child.write(kConnected);
  ASSERT_TRUE(child.readUntil(R"({"event":"Connected"})"));
  // The first GetBars subscribes the cache to the feed, which sends the group.
  const std::string bar = R"({"event":"AddBar","row":0,"nrows":1,"symbol":"SBER","interval":1,)"
                          R"("datetime":"2026-12-10T12:06:00",)";
  std::string row;
  // The trades group arrives asynchronously after the first GetBars subscribes, so the request
  // repeats, at most 200 times with a 20 ms sleep between, until the expected row appears.
  for (int i = 0; i < 200 && row.rfind(bar, 0) != 0; ++i) {
    child.write("GetBars SBER 1 2026-12-10T12:10:00 1\n");
    ASSERT_TRUE(child.readUntil(R"({"event":"AddBar")"));
    row = child.lines().back();
    if (row.rfind(bar, 0) != 0) child.write("sleep 20\n");
  }
  // Volume 10 is 4+3+2+1 and high 103 comes from trade 12.
  EXPECT_EQ(row, bar + R"("open":100,"high":103,"low":100,"close":102,"volume":10,"open_int":8})");
  EXPECT_EQ(child.finish(), 0);
}

// A bar query the server refuses ends the session with the reason, as every
// failed request does.
TEST(KxcliMarket, ARefusedBarQueryDisconnects) {
  Simulator sim;
  Home home;
  // Every bars request fails with status 500.
  sim.server().faults().set("bars", {FaultType::kStatus, 500, 0, 0});
  const Result r = run(home, sim.script(), kConnected + "GetBars SBER 2 2026-12-10T11:00:00 4\nwait Disconnected\n");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.events("Disconnected").size(), 1u);
  EXPECT_TRUE(r.events("AddBar").empty());
}

// ---- subscriptions on the wire and feeds that fail ------------------------------------------

TEST(KxcliMarket, CancellingASubscriptionSendsTheRemoveLine) {
  struct Case {
    const char* listen;
    const char* cancel;
    const char* kind;
    const char* event;
  } cases[] = {
      {"ListenQuotes", "CancelQuotes", "quotes", "UpdateQuote"},
      {"ListenBidAsks", "CancelBidAsks", "orders", "UpdateBidAsk"},
      {"ListenTicks", "CancelTicks", "trades", "AddTick"},
  };
  // A fresh simulator per case, so each feed's line log holds only that case's traffic.
  for (const Case& c : cases) {
    Simulator sim;
    Home home;
    Child child(home, sim.script());
    child.write(kConnected + c.listen + " SBER\n");
    ASSERT_TRUE(child.readUntil(std::string("{\"event\":\"") + c.event + "\"")) << c.kind;
    child.write(std::string(c.cancel) + " SBER\n");
    // Waits until the REMOVE line has reached that feed's connection before quitting.
    EXPECT_TRUE(sim.waitForFeedLine(c.kind, "REMOVE 1 MB SBER")) << c.kind;
    child.write("quit\n");
    EXPECT_EQ(child.finish(), 0);
    std::vector<std::string> lines;
    // PING lines are dropped, since they can come at any point in the stream.
    for (const std::string& line : sim.feedLines(c.kind)) {
      if (line.rfind("PING", 0) != 0) lines.push_back(line);
    }
    // Exactly one ADD and one REMOVE, in that order.
    EXPECT_EQ(lines, (std::vector<std::string>{"ADD 1 MB SBER", "REMOVE 1 MB SBER"})) << c.kind;
  }
}

TEST(KxcliMarket, AFeedThatFailsEndsTheSessionWithDisconnected) {
  struct Case {
    const char* kind;
    const char* listen;
    kexsim::Fault fault;
    // closed marks faults that drop the connection; the others corrupt a record and must end with
    // a parse error.
    bool closed;  // else a parse error
  } cases[] = {
      {"quotes", "ListenQuotes", {FaultType::kCloseMidBody, 0, 0, 1}, true},
      {"orders", "ListenBidAsks", {FaultType::kCloseBeforeEnd, 0, 0, 1}, true},
      {"trades", "ListenTicks", {FaultType::kCorruptRecord, 0, 0, 1}, false},
      {"quotes", "ListenQuotes", {FaultType::kCorruptRecord, 0, 0, 1}, false},
  };
  for (const Case& c : cases) {
    Simulator sim;
    Home home;
    sim.server().faults().set(c.kind, c.fault);
    // After Disconnected, IsConnected answers false and the repeated subscription is refused for
    // lack of a session.
    const Result r = run(home, sim.script(),
                         kConnected + c.listen + " SBER\nwait Disconnected\nIsConnected\n" + c.listen + " SBER\n");
    EXPECT_EQ(r.status, 0) << c.kind;
    const auto disconnected = r.events("Disconnected");
    ASSERT_EQ(disconnected.size(), 1u) << c.kind;
    const std::string reason = member(disconnected[0], "reason");
    if (c.closed) {
      EXPECT_EQ(reason, "\"Connection closed by server (" + sim.plainAddress() + ")\"");
    } else {
      // Only the start of the parse-error reason is checked.
      EXPECT_EQ(reason.rfind("\"Parse error: src/wexel_feed_parser", 0), 0u) << reason;
    }
    // The last two lines are the IsConnected answer and the refused subscription.
    ASSERT_GE(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[r.lines.size() - 2], R"({"call":"IsConnected","hresult":0,"result":false})");
    EXPECT_EQ(r.lines.back(), refusal(c.listen, kNoSession));
  }
}

// dataSilenceMs: a feed or portfolio stream that goes silent with the
// connection open (the server stalled) ends the session once the limit has
// passed; without the setting the session stays, as a quiet market's would.
TEST(KxcliMarket, DataSilenceMsEndsASessionWhoseSubscribedStreamGoesSilent) {
  struct Case {
    const char* kind;
    const char* listen;
    const char* configure;
  } cases[] = {
      {"quotes", "ListenQuotes SBER", "dataSilenceMs=1500"},
      {"orders", "ListenBidAsks SBER", "dataSilenceMs=1500"},
      {"portfolio", "ListenPortfolio D-10001", "dataSilenceMs=1500"},
      {"quotes", "ListenQuotes SBER", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.configure);
    Simulator sim;
    Home home;
    // The stream stalls with its connection still open.
    sim.server().faults().set(c.kind, {FaultType::kStall, 0, 0, 1});
    // An empty configure string means no silence limit, though ConfigureClient is still sent with
    // it.
    const bool limited = *c.configure != 0;
    // Limited cases wait for Disconnected; the unlimited case sleeps 3500 ms, more than twice the
    // 1500 ms limit, to show that nothing ends the session.
    const std::string script = "ConfigureClient '" + std::string(c.configure) + "'\n" + kConnected + c.listen +
                               (limited ? "\nwait Disconnected\n" : "\nsleep 3500\n") + "IsConnected\n";
    const Result r = run(home, sim.script(), script);
    EXPECT_EQ(r.status, 0);
    const auto disconnected = r.events("Disconnected");
    EXPECT_EQ(r.lines.back(), std::string(R"({"call":"IsConnected","hresult":0,"result":)") +
                                  (limited ? "false}" : "true}"));
    if (!limited) {
      EXPECT_TRUE(disconnected.empty());
      continue;
    }
    ASSERT_EQ(disconnected.size(), 1u);
    // The reason names the limit in milliseconds and the server's address.
    EXPECT_EQ(member(disconnected[0], "reason"), "\"No data from server for 1500 ms (" + sim.plainAddress() + ")\"");
  }
}

}  // namespace
