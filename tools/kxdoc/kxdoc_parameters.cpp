/*
 * Holds the Markdown text of every parameter of the type library, keyed by member name and
 * parameter name, and hands it out through paramDescriptions. Texts that several parameters share
 * are built once, as string constants or as macros that compile-time literal concatenation can
 * splice into longer texts. kxdoc_coverage matches the keys of this table against the type library
 * by exact name, and its test fails when a parameter lacks a text or a text names no parameter.
 * The texts themselves are never checked, so values quoted in them must be kept in step with the
 * enums and refusal messages by hand.
 */
#include "kxdoc_parameters.h"

namespace kxdoc {
namespace {

// Texts that several members share. The conventions they lean on (automation
// dates, price units, lots, NaN for no value) are stated once at the top of
// the reference.
#define ORDER_IDS "[Order ids](#order-ids-orderno-and-orderid)"

// Shared by the symbol parameter of the listen and cancel methods and of GetBars and GetTrades.
// Unlike kOrderSymbol, it says nothing about a null symbol.
constexpr const char* kSymbolIn =
    "The security's code as `symbol` of `AddSymbol` gives it, matched exactly (letter case included); one that "
    "is not in the session's securities list is refused with \"Symbol not found %s\".";
// Used by ListenPortfolio and CancelPortfolio. It differs from kPortfolioQuery only in saying
// nothing about null and in naming the logon as the source of known portfolios.
constexpr const char* kPortfolioIn =
    "The portfolio code as `portfolioName` of `AddPortfolio` gives it, matched exactly; one not granted at logon "
    "is refused with \"Portfolio %s not found\".";
// Used by the GetMy* queries and by portfolioID of GetMoneyAccount, whose null refusal text
// differs from the order methods' one.
constexpr const char* kPortfolioQuery =
    "The portfolio code as `portfolioName` of `AddPortfolio` gives it, matched exactly; null is refused with "
    "\"Bad portfolio parameters!\", an unknown one with \"Portfolio %s not found\".";
// Shared by PlaceOrder and CancelOrder. Both order texts quote the same null message, so either
// parameter being null gives one refusal text.
constexpr const char* kOrderSymbol =
    "The security of the order, as `symbol` of `AddSymbol` gives it; null is refused with \"Bad portfolio/symbol "
    "parameters!\", an unknown one with \"Symbol not found %s\".";
// MoveOrder does not use this text: its null message names orderId instead of symbol, so its entry
// carries its own literal.
constexpr const char* kOrderPortfolio =
    "The portfolio code as `portfolioName` of `AddPortfolio` gives it; null is refused with \"Bad "
    "portfolio/symbol parameters!\", an unknown one with \"Portfolio %s not found\".";
// Used by the action parameters of PlaceOrder, UpdateOrder and SetMyOrder. buysell of SetMyTrade
// repeats these four values inline under a different lead. Tick events use kTickAction, which
// lists only buy and sell plus 0.
constexpr const char* kAction =
    "`KxOrder_Action`: `KxOrder_Action_Buy` 1, `KxOrder_Action_Sell` 2, `KxOrder_Action_Short` 3 (sell short), "
    "`KxOrder_Action_Cover` 4 (buy back a short).";
// Shared by PlaceOrder, UpdateOrder and SetMyOrder. The numbers must match the type library's
// enum, which nothing here checks.
constexpr const char* kType =
    "`KxOrder_Type`: `KxOrder_Type_Market` 1, `KxOrder_Type_Limit` 2, `KxOrder_Type_Stop` 3, "
    "`KxOrder_Type_StopLimit` 4.";
// Shared by PlaceOrder, UpdateOrder and SetMyOrder, like kType.
constexpr const char* kValidity =
    "`KxOrder_Validity`: `KxOrder_Validity_Day` 1 (for the trading day), `KxOrder_Validity_Gtc` 2 (good till "
    "cancelled).";
// Used by state of UpdateOrder and SetMyOrder. The closing sentence names the states a host should
// treat as still live; the member names are quoted as the enum spells them.
constexpr const char* kState =
    "`KxOrder_State`: `KxOrder_State_ContragentReject` -1, `KxOrder_State_Submited` 0, `KxOrder_State_Pending` 1, "
    "`KxOrder_State_Open` 2, `KxOrder_State_Expired` 3, `KxOrder_State_Cancel` 4, `KxOrder_State_Filled` 5, "
    "`KxOrder_State_Partial` 6, `KxOrder_State_ContragentCancel` 7, `KxOrder_State_SystemReject` 8, "
    "`KxOrder_State_SystemCancel` 9. Submited, Pending, Open and Partial are the active states.";
// For AddTick and AddTickHistory only. Own-trade events use the full four-value action text,
// because a tick carries only a side.
constexpr const char* kTickAction =
    "Direction of the trade: `KxOrder_Action_Buy` 1 or `KxOrder_Action_Sell` 2; 0 when the server sends none.";
// Zero-based row index for AddTickHistory, AddBar, SetMyTrade, SetMyOrder and SetMyClosePos. For
// example, with nrows 3 the rows fired are 0, 1 and 2. AddPortfolio counts from 1, and
// UpdateBidAsk and AddSymbol add ordering notes, so those three have their own texts.
constexpr const char* kRow = "Row number, from 0 to `nrows` - 1.";
// Paired with kRow in the same five row events. It records that a zero-row answer produces no
// event at all, so a host cannot wait for a row to learn that the answer was empty.
constexpr const char* kNrows = "Number of rows of this answer; an empty answer fires no row.";
// For events that answer a request (AddTickHistory, AddBar) and echo the symbol the request
// passed.
constexpr const char* kRowSymbol = "The security, as the request named it.";
// For the SetMy* answers that echo the portfolio of the query.
constexpr const char* kRowPortfolio = "The portfolio, as the request named it.";
// For stream and answer events whose symbol comes from the server's record and not from the call,
// so it is given in AddSymbol's form.
constexpr const char* kEventSymbol = "The security, as `symbol` of `AddSymbol` gives it.";
// For the portfolio streams (SetPortfolio, AddTrade, UpdateOrder, UpdatePosition), whose portfolio
// is the one ListenPortfolio subscribed.
constexpr const char* kStreamPortfolio = "The portfolio, as `ListenPortfolio` named it.";
// Used by AddTick, AddTickHistory and SetMyTrade. AddTrade's tradeno has its own text, because
// that stream also drops repeated trades.
constexpr const char* kTradeNo = "The exchange's number of the trade, as decimal text.";
// Used by cookie of UpdateOrder and SetMyOrder. Only the low 32 bits reach the host, so a server
// value of 4294967301 (2^32 + 5) arrives as 5. OrderSucceeded and OrderFailed use a shorter text
// that leaves this out.
constexpr const char* kCookieBack =
    "The `cookie` given to `PlaceOrder` (the low 32 bits of the server's value); 0 when the server's record "
    "carries none.";
// A macro rather than a constant, so that it can be followed directly by a literal and joined into
// one string at compile time; a constexpr pointer cannot be concatenated that way. It ends with ".
// " so that the appended sentence starts after a space. Under the %lld rule, " 42abc" reads as 42.
#define ORDER_NO_IN                                                                                          \
  "The order number (`orderno` of `UpdateOrder`, `no` of `SetMyOrder`, `orderid` of `OrderSucceeded`), as "   \
  "decimal text; not the order id. Read like C `%lld`: leading blanks allowed, trailing text ignored. See " ORDER_IDS \
  ". "
// Text that reads as no number, such as "abc", yields 0, so the code's "no number or 0" clause
// covers both cases with one refusal message.
constexpr const char* kCancelOrderNo =
    ORDER_NO_IN "Null is refused with \"Bad portfolio/symbol parameters!\", text that reads as no number or 0 "
                "with \"Cancel failed, bad orderId %s\".";
// Same as kCancelOrderNo except for the null and bad-number messages, which name Move and orderId
// as MoveOrder reports them.
constexpr const char* kMoveOrderNo =
    ORDER_NO_IN "Null is refused with \"Bad portfolio/orderId parameters!\", text that reads as no number or 0 "
                "with \"Move failed, bad orderId %s\".";
// Shared by the four cancel and move result events. The number comes from the server's reply when
// it names one, otherwise from the call's own argument.
constexpr const char* kOrderNoOfAction =
    "The order number the action was for, as decimal text: the server's reply names it, else it is the number "
    "read from `orderid` of the call. See " ORDER_IDS ".";
// For orderid of UpdateOrder and id of SetMyOrder. The parameter named orderid gets this order-id
// text here, but the order-number text in AddTrade and OrderSucceeded, so the text depends on the
// member and not on the name.
constexpr const char* kOrderIdField =
    "The order id: a second number the server keeps for the order, as decimal text. No method takes it. See " ORDER_IDS
    ".";
// For orderno of UpdateOrder and no of SetMyOrder: the value a host must keep in order to cancel
// or move the order later.
constexpr const char* kOrderNoField =
    "The order number, as decimal text: the number `CancelOrder` and `MoveOrder` take. See " ORDER_IDS ".";
// Shared by AddTick, AddTickHistory, AddTrade and SetMyTrade.
constexpr const char* kTradeTime = "Time of the trade.";
// For the four out-parameters of GetServerVersion. A part missing from the server's text comes
// back as 0.
constexpr const char* kServerVersionPart = "Part of the server's version text; 0 where the text has none.";
// For the four out-parameters of GetKxClientVersion.
constexpr const char* kOwnVersionPart = "Part of this component's version.";

// One entry per parameter, each written as {member, parameter, text}, grouped by interface. Lookup
// is by name, so the order of entries only decides which stale entry is reported first. Names are
// compared byte for byte and must be copied exactly as the type library spells them. A duplicate
// entry passes both coverage passes. The array size is deduced from the initializer, so adding a
// row needs no count change.
constexpr ParamDescription kDescriptions[] = {
    // IKxServer
    {"ListenQuotes", "symbol", kSymbolIn},
    {"CancelQuotes", "symbol", kSymbolIn},
    {"ListenBidAsks", "symbol", kSymbolIn},
    {"CancelBidAsks", "symbol", kSymbolIn},
    {"ListenTicks", "symbol", kSymbolIn},
    {"CancelTicks", "symbol", kSymbolIn},
    {"GetBars", "symbol", kSymbolIn},
    {"GetBars", "interval",
     "Length of the bars, a `KxBarInterval`: `KxBarInterval_Tick` 0, `KxBarInterval_1Min` 1, `KxBarInterval_5Min` "
     "2, `KxBarInterval_10Min` 3, `KxBarInterval_15Min` 4, `KxBarInterval_30Min` 5, `KxBarInterval_60Min` 6, "
     "`KxBarInterval_2Hour` 7, `KxBarInterval_4Hour` 8, `KxBarInterval_Day` 9, `KxBarInterval_Week` 10, "
     "`KxBarInterval_Month` 11, `KxBarInterval_Quarter` 12, `KxBarInterval_Year` 13."},
    {"GetBars", "since",
     "Automation date up to which bars are counted back; rounded to the nearest second. NaN, an infinity or a "
     "date outside 0100-01-01 to 9999-12-31 is refused (\"Bad date parameter: ...\")."},
    {"GetBars", "count", "How many bars to fetch, counted back from `since`."},
    {"ListenPortfolio", "portfolio", kPortfolioIn},
    {"CancelPortfolio", "portfolio", kPortfolioIn},
    {"PlaceOrder", "portfolio", kOrderPortfolio},
    {"PlaceOrder", "symbol", kOrderSymbol},
    {"PlaceOrder", "action", kAction},
    {"PlaceOrder", "type", kType},
    {"PlaceOrder", "validity", kValidity},
    {"PlaceOrder", "price",
     "Price of the order, in the security's price units; must be a finite number. Sent with six decimals."},
    {"PlaceOrder", "amount", "How many lots to trade: a whole number above 0."},
    {"PlaceOrder", "stop",
     "Stop price, in the security's price units, for `KxOrder_Type_Stop` and `KxOrder_Type_StopLimit`; NaN for "
     "none (sent as 0)."},
    {"PlaceOrder", "cookie",
     "The host's tag for the order, any 32-bit number: it comes back in `OrderSucceeded` or `OrderFailed` and in "
     "`cookie` of `UpdateOrder` and `SetMyOrder`. Give every order a unique non-zero cookie: a place whose reply "
     "is lost is found again on the server by it."},
    {"CancelOrder", "portfolio", kOrderPortfolio},
    {"CancelOrder", "symbol", kOrderSymbol},
    {"CancelOrder", "orderid", kCancelOrderNo},
    {"MoveOrder", "portfolio",
     "The portfolio code as `portfolioName` of `AddPortfolio` gives it; null is refused with \"Bad "
     "portfolio/orderId parameters!\", an unknown one with \"Portfolio %s not found\"."},
    {"MoveOrder", "orderid", kMoveOrderNo},
    {"MoveOrder", "targetPrice",
     "The new price, in the security's price units; must be a finite number. Sent with six decimals."},
    {"IsConnected", "connected",
     "`VARIANT_TRUE` (-1) while the session is logged on and has not ended, else `VARIANT_FALSE` (0)."},
    {"connect", "ip", "Host name or address of the server."},
    {"connect", "port",
     "TCP port of the server; the logon tries TLS on it first, then plain unless the settings forbid it "
     "(configuration.md)."},
    {"connect", "login", "The user's login; null is taken as empty."},
    {"connect", "password", "The user's password; null is taken as empty."},
    {"GetMyOrders", "onlyActive", "Written to the log and not used: every order of the portfolio comes back."},
    {"GetMyOrders", "portfolio", kPortfolioQuery},
    {"GetMyTrades", "portfolio", kPortfolioQuery},
    {"GetMyClosePos", "portfolio", kPortfolioQuery},
    {"GetTrades", "symbol", kSymbolIn},
    {"GetTrades", "from",
     "Automation date up to which trades are counted back; rounded to the nearest second. NaN, an infinity or a "
     "date outside 0100-01-01 to 9999-12-31 is refused (\"Bad date parameter: ...\")."},
    {"GetTrades", "count", "How many trades to fetch, counted back from `from`."},
    {"ConfigureClient", "paramsSet",
     "Settings as `key=value` pieces separated by `;` (keys in configuration.md); \"\" changes nothing, null is "
     "refused (\"paramsSet is null ptr, use emply string like no params\")."},
    {"ConfigureServer", "paramsSet", "Ignored."},
    {"GetMoneyAccount", "portfolioID", kPortfolioQuery},
    {"GetMoneyAccount", "moneyAccount",
     "Receives a new BSTR with the portfolio's money-account code from the logon; the caller frees it. Not "
     "written when the call is refused."},
    // IQuarnelVersion
    {"GetServerVersionString", "stversion",
     "The version text the server sent at logon; refused with \"Try to connect first..\" without a session."},
    {"GetServerVersion", "major", kServerVersionPart},
    {"GetServerVersion", "minor", kServerVersionPart},
    {"GetServerVersion", "build", kServerVersionPart},
    {"GetServerVersion", "rev", kServerVersionPart},
    {"GetKxClientVersionString", "stversion", "This component's version text."},
    {"GetKxClientVersion", "major", kOwnVersionPart},
    {"GetKxClientVersion", "minor", kOwnVersionPart},
    {"GetKxClientVersion", "build", kOwnVersionPart},
    {"GetKxClientVersion", "rev", kOwnVersionPart},
    // _IKxClient
    {"Disconnected", "reason",
     "Why the session ended: \"Disconnected by user\" after `disconnect`, else the server's or the component's "
     "text (errors.md lists them)."},
    {"UpdateQuote", "symbol", "The security, as `ListenQuotes` named it."},
    {"UpdateQuote", "datetime", "Time of the quote; 0 when the server sends none."},
    {"UpdateQuote", "open", "Opening price."},
    {"UpdateQuote", "high", "Highest price."},
    {"UpdateQuote", "low", "Lowest price."},
    {"UpdateQuote", "close", "Closing price."},
    {"UpdateQuote", "last", "Price of the last trade."},
    {"UpdateQuote", "volume", "Traded volume, in lots."},
    {"UpdateQuote", "size", "Size of the last trade, in lots."},
    {"UpdateQuote", "bid", "Best bid price."},
    {"UpdateQuote", "ask", "Best ask price."},
    {"UpdateQuote", "bidsize", "Volume at the best bid, in lots."},
    {"UpdateQuote", "asksize", "Volume at the best ask, in lots."},
    {"UpdateQuote", "open_int", "Open interest (open contracts of a future or an option)."},
    {"UpdateQuote", "go_buy", "Margin to buy, in money; NaN when the quote does not carry it."},
    {"UpdateQuote", "go_sell", "Margin to sell, in money; NaN when the quote does not carry it."},
    {"UpdateQuote", "go_base", "Base margin, in money; NaN when the quote does not carry it."},
    {"UpdateQuote", "go_base_backed", "Backed base margin, in money; NaN when the quote does not carry it."},
    {"UpdateQuote", "high_limit", "Highest price allowed; NaN when the quote does not carry it."},
    {"UpdateQuote", "low_limit", "Lowest price allowed; NaN when the quote does not carry it."},
    {"UpdateQuote", "trading_status",
     "The server's trading-status number for the security, passed on unchanged; 0 when the quote does not carry "
     "it."},
    {"UpdateQuote", "volat", "Volatility (options); NaN when the quote does not carry it."},
    {"UpdateQuote", "theor_price", "Theoretical price (options); NaN when the quote does not carry it."},
    {"UpdateBidAsk", "symbol", "The security, as `ListenBidAsks` named it."},
    {"UpdateBidAsk", "row",
     "Row number, from 0 to `nrows` - 1: row r holds the r-th bid and the r-th ask, each side in ascending "
     "price order (bids lowest first)."},
    {"UpdateBidAsk", "nrows", "Rows of this snapshot: the larger of the numbers of bids and asks."},
    {"UpdateBidAsk", "bid", "Price of the row's bid; 0 when the book has fewer bids than rows."},
    {"UpdateBidAsk", "bidsize", "Volume of the row's bid, in lots; 0 when the book has fewer bids than rows."},
    {"UpdateBidAsk", "ask", "Price of the row's ask; 0 when the book has fewer asks than rows."},
    {"UpdateBidAsk", "asksize", "Volume of the row's ask, in lots; 0 when the book has fewer asks than rows."},
    {"AddTick", "symbol", "The security, as `ListenTicks` named it."},
    {"AddTick", "datetime", kTradeTime},
    {"AddTick", "price", "Price of the trade."},
    {"AddTick", "volume", "Volume of the trade, in lots."},
    {"AddTick", "tradeno", kTradeNo},
    {"AddTick", "action", kTickAction},
    {"AddTickHistory", "row", kRow},
    {"AddTickHistory", "nrows", kNrows},
    {"AddTickHistory", "symbol", kRowSymbol},
    {"AddTickHistory", "datetime", kTradeTime},
    {"AddTickHistory", "price", "Price of the trade."},
    {"AddTickHistory", "volume", "Volume of the trade, in lots."},
    {"AddTickHistory", "tradeno", kTradeNo},
    {"AddTickHistory", "action", kTickAction},
    {"AddBar", "row", kRow},
    {"AddBar", "nrows", kNrows},
    {"AddBar", "symbol", kRowSymbol},
    {"AddBar", "interval", "The `KxBarInterval` of the bars, that of `GetBars`."},
    {"AddBar", "datetime",
     "Time stamp of the bar: the end of its period (10:05 for the 5-minute bar from 10:00; 23:59:59 of its last "
     "day for a day or longer)."},
    {"AddBar", "open", "Opening price of the bar."},
    {"AddBar", "high", "Highest price of the bar."},
    {"AddBar", "low", "Lowest price of the bar."},
    {"AddBar", "close", "Closing price of the bar."},
    {"AddBar", "volume", "Volume traded in the bar, in lots."},
    {"AddBar", "open_int", "Open interest at the bar; 0 when the server sends none."},
    {"SetPortfolio", "portfolio", kStreamPortfolio},
    {"SetPortfolio", "cash", "Cash of the portfolio, in money."},
    {"SetPortfolio", "leverage", "Leverage of the portfolio."},
    {"SetPortfolio", "comission", "Commission, in money."},
    {"SetPortfolio", "saldo", "Balance (saldo) of the portfolio, in money."},
    {"AddTrade", "portfolio", kStreamPortfolio},
    {"AddTrade", "symbol", kEventSymbol},
    {"AddTrade", "orderid",
     "The order number of the order the trade filled (despite the name: it matches `orderno` of `UpdateOrder`), "
     "as decimal text. See " ORDER_IDS "."},
    {"AddTrade", "price", "Price of the trade."},
    {"AddTrade", "amount",
     "Amount traded, in lots: negative for `KxOrder_Action_Sell` and `KxOrder_Action_Short`, positive for a buy "
     "or a cover."},
    {"AddTrade", "datetime", kTradeTime},
    {"AddTrade", "tradeno",
     "The exchange's number of the trade, as decimal text; a trade the stream repeats is not fired again."},
    {"UpdateOrder", "portfolio", kStreamPortfolio},
    {"UpdateOrder", "symbol", kEventSymbol},
    {"UpdateOrder", "state", kState},
    {"UpdateOrder", "action", kAction},
    {"UpdateOrder", "type", kType},
    {"UpdateOrder", "validity", kValidity},
    {"UpdateOrder", "price", "Price of the order."},
    {"UpdateOrder", "amount", "Amount of the order, in lots."},
    {"UpdateOrder", "stop", "Stop price of the order, as the server gives it."},
    {"UpdateOrder", "filled", "Amount filled so far, in lots."},
    {"UpdateOrder", "datetime", "Time of the order, as the server gives it."},
    {"UpdateOrder", "orderid", kOrderIdField},
    {"UpdateOrder", "orderno", kOrderNoField},
    {"UpdateOrder", "status_mask", "Always 0: the server's order records do not carry it."},
    {"UpdateOrder", "cookie", kCookieBack},
    {"UpdatePosition", "portfolio", kStreamPortfolio},
    {"UpdatePosition", "symbol", kEventSymbol},
    {"UpdatePosition", "avprice", "Average price of the position."},
    {"UpdatePosition", "amount", "Size of the position, in lots: negative for a short position."},
    {"UpdatePosition", "planned",
     "Planned size of the position, in lots, as the server gives it: negative for a short position."},
    {"AddSymbol", "row", "Row number, from 0 to `nrows` - 1, in the byte order of `symbol`."},
    {"AddSymbol", "nrows", "Number of securities of the session; an empty list fires no row."},
    {"AddSymbol", "symbol", "The security's code: the `symbol` every method takes."},
    {"AddSymbol", "short_name", "Short name of the security."},
    {"AddSymbol", "long_name", "Full name of the security (up to 255 characters)."},
    {"AddSymbol", "type", "Type of the security, as the server's text."},
    {"AddSymbol", "decimals", "Number of decimals of the security's prices."},
    {"AddSymbol", "lot_size", "Number of units of the security in one lot."},
    {"AddSymbol", "punkt", "Point value of the security, as the server gives it."},
    {"AddSymbol", "step", "Price step: the smallest change of price; 0 when the server gives none."},
    {"AddSymbol", "sec_ext_id", "Always a null text."},
    {"AddSymbol", "sec_exch_name", "Code of the security's exchange."},
    {"AddSymbol", "expiry_date", "Expiry of the security; 0 for a security without one."},
    {"AddSymbol", "days_before_expiry",
     "Days, with fraction, from the `GetSymbols` call (UTC) to `expiry_date`; 0 once it has passed, -1 without "
     "expiry."},
    {"AddSymbol", "strike", "Strike price of an option, as the server gives it."},
    {"OrderSucceeded", "cookie", "The `cookie` given to `PlaceOrder`."},
    {"OrderSucceeded", "orderid",
     "The order number of the new order (despite the name), as decimal text: the number `CancelOrder` and "
     "`MoveOrder` take. See " ORDER_IDS "."},
    {"OrderFailed", "cookie", "The `cookie` given to `PlaceOrder`."},
    {"OrderFailed", "orderid", "The order number when the server gave one, else \"0\"; as decimal text."},
    {"OrderFailed", "reason",
     "The server's refusal text, or the component's (\"Order action not sent: ...\", \"Order outcome unknown: "
     "...\"; errors.md lists them)."},
    {"AddPortfolio", "row", "Row number, from 1 to `nrows` (unlike the other row events), in the byte order of "
                            "`portfolioName`."},
    {"AddPortfolio", "nrows", "Number of portfolios of the logon; none fires no row."},
    {"AddPortfolio", "portfolioName", "The portfolio code: the `portfolio` every method takes."},
    {"AddPortfolio", "portfolioExch", "Name of the portfolio's exchange."},
    {"AddPortfolio", "portfolioStatus",
     "`KxPortfolioStatus`, passed as a one-byte integer (VT_I1): `KxPortfolioStatus_Broker` 0, "
     "`KxPortfolioStatus_TrustedManagement` 1, `KxPortfolioStatus_ReadOnly` 2, `KxPortfolioStatus_Blocked` 3, "
     "`KxPortfolioStatus_Restricted` 4, `KxPortfolioStatus_AutoRestricted` 5, `KxPortfolioStatus_OrderNotSigned` "
     "6."},
    {"SetSubscribtionCheckReult", "result", "Never fired: declared for compatibility."},
    {"SetMyTrade", "row", kRow},
    {"SetMyTrade", "nrows", kNrows},
    {"SetMyTrade", "portfolio", kRowPortfolio},
    {"SetMyTrade", "symbol", kEventSymbol},
    {"SetMyTrade", "datetime", kTradeTime},
    {"SetMyTrade", "price", "Price of the trade."},
    {"SetMyTrade", "volume", "Volume of the trade, in lots; never negative (the direction is `buysell`)."},
    {"SetMyTrade", "tradeno", kTradeNo},
    {"SetMyTrade", "buysell", "Direction of the trade, a `KxOrder_Action`: `KxOrder_Action_Buy` 1, "
                              "`KxOrder_Action_Sell` 2, `KxOrder_Action_Short` 3, `KxOrder_Action_Cover` 4."},
    {"SetMyTrade", "orderno", "The order number of the order the trade filled, as decimal text. See " ORDER_IDS "."},
    {"SetMyOrder", "row", kRow},
    {"SetMyOrder", "nrows", kNrows},
    {"SetMyOrder", "portfolio", kRowPortfolio},
    {"SetMyOrder", "symbol", kEventSymbol},
    {"SetMyOrder", "state", kState},
    {"SetMyOrder", "action", kAction},
    {"SetMyOrder", "type", kType},
    {"SetMyOrder", "validity", kValidity},
    {"SetMyOrder", "price", "Price of the order."},
    {"SetMyOrder", "amount", "Amount of the order, in lots."},
    {"SetMyOrder", "stop", "Stop price of the order, as the server gives it."},
    {"SetMyOrder", "filled", "Amount filled so far, in lots."},
    {"SetMyOrder", "datetime", "Time of the order, as the server gives it."},
    {"SetMyOrder", "id", kOrderIdField},
    {"SetMyOrder", "no", kOrderNoField},
    {"SetMyOrder", "cookie", kCookieBack},
    {"SetMyClosePos", "row", kRow},
    {"SetMyClosePos", "nrows", kNrows},
    {"SetMyClosePos", "portfolio", kRowPortfolio},
    {"SetMyClosePos", "symbol", kEventSymbol},
    {"SetMyClosePos", "amount", "Amount of the closed position, in lots."},
    {"SetMyClosePos", "price_buy", "Buy price of the position."},
    {"SetMyClosePos", "price_sell", "Sell price of the position."},
    {"SetMyClosePos", "postime", "Time of the closed position."},
    {"SetMyClosePos", "order_open",
     "The order number of the order that opened the position, as decimal text. See " ORDER_IDS "."},
    {"SetMyClosePos", "order_close",
     "The order number of the order that closed the position, as decimal text. See " ORDER_IDS "."},
    {"OrderCancelSucceeded", "orderid", kOrderNoOfAction},
    {"OrderCancelFailed", "orderid", kOrderNoOfAction},
    {"OrderMoveSucceeded", "orderid", kOrderNoOfAction},
    {"OrderMoveFailed", "orderid", kOrderNoOfAction},
};

#undef ORDER_NO_IN
#undef ORDER_IDS

}  // namespace

// The span covers the whole namespace-scope array, which has static storage, so callers may keep
// it for the life of the program.
std::span<const ParamDescription> paramDescriptions() { return kDescriptions; }

}  // namespace kxdoc
