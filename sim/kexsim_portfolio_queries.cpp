/*
 * Serves the portfolio list queries as compressed records: orders, trades or closed positions of
 * one portfolio, the real positions of one portfolio (money, then securities), and a mass query
 * that returns all four lists for several portfolios. Every handler first checks that the
 * logged-in user owns each named portfolio. If not, it sends the refusal and nothing else. It then
 * takes a snapshot of the portfolio and turns it into entry strings. Under a list-delay fault, the
 * order lists also drop recently placed orders. Single-portfolio replies put a small kind record
 * in front of the entries and close with a kind-14 end record. In the mass reply, each list opens
 * with the portfolio name and list number and closes with an end nibble.
 */
#include "kexsim_portfolio_queries.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "kexsim_portfolio_stream.h"
#include "kexsim_portfolio_view.h"
#include "kexsim_record_writer.h"

namespace kexsim {
namespace {

using Entries = std::vector<std::string>;

// Small-record kind that comes before the end record in the single-portfolio and real-position
// replies.
constexpr int kEndKind = 14;
// A 40-byte name, for example, goes out as its first 33 bytes.
constexpr size_t kMassNameBytes = 33;  // the client keeps the name in 34 bytes

// The end marker as bytes, taken from a fresh writer so that nothing comes before it.
std::string endNibble() { return RecordWriter().recordEnd().take(); }

// One entry per order, in snapshot order. The result is empty when the portfolio has no orders.
Entries orderEntries(const Scenario& scenario, const PortfolioSnapshot& snapshot) {
  Entries entries;
  entries.reserve(snapshot.orders.size());
  for (const SimOrder& order : snapshot.orders) entries.push_back(orderEntry(order, scenario));
  return entries;
}

Entries tradeEntries(const Scenario& scenario, const PortfolioSnapshot& snapshot) {
  Entries entries;
  for (const SimTrade& trade : snapshot.trades) entries.push_back(tradeEntry(trade, scenario));
  return entries;
}

// The scenario is unused here; it is taken only so this function fits the EntryList signature that
// kListQueries needs.
Entries closedEntries(const Scenario&, const PortfolioSnapshot& snapshot) {
  Entries entries;
  for (const ClosedPosition& closed : snapshot.book.closed) entries.push_back(closedEntry(closed));
  return entries;
}

// Takes a position list rather than a snapshot, so the same function serves both money positions
// and security positions.
Entries realEntries(const std::vector<RealPosition>& positions) {
  Entries entries;
  for (const RealPosition& position : positions) entries.push_back(realPositionEntry(position));
  return entries;
}

using EntryList = Entries (*)(const Scenario&, const PortfolioSnapshot&);

// A single-portfolio list query: the kind in front of every entry, then the end record.
struct ListQuery {
  const char* path;
  const char* kind;
  int recordKind;
  EntryList entries;
};

// The record kinds here (3, 2, 1) are not the list numbers the mass reply uses for the same lists
// (1, 2, 3).
constexpr ListQuery kListQueries[] = {
    {"/kx2/get-portfolio-mo-zbin.php", kMyOrdersKind, 3, orderEntries},
    {"/kx2/get-portfolio-mt-zbin.php", kMyTradesKind, 2, tradeEntries},
    {"/kx2/get-portfolio-cp-zbin.php", kClosePosKind, 1, closedEntries},
};

constexpr const char* kRealPositionsPath = "/kx2/get-portfolio-rp-zbin.php";
constexpr const char* kMassPath = "/kx2/get-portfolio-all-zbin.php";

// The portfolio a single-portfolio request names, when it is the user's.
std::optional<std::string> ownedPortfolio(Exchange& exchange) {
  // Only the first "portfolio" value counts; any further values are ignored.
  std::vector<std::string> names = queryValues(exchange.request, "portfolio");
  if (names.empty() || !ownsPortfolio(exchange.server.scenario, exchange.login, names.front())) {
    // The refusal has already been sent, so callers must send nothing more when this returns
    // nullopt.
    refusePortfolio(exchange);
    return std::nullopt;
  }
  return names.front();
}

// Under a list-delay fault an order shows in the lists only `delayMs` after
// it was placed.
void hideRecentOrders(const Fault& fault, PortfolioSnapshot& snapshot) {
  if (fault.type != FaultType::kListDelay) return;
  // Example: with delayMs 2000, an order placed 1.5 s ago has placedAt later than now minus 2 s
  // and is dropped, while one placed 3 s ago stays.
  auto listedSince = std::chrono::steady_clock::now() - std::chrono::milliseconds(fault.delayMs);
  std::erase_if(snapshot.orders, [&](const SimOrder& order) { return order.placedAt > listedSince; });
}

void sendAll(Exchange& exchange, Entries records) {
  // Records go out only if the head was written. Body faults are applied inside sendRecords.
  if (exchange.reply.sendHead(200, "application/octet-stream")) exchange.reply.sendRecords(std::move(records));
}

void serveList(Exchange& exchange) {
  // serveList is routed only for the paths in kListQueries (see portfolioRoutes), so the search
  // always finds an entry and the dereference cannot fail.
  const ListQuery& query = *std::find_if(std::begin(kListQueries), std::end(kListQueries),
                                         [&](const ListQuery& q) { return exchange.request.path == q.path; });
  std::optional<std::string> portfolio = ownedPortfolio(exchange);
  if (!portfolio) return;
  PortfolioSnapshot snapshot = snapshotOf(exchange.server, exchange.login, *portfolio);
  hideRecentOrders(exchange.fault, snapshot);
  Entries records = query.entries(exchange.server.scenario, snapshot);
  const std::string prefix = smallPrefix(query.recordKind);
  for (std::string& record : records) record.insert(0, prefix);
  // The end prefix and end nibble form one record here. An empty portfolio gets just this record.
  records.push_back(smallPrefix(kEndKind) + endNibble());
  sendAll(exchange, std::move(records));
}

void serveRealPositions(Exchange& exchange) {
  std::optional<std::string> portfolio = ownedPortfolio(exchange);
  if (!portfolio) return;
  PortfolioSnapshot snapshot = snapshotOf(exchange.server, exchange.login, *portfolio);
  // Marker records split the reply: kind 1 before money positions, kind 2 before security
  // positions, then kind 14. Unlike serveList, the end nibble goes out as a separate record.
  Entries records{smallPrefix(1)};
  for (std::string& entry : realEntries(moneyPositions(exchange.server.scenario, *portfolio, snapshot.book))) {
    records.push_back(std::move(entry));
  }
  records.push_back(smallPrefix(2));
  for (std::string& entry : realEntries(securityPositions(snapshot.book))) records.push_back(std::move(entry));
  records.push_back(smallPrefix(kEndKind));
  records.push_back(endNibble());
  sendAll(exchange, std::move(records));
}

// One list of the mass reply: the name and kind open its first record.
void addMassList(const std::string& portfolio, int kind, Entries entries, Entries& records) {
  RecordWriter opening;
  opening.string(std::string_view(portfolio).substr(0, kMassNameBytes)).small(kind);
  // The end nibble is appended before front() is used, so even an empty list has a first record:
  // opening plus end nibble.
  entries.push_back(endNibble());
  entries.front().insert(0, opening.take());
  for (std::string& entry : entries) records.push_back(std::move(entry));
}

void serveMass(Exchange& exchange) {
  const Scenario& scenario = exchange.server.scenario;
  // All names are checked before anything is sent, so one foreign portfolio refuses the whole
  // request. With no names, an empty batch of records is sent.
  std::vector<std::string> names = queryValues(exchange.request, "portfolio[]");
  for (const std::string& name : names) {
    if (!ownsPortfolio(scenario, exchange.login, name)) {
      refusePortfolio(exchange);
      return;
    }
  }
  Entries records;
  for (const std::string& name : names) {
    PortfolioSnapshot snapshot = snapshotOf(exchange.server, exchange.login, name);
    hideRecentOrders(exchange.fault, snapshot);
    // Lists always follow in this order for each portfolio: orders 1, trades 2, closed 3, real
    // positions 4.
    addMassList(name, 1, orderEntries(scenario, snapshot), records);
    addMassList(name, 2, tradeEntries(scenario, snapshot), records);
    addMassList(name, 3, closedEntries(scenario, snapshot), records);
    Entries real = realEntries(moneyPositions(scenario, name, snapshot.book));
    for (std::string& entry : realEntries(securityPositions(snapshot.book))) real.push_back(std::move(entry));
    addMassList(name, 4, std::move(real), records);
  }
  sendAll(exchange, std::move(records));
}

}  // namespace

std::vector<Route> portfolioRoutes() {
  std::vector<Route> routes{
      {kPortfolioPath, kPortfolioKind, true, servePortfolioStream},
      {kTimedPortfolioPath, kPortfolioKind, true, servePortfolioStream},
      {kRealPositionsPath, kRealPosKind, true, serveRealPositions},
      {kMassPath, kPortfolioMassKind, true, serveMass},
  };
  // List routes are appended after the four fixed routes.
  for (const ListQuery& query : kListQueries) routes.push_back({query.path, query.kind, true, serveList});
  return routes;
}

}  // namespace kexsim
