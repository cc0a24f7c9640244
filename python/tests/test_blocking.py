"""The blocking client: connect waits for Connected or raises the server's
reason, orders answer their outcome, queries their rows (an empty answer
too), events through a blocking iterator; the same inside a running event
loop, as in a notebook."""

import asyncio
import datetime
import threading
import time
import unittest

from support import TIMEOUT, quarnel3

PORTFOLIO = "D-10001"


class Connecting(unittest.TestCase):
    def setUp(self):
        self.sim = quarnel3.Simulator()
        self.addCleanup(self.sim.stop)

    def test_a_failed_connect_raises_the_class_of_its_reason(self):
        host, port, login, _ = self.sim.connection
        with self.assertRaises(quarnel3.RefusedError) as caught:
            quarnel3.connect(host, port, login, "wrong", timeout=TIMEOUT)
        self.assertEqual((caught.exception.description, caught.exception.method),
                         ("Invalid login or password..", "connect"))
        self.sim.stop()
        with self.assertRaises(quarnel3.NotConnectedError):
            quarnel3.connect(host, port, login, "demo", timeout=TIMEOUT)

    def test_calls_block_inside_a_running_event_loop(self):
        async def notebook_cell():
            # A notebook runs cells on its event loop: the blocking calls must work there.
            with quarnel3.connect(*self.sim.connection, timeout=TIMEOUT) as client:
                symbols = client.get_symbols()
                bars = await client.get_bars_async("SBER", quarnel3.BarInterval.MIN1, datetime.datetime.now(), 3)
                return client.is_connected(), symbols, bars

        connected, symbols, bars = asyncio.run(asyncio.wait_for(notebook_cell(), TIMEOUT))
        self.assertTrue(connected)
        self.assertIn("SBER", [s.symbol for s in symbols])
        self.assertEqual([b.row for b in bars], [0, 1, 2])


class Blocking(unittest.TestCase):
    def setUp(self):
        self.client = quarnel3.connect_simulator(timeout=TIMEOUT)
        self.addCleanup(self.client.close)

    def test_orders_answer_their_outcome_or_raise(self):
        placed = self.client.place_order(PORTFOLIO, "SBER", quarnel3.Action.BUY, price=100.0, amount=3, cookie=21)
        self.assertEqual(placed, quarnel3.OrderSucceeded(cookie=21, orderid="1000000001"))
        moved = self.client.move_order(PORTFOLIO, placed.orderid, 101.0)
        self.assertEqual(moved, quarnel3.OrderMoveSucceeded(orderid=placed.orderid))
        active = self.client.get_my_orders(PORTFOLIO)
        self.assertEqual([(o.no, o.price, o.cookie, o.state.active) for o in active],
                         [(placed.orderid, 101.0, 21, True)])
        cancelled = self.client.cancel_order(PORTFOLIO, "SBER", int(placed.orderid))
        self.assertEqual(cancelled, quarnel3.OrderCancelSucceeded(orderid=placed.orderid))
        self.assertEqual(self.client.get_my_orders(PORTFOLIO), [])
        self.assertEqual([o.state for o in self.client.get_my_orders(PORTFOLIO, only_active=False)],
                         [quarnel3.OrderState.CANCELLED])
        cases = [  # (call, error class, description)
            (lambda: self.client.place_order(PORTFOLIO, "SBER", price=100.005, amount=1), quarnel3.RefusedError,
             "Неверная цена"),
            (lambda: self.client.place_order(PORTFOLIO, "NOSUCH", price=100.0, amount=1), quarnel3.ArgumentError,
             "Symbol not found NOSUCH"),
            (lambda: self.client.cancel_order(PORTFOLIO, "SBER", placed.orderid), quarnel3.RefusedError,
             f"CancelOrder of order {placed.orderid} was refused"),
        ]
        for call, cls, description in cases:
            with self.subTest(description=description):
                with self.assertRaises(cls) as caught:
                    call()
                self.assertEqual(caught.exception.description, description)

    def test_lost_replies_resolved_refused_or_unknown(self):
        # The settings apply from the logon on: a session of its own, the
        # first client closed before (a close waits while another client lives).
        self.client.close()
        self.client = quarnel3.connect_simulator(timeout=TIMEOUT, settings="orderResolveMs=1500")
        self.addCleanup(self.client.close)
        self.client.simulator.set_fault("order", "act-then-reset")
        filled = self.client.place_order(PORTFOLIO, "SBER", type=quarnel3.OrderType.MARKET, price=0, amount=1)
        self.assertEqual(filled.orderid, "1000000001")
        self.client.simulator.set_fault("order", "reset-unread")
        with self.assertRaises(quarnel3.RefusedError) as caught:
            self.client.place_order(PORTFOLIO, "SBER", type=quarnel3.OrderType.MARKET, price=0, amount=1)
        self.assertTrue(caught.exception.description.startswith("Order action not found on the server"))
        # Cookie 0: a lost reply cannot be matched on the server, so its outcome stays unknown.
        self.client.simulator.set_fault("order", "act-then-reset")
        with self.assertRaises(quarnel3.OutcomeUnknownError) as caught:
            self.client.place_order(PORTFOLIO, "SBER", type=quarnel3.OrderType.MARKET, price=0, amount=1, cookie=0)
        self.assertTrue(caught.exception.description.startswith("Order outcome unknown"), caught.exception)
        trades = self.client.get_my_trades(PORTFOLIO)
        self.assertEqual([(t.buysell, t.volume) for t in trades], [(quarnel3.Action.BUY, 1.0)] * 2)
        self.assertEqual(trades[0].orderno, filled.orderid)

    def test_an_order_whose_session_ends_meanwhile_has_an_unknown_outcome(self):
        self.client.simulator.set_fault("order", "delay", delay_ms=3000)
        threading.Timer(0.3, self.client.disconnect).start()
        with self.assertRaises(quarnel3.OutcomeUnknownError) as caught:
            self.client.place_order(PORTFOLIO, "SBER", price=100.0, amount=1)
        self.assertIn("Order outcome unknown", str(caught.exception))

    def test_queries_answer_their_rows_and_an_empty_answer_at_once(self):
        symbols = self.client.get_symbols()
        self.assertEqual([s.row for s in symbols], list(range(len(symbols))))
        self.assertEqual([p.portfolio_name for p in self.client.get_portfolio_list()], [PORTFOLIO, "D-10001F"])
        now = datetime.datetime.now()
        for interval, count in [(quarnel3.BarInterval.MIN5, 7), (quarnel3.BarInterval.DAY, 2)]:
            with self.subTest(interval=interval):
                bars = self.client.get_bars("SBER", interval, now, count)
                self.assertEqual(len(bars), count)
                self.assertTrue(all(b.interval == interval and b.symbol == "SBER" for b in bars))
        self.assertEqual(len(self.client.get_trades("SBER", now, 4)), 4)
        started = time.monotonic()
        self.assertEqual(self.client.get_bars("SBER", quarnel3.BarInterval.MIN5, datetime.datetime(1990, 1, 1), 5),
                         [])
        self.assertEqual(self.client.get_my_closed_positions(PORTFOLIO), [])
        self.assertLess(time.monotonic() - started, TIMEOUT / 2)
        self.client.disconnect()
        with self.assertRaises(quarnel3.NotConnectedError):
            self.client.get_my_trades(PORTFOLIO)

    def test_events_come_through_a_blocking_iterator(self):
        with self.client.events("UpdateQuote", "AddTick", timeout=TIMEOUT) as events:
            self.client.listen_quotes("SBER")
            self.client.listen_ticks("SBER")
            seen = {type(event) for event, _ in zip(events, range(20))}
        self.assertEqual(seen, {quarnel3.Quote, quarnel3.Tick})
        with self.assertRaises(quarnel3.TimedOutError):
            self.client.events("OrderMoveFailed", timeout=0.2).get()
        events = self.client.events("Disconnected")
        threading.Timer(0.2, self.client.close).start()
        self.assertEqual(list(events), [])  # ends when the client closes


if __name__ == "__main__":
    unittest.main()
