"""Every public name of quarnel3 used with its annotations: run_tests.sh
checks this file and the examples with mypy --strict, and it runs as a test
against kexsim."""

from __future__ import annotations

import asyncio
import datetime
import math
import unittest
from typing import Any, Dict, List, Optional

from support import TIMEOUT

import quarnel3  # after support, which sets the environment


def describe(event: quarnel3.Event) -> str:
    """Every event class by name, as a handler of typed events would."""
    match event:
        case quarnel3.Quote(symbol=symbol, last=last):
            return f"quote {symbol} {last}"
        case quarnel3.BookRow() | quarnel3.Tick() | quarnel3.TickHistory() | quarnel3.Bar():
            return "market"
        case quarnel3.Balance() | quarnel3.Trade() | quarnel3.Order() | quarnel3.Position():
            return "portfolio"
        case quarnel3.Symbol() | quarnel3.Portfolio() | quarnel3.SubscriptionCheck():
            return "list"
        case quarnel3.MyOrder() | quarnel3.MyTrade() | quarnel3.ClosedPosition():
            return "query"
        case quarnel3.OrderSucceeded() | quarnel3.OrderFailed():
            return "order"
        case (quarnel3.OrderCancelSucceeded() | quarnel3.OrderCancelFailed() | quarnel3.OrderMoveSucceeded()
              | quarnel3.OrderMoveFailed()):
            return "action"
        case quarnel3.Connected() | quarnel3.Disconnected():
            return "session"
    return "other"


class PublicApi(unittest.TestCase):
    def test_every_public_name_in_typed_use(self) -> None:
        names: List[str] = list(quarnel3.__all__)
        self.assertIn("connect", names)
        self.assertEqual(quarnel3.__version__, "1.0.0")
        self.assertIn("PlaceOrder", quarnel3.METHODS)
        self.assertIn("AddBar", quarnel3.EVENTS)
        self.assertEqual(quarnel3.PYTHON_NAMES["GetMyClosePos"], "get_my_closed_positions")
        self.assertIs(quarnel3.EVENT_TYPES["UpdateOrder"], quarnel3.Order)
        self.assertTrue(quarnel3.default_module().endswith(".so"))
        self.assertIs(quarnel3.error_class("Order outcome unknown: x"), quarnel3.OutcomeUnknownError)
        self.assertTrue(issubclass(quarnel3.ArgumentError, quarnel3.Error))
        self.assertTrue(issubclass(quarnel3.NotConnectedError, quarnel3.Error))
        self.assertTrue(issubclass(quarnel3.TimedOutError, quarnel3.Error))
        self.assertEqual((quarnel3.OrderType.STOP_LIMIT, quarnel3.Validity.GTC, quarnel3.PortfolioStatus.BLOCKED,
                          quarnel3.OrderState.SYSTEM_CANCEL), (4, 2, 3, 9))
        self.assertTrue(quarnel3.OrderState.PARTIAL.active)
        event: Dict[str, Any] = {"event": "OrderFailed", "cookie": 1, "orderid": "0", "reason": "no"}
        self.assertEqual(describe(quarnel3.typed_event(event)), "order")

        with quarnel3.Simulator() as sim, quarnel3.Client() as client:
            client.connect(*sim.connection)
            self.assertEqual(client.wait("Connected", timeout=TIMEOUT), {"event": "Connected"})
            quotes: List[quarnel3.Quote] = []

            def on_quote(quote: quarnel3.Quote) -> None:
                quotes.append(quote)

            client.on_typed("UpdateQuote", on_quote)
            client.listen_quotes("SBER", policy=quarnel3.Policy.CONFLATE)
            client.wait("UpdateQuote", timeout=TIMEOUT)
            client.off_typed("UpdateQuote", on_quote)
            self.assertTrue(describe(quotes[0]).startswith("quote SBER"))

            async def one_event() -> Optional[quarnel3.Event]:
                stream: quarnel3.EventStream[quarnel3.Event] = client.typed_events("UpdateQuote")
                async for quote in stream:
                    self.assertGreaterEqual(stream.stats().delivered, 1)
                    return quote
                return None

            self.assertIsInstance(asyncio.run(one_event()), quarnel3.Quote)
            client.set_policy("UpdateQuote", "SBER", None)
            stats: quarnel3.Stats = client.stats()
            self.assertEqual(stats.produced, stats.delivered + stats.conflated + stats.dropped + stats.queued)

        with quarnel3.Simulator() as sim:
            try:
                quarnel3.connect(*sim.connection[:3], "wrong", timeout=TIMEOUT)
            except quarnel3.RefusedError as refused:
                self.assertEqual(refused.description, "Invalid login or password..")

        with quarnel3.connect_simulator(timeout=TIMEOUT) as blocking:
            self.assertIsInstance(blocking, quarnel3.BlockingClient)
            assert blocking.simulator is not None
            order: quarnel3.OrderSucceeded = blocking.place_order(
                "D-10001", "SBER", quarnel3.Action.BUY, price=100.0, amount=1, stop=math.nan)
            bars: List[quarnel3.Bar] = blocking.get_bars("SBER", quarnel3.BarInterval.MIN1, datetime.datetime.now(), 2)
            self.assertEqual(len(bars), 2)
            rows: List[quarnel3.MyOrder] = blocking.get_my_orders("D-10001")
            self.assertEqual([row.no for row in rows], [order.orderid])
            events: quarnel3.EventQueue[quarnel3.Event] = blocking.events("OrderMoveFailed", timeout=0.1)
            with self.assertRaises(quarnel3.TimedOutError):
                events.get()
            events.close()

            async def order_actions() -> List[object]:
                moved = await blocking.move_order_async("D-10001", order.orderid, 101.0)
                mine = await blocking.get_my_orders_async("D-10001", only_active=False)
                cancelled = await blocking.cancel_order_async("D-10001", "SBER", order.orderid)
                return [moved, mine, cancelled, await blocking.get_symbols_async(),
                        await blocking.get_portfolio_list_async(), await blocking.get_my_trades_async("D-10001"),
                        await blocking.get_my_closed_positions_async("D-10001"),
                        await blocking.get_trades_async("SBER", datetime.datetime.now(), 2)]

            moved, mine, cancelled, *lists = asyncio.run(order_actions())
            self.assertIsInstance(moved, quarnel3.OrderMoveSucceeded)
            self.assertIsInstance(cancelled, quarnel3.OrderCancelSucceeded)
            self.assertTrue(all(isinstance(rows, list) for rows in [mine, *lists]))


if __name__ == "__main__":
    unittest.main()
