/*
 * Serves the order endpoints: each path in kActions reads its query into an OrderForm, passes it
 * to the MatchingEngine through its perform function, and sends the result as a small tagged body
 * with X-Order-NO headers in the session's charset. The session's injected fault acts around that
 * step: a status fault answers before the engine sees the request, the act-then faults let the
 * engine act but send nothing, and others bend or repeat the reply. The order-error path answers
 * with the engine's notes as binary records.
 */
#include "kexsim_orders.h"

#include <strings.h>

#include <utility>

#include "kexsim_order_form.h"
#include "kexsim_order_texts.h"
#include "kexsim_record_writer.h"

namespace kexsim {
namespace {

using Perform = ActionResult (*)(MatchingEngine& engine, const std::string& login, OrderForm& form);

// The cookie a place request sent, under either of its names.
uint32_t cookieOf(const OrderForm& form) {
  // If both names are present, ext_order_id wins.
  return form.has("ext_order_id") ? form.cookie("ext_order_id") : form.cookie("mark_order_id");
}

// The reader picks the ticket's type and fields; the reply echoes the ticket's cookie even when
// the order is refused.
template <OrderTicket (*read)(OrderForm&)>
ActionResult place(MatchingEngine& engine, const std::string& login, OrderForm& form) {
  OrderTicket ticket = read(form);
  OrderOutcome outcome = engine.place(login, ticket);
  return {outcome.number, ticket.cookie, outcome.text};
}

ActionResult move(MatchingEngine& engine, const std::string& login, OrderForm& form) {
  std::string portfolio = form.text("portfolio");
  int64_t number = form.integer("orderno");
  double price = form.number("price");
  // Checked after every field is read, so any bad or missing field refuses without reaching the
  // engine; the number is echoed as read.
  if (!form.wellFormed()) return {number, 0, order_text::kBadParameters};
  OrderOutcome outcome = engine.move(login, portfolio, number, price);
  return {outcome.number, 0, outcome.text};
}

// Serves both cancel paths, plain and iceberg.
ActionResult cancel(MatchingEngine& engine, const std::string& login, OrderForm& form) {
  std::string portfolio = form.text("portfolio");
  int64_t number = form.integer("orderno");
  if (!form.wellFormed()) return {number, 0, order_text::kBadParameters};
  OrderOutcome outcome = engine.cancel(login, portfolio, number);
  return {outcome.number, 0, outcome.text};
}

// tag names the reply's element and also steers the wrong-tag bend.
struct OrderAction {
  const char* path;
  const char* tag;
  Perform perform;
};

constexpr OrderAction kActions[] = {
    {"/kx2/place-order.php", "place-order", place<placeTicket>},
    {"/kx2/place-takestop-order.php", "place-order", place<takeStopTicket>},
    {"/kx2/place-iceberg.php", "place-order", place<icebergTicket>},
    {"/kx2/place-expiry-order.php", "place-order", place<expiryTicket>},
    {"/kx2/move-order.php", "move-order", move},
    {"/kx2/cancel-order.php", "cancel-order", cancel},
    {"/kx2/cancel-iceberg.php", "cancel-order", cancel},
};

constexpr const char* kOrderErrorPath = "/kx2/get-order-error.php";

// An unknown path falls back to the first entry, plain placing.
const OrderAction& actionOf(const std::string& path) {
  for (const OrderAction& action : kActions) {
    if (path == action.path) return action;
  }
  return kActions[0];
}

// A charset fault overrides the scenario's charset for both headers and text.
std::string charsetOf(const Exchange& exchange) {
  if (exchange.fault.type == FaultType::kCharset) return exchange.fault.charset;
  return exchange.server.scenario.orders.charset;
}

// Keep-alive for a request that asks for it, on a reply the client reads as a
// normal one (200 or 500); the reply that reaches the limit closes. Answers
// whether the connection stays open.
bool addConnectionFields(const Exchange& exchange, int status, ReplyHead& head) {
  const OrderSettings& settings = exchange.server.scenario.orders;
  bool asked = strcasecmp(exchange.request.header("Connection").c_str(), "keep-alive") == 0;
  if (!asked || (status != 200 && status != 500)) return false;
  // With max 3, the first reply on a connection announces max=3 and stays open, the second stays
  // open, and the third closes. A max of 0 or less keeps it open with no Keep-Alive field.
  int max = settings.keepAliveMax;
  if (max > 0 && exchange.sequence == 1) {
    head.fields.emplace_back("Keep-Alive", "timeout=" + std::to_string(settings.keepAliveTimeout) +
                                               ", max=" + std::to_string(max));
  }
  bool open = max <= 0 || exchange.sequence < max;
  head.connection = open ? "Keep-Alive" : "close";
  return open;
}

// An action reply as sent: an odd-reply fault may bend any part of it.
struct ActionReply {
  int status = 200;
  std::string tag;
  ActionResult result;
  bool emptyBody = false;
};

void sendReply(Exchange& exchange, const ActionReply& reply) {
  std::string charset = charsetOf(exchange);
  ReplyHead head{reply.status, "text/html; charset=" + charset};
  // The cookie header is sent even when the number header is left out.
  if (exchange.fault.type != FaultType::kOmitOrderNo) {
    head.fields.emplace_back("X-Order-NO", std::to_string(reply.result.number));
  }
  head.fields.emplace_back("X-Order-NO-EXT", std::to_string(reply.result.cookie));
  bool open = addConnectionFields(exchange, reply.status, head);
  const std::string& tag = reply.tag;
  std::string text = encodeText(reply.result.text, charset);
  // A successful placement yields "<place-order></place-order>".
  std::string body = reply.emptyBody ? "" : "<" + tag + ">" + text + "</" + tag + ">";
  // The connection stays open only if the send succeeded and the keep-alive rules allow it.
  exchange.keepOpen = exchange.reply.sendText(head, body) && open;
}

using Bend = void (*)(ActionReply& reply);

// The odd replies to an action the exchange performed.
constexpr std::pair<FaultType, Bend> kBends[] = {
    {FaultType::kWrongCookie, [](ActionReply& reply) { reply.result.cookie += 1000; }},
    {FaultType::kWrongTag,
     [](ActionReply& reply) { reply.tag = reply.tag == "place-order" ? "cancel-order" : "place-order"; }},
    {FaultType::kUnknownTag, [](ActionReply& reply) { reply.tag = "frobnicate-order"; }},
    {FaultType::kEmpty500,
     [](ActionReply& reply) {
       // addConnectionFields still treats 500 as a normal reply for keep-alive.
       reply.status = 500;
       reply.emptyBody = true;
     }},
};

// Faults missing from kBends leave the reply unchanged.
void bend(FaultType fault, ActionReply& reply) {
  for (const auto& [type, apply] : kBends) {
    if (type == fault) apply(reply);
  }
}

}  // namespace

const char* statusFaultText(int status) {
  return status == 403 ? order_text::kForbidden : order_text::kServerError;
}

void sendActionReply(Exchange& exchange, int status, const std::string& tag, const ActionResult& result) {
  sendReply(exchange, {status, tag, result});
}

namespace {

// The faults that leave an action's fate unknown: the exchange did it, but
// the connection ends with no reply, closed (the server sends FIN once the
// handler returns) or reset. Answers whether the reply is to be left out.
bool endsUnanswered(Exchange& exchange) {
  // The reset happens before the handler returns, so nothing more reaches the client.
  if (exchange.fault.type == FaultType::kActThenReset) exchange.connection.reset();
  return exchange.fault.type == FaultType::kActThenClose || exchange.fault.type == FaultType::kActThenReset;
}

void serveOrderAction(Exchange& exchange) {
  const OrderAction& action = actionOf(exchange.request.path);
  OrderForm form(exchange.request.query);
  if (exchange.fault.type == FaultType::kStatus) {
    // Refused before it reaches the exchange: the reply names what was asked.
    int64_t number = form.has("orderno") ? form.integer("orderno") : 0;
    sendActionReply(exchange, exchange.fault.status, action.tag,
                    {number, cookieOf(form), statusFaultText(exchange.fault.status)});
    return;
  }
  // The engine acts before any of the later faults apply, so the order exists even when no reply
  // arrives.
  ActionResult result = action.perform(exchange.server.matching, exchange.login, form);
  if (endsUnanswered(exchange)) return;
  ActionReply reply{200, action.tag, result};
  bend(exchange.fault.type, reply);
  sendReply(exchange, reply);
  // The second reply goes out only if the first left the connection open.
  if (exchange.fault.type == FaultType::kReplyTwice && exchange.reply.open()) {
    // The same order, but the opposite outcome.
    reply.result.text = reply.result.text.empty() ? order_text::kServerError : "";
    sendReply(exchange, reply);
  }
}

// Runs no catchUp; an order the user does not have yields one unknown-order note dated now.
void serveOrderError(Exchange& exchange) {
  OrderForm form(exchange.request.query);
  int64_t number = form.integer("orderno");
  std::optional<std::vector<OrderNote>> notes = exchange.server.matching.notes(exchange.login, number);
  if (!notes) notes = {{number, exchange.server.market.now(), order_text::kUnknownOrder}};
  std::string charset = charsetOf(exchange);
  // If the head cannot be sent, no records follow.
  if (!exchange.reply.sendHead(200, "application/octet-stream; charset=" + charset)) return;
  std::vector<std::string> records;  // one per refusal, in one block
  for (const OrderNote& note : *notes) {
    records.push_back(
        RecordWriter().int64(note.number).dateTime(note.time).string(encodeText(note.text, charset)).recordEnd().take());
  }
  exchange.reply.sendRecords(std::move(records));
}

}  // namespace

// Each action path gets a route, and the error path is added last.
std::vector<Route> orderRoutes() {
  std::vector<Route> routes;
  for (const OrderAction& action : kActions) {
    routes.push_back({action.path, kOrderKind, true, serveOrderAction, true});
  }
  routes.push_back({kOrderErrorPath, kOrderErrorKind, true, serveOrderError});
  return routes;
}

}  // namespace kexsim
