/*
 * Reads the order-error reply and hands each record to the listener. parseRecord lays out each
 * record as order number, time, text and a rest, and converts the text to CP1251 when the reply
 * declared another charset. The parser and the request share two flags. delivered marks that a
 * record reached the listener, so a later close counts as the reply's end. claimFailure lets only
 * the first of the parser's or the request's errors reach the listener, and it also stops further
 * records. The factory builds a new parser and request for each query.
 */
#include "orders/wexel_cancel_order_request.h"

#include <cstring>

#include "codec/wexel_record_layout.h"
#include "core/wexel_text.h"

namespace wexel {

namespace {

constexpr char kSourceName[] = "src/wexel_cancel_order_request";
constexpr char kServerCodePage[] = "CP1251";
// A record that has not read from this many bytes on is corrupt: the text
// alone may take 2,048.
constexpr int kOrderErrorIncompleteLimit = 2112;

constexpr int kOrderErrorAt = 100;
constexpr WField<WOrderErrorInfo> kOrderErrorLayout[] = {
    {&WOrderErrorInfo::orderNo},
    {&WOrderErrorInfo::time},
    {&WOrderErrorInfo::text},
    {WRecordRest{}},
};

}  // namespace

WGetCancelOrderDescrParser::WGetCancelOrderDescrParser(WexelOrderErrorListener* listener, WContext context)
    : listener_(listener), context_(context) {}

int WGetCancelOrderDescrParser::onHeaderField(const char* name, const char* value) {
  // The header name is matched exactly and case-sensitively; the charset stays empty when no such
  // header comes.
  if (std::strcmp(name, "Content-Type") == 0) charset_ = charsetParameter(value);
  return 0;
}

int WGetCancelOrderDescrParser::parseRecord(const char* data, int size) {
  WNibbleCursor cursor(data, size);
  WOrderErrorInfo info{};
  const WLayoutRead read = readLayout(*this, cursor, info, kOrderErrorLayout, kSourceName, kOrderErrorAt);
  if (!read.ok()) {
    // A failed read of a record shorter than the limit passes 0 (e.g. size 500), while one of
    // 2,112 bytes or more is malformed.
    const int needMore = size < kOrderErrorIncompleteLimit ? 0 : kErrorMalformed;
    return rejectRecord(*this, read, kSourceName, needMore);
  }
  // Conversion runs only for a known charset that differs from CP1251; an empty charset leaves the
  // text as received.
  if (!charset_.empty() && charset_ != kServerCodePage) {
    const std::string converted = convertCharset(info.text, charset_.c_str(), kServerCodePage);
    // The converted text is cut to the buffer less one byte, so the terminator always fits.
    const size_t length = std::min(converted.size(), sizeof info.text - 1);
    std::memcpy(info.text, converted.data(), length);
    info.text[length] = '\0';
  }
  delivered_.store(true);  // before the call: a close seen meanwhile is the reply's end
  if (!failed_.load() && listener_) listener_->onOrderError(info, context_);
  return cursor.bytesSince(2 * size);
}

int WGetCancelOrderDescrParser::onError(int code, const char* text) {
  if (claimFailure() && listener_) listener_->onError(context_, text, code);
  return 0;
}

WGetCancelOrderDescr::WGetCancelOrderDescr(WConnectionManager* manager, WGetCancelOrderDescrParser* parser,
                                           const sockaddr_in& server, WexelOrderErrorListener* listener,
                                           WContext context)
    : WGetRequest<Http>(manager, parser, server), descr_(parser), listener_(listener), context_(context) {}

void WGetCancelOrderDescr::onError(int code, const std::string& text) {
  // A plain close is not logged; whether it is reported depends on delivery below.
  if (code != kErrorClosed) logSocketError(text, code, kOrderErrorSource.name, kOrderErrorSource.line);
  if (code == kErrorClosed && descr_->delivered()) return;
  if (!descr_->claimFailure() || !listener_) return;
  // A close is reported as closed before the reply, with the server address appended.
  listener_->onError(context_, (code == kErrorClosed ? std::string(kTextClosedBeforeReply) : text) + addressSuffix(),
                     code);
}

WGetCancelOrderDescrFactory::WGetCancelOrderDescrFactory(int64_t orderNo, WexelOrderErrorListener* listener,
                                                         WContext context, const sockaddr_in& endpoint)
    : orderNo_(orderNo), listener_(listener), context_(context), endpoint_(endpoint) {}

WHttpRequest* WGetCancelOrderDescrFactory::create(WConnectionManager* manager) {
  // Each create makes a fresh parser, which the request takes as its channel's parser.
  auto* parser = new WGetCancelOrderDescrParser(listener_, context_);
  auto* request = new WGetCancelOrderDescr(manager, parser, endpoint_, listener_, context_);
  request->setUrl(orderErrorUrl(orderNo_));
  return request;
}

}  // namespace wexel
