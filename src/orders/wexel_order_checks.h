// The checks an order action passes before anything is sent: every index
// inside its table, every price and amount a finite number, amounts whole and
// positive. Each answers an empty text for a sound action, else what is wrong,
// naming the argument ("amount 1.6 is not a whole number").
#pragma once

#include <string>

#include "orders/wexel_order_urls.h"

namespace wexel {

std::string placeOrderProblem(const WPlaceOrderFields& order);
std::string takestopOrderProblem(const WTakestopOrderFields& order);
std::string icebergOrderProblem(const WIcebergOrderFields& order);
std::string expireOrderProblem(const WExpireOrderFields& order);
std::string moveOrderProblem(int64_t orderNo, double price);
std::string cancelOrderProblem(int orderKind, int64_t orderNo);

// "Order action not sent: Bad order parameters: " and the problem.
std::string badOrderText(const std::string& problem);

}  // namespace wexel
