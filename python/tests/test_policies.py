"""A consumer slower than kexsim's unpaced quotes firehose: what each policy
gives it (conflate: the latest, at most one waiting; block: everything, in
order; drop: counted losses), that the counts add up, and that a blocked
component thread neither deadlocks a handler that calls the component nor
keeps close() waiting."""

import asyncio
import threading
import time
import unittest

from support import TIMEOUT, quarnel3

SLOW = 0.05          # seconds a consumer spends per event
CONSUME = 1.5        # seconds it consumes
STAMP_STATUS = 77    # the firehose's quote stamped with its send time (in theor_price)
QUOTES_PER_BLOCK = 64


def adds_up(stats):
    return stats.produced == stats.delivered + stats.conflated + stats.dropped + stats.queued


class Firehose(unittest.TestCase):
    """A client connected to a kexsim whose quotes come unpaced."""
    queue_size = 32

    def setUp(self):
        self.sim = quarnel3.Simulator(firehose=-1)
        self.addCleanup(self.sim.stop)
        self.client = quarnel3.Client(queue_size=self.queue_size)
        self.addCleanup(self.client.close)
        self.client.connect(*self.sim.connection)
        self.client.wait("Connected", timeout=TIMEOUT)

    def consume_slowly(self, policy):
        """Quotes of SBER read by a consumer that sleeps per event; answers
        them and the stream's counts taken as each was read."""
        async def consume():
            quotes, seen = [], []
            async with self.client.typed_events("UpdateQuote") as stream:
                self.client.listen_quotes("SBER", policy=policy)
                end = time.monotonic() + CONSUME
                async for quote in stream:
                    quotes.append(quote)
                    seen.append(stream.stats())
                    if time.monotonic() > end:
                        return quotes, seen, stream.stats()
                    time.sleep(SLOW)
            return quotes, seen, None

        return asyncio.run(asyncio.wait_for(consume(), TIMEOUT))


class SlowStream(Firehose):
    def test_conflate_keeps_only_the_latest_waiting(self):
        quotes, seen, last = self.consume_slowly(quarnel3.Policy.CONFLATE)
        self.assertGreater(len(quotes), 10)
        # One symbol: never more than one quote waits, so what the consumer
        # reads next is at most one update behind the server.
        self.assertEqual(max(s.max_queued for s in seen), 1)
        self.assertGreater(last.conflated, 1000)
        self.assertEqual(last.dropped, 0)
        self.assertTrue(adds_up(last), last)
        stamps = [q.theor_price for q in quotes if q.trading_status == STAMP_STATUS]
        self.assertEqual(stamps, sorted(stamps))

    def test_block_loses_nothing_and_keeps_the_order(self):
        async def consume():
            quotes = []
            async with self.client.typed_events("UpdateQuote") as stream:
                self.client.listen_quotes("SBER", policy=quarnel3.Policy.BLOCK)
                slow_until = time.monotonic() + CONSUME
                async for quote in stream:
                    quotes.append(quote)
                    if time.monotonic() < slow_until:
                        time.sleep(SLOW)
                    elif sum(q.trading_status == STAMP_STATUS for q in quotes) >= 4:
                        return quotes, stream.stats()
            return quotes, None

        quotes, last = asyncio.run(asyncio.wait_for(consume(), TIMEOUT))
        self.assertEqual((last.conflated, last.dropped), (0, 0))
        self.assertGreater(last.waits, 0)  # the component's thread waited for the slow consumer
        self.assertLessEqual(last.max_queued, self.queue_size)
        self.assertGreaterEqual(last.delivered, len(quotes))
        self.assertTrue(adds_up(last), last)
        # Every block of the firehose arrives whole and in order, across the
        # slow part too: a stamped quote, the block's quotes, the next stamp.
        at = [i for i, q in enumerate(quotes) if q.trading_status == STAMP_STATUS]
        self.assertEqual({b - a for a, b in zip(at, at[1:])}, {QUOTES_PER_BLOCK + 1})
        stamps = [quotes[i].theor_price for i in at]
        self.assertEqual(stamps, sorted(set(stamps)))

    def test_drop_counts_what_it_drops(self):
        quotes, seen, last = self.consume_slowly(quarnel3.Policy.DROP)
        self.assertGreater(len(quotes), 10)
        self.assertGreater(last.dropped, 1000)
        self.assertEqual(last.conflated, 0)
        self.assertLessEqual(last.max_queued, self.queue_size)
        self.assertTrue(adds_up(last), last)
        self.assertTrue(all(adds_up(s) for s in seen))
        total = self.client.stats()
        self.assertTrue(adds_up(total), total)
        self.assertGreaterEqual(total.dropped, last.dropped)


class BlockedProducer(Firehose):
    queue_size = 8

    def test_a_handler_that_calls_the_component_does_not_deadlock_and_close_returns(self):
        calls = []

        def slow(quote):
            time.sleep(SLOW / 5)
            calls.append(self.client.is_connected())  # into the component while its thread waits

        self.client.on_typed("UpdateQuote", slow)
        self.client.listen_quotes("SBER", policy=quarnel3.Policy.BLOCK)
        deadline = time.monotonic() + TIMEOUT
        while len(calls) < 40 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertGreaterEqual(len(calls), 40)
        self.assertTrue(all(calls))
        self.assertGreater(self.client.stats().waits, 0)
        started = time.monotonic()
        self.client.close()
        self.assertLess(time.monotonic() - started, 5.0)

    def test_order_outcomes_are_never_conflated_or_dropped(self):
        # Quotes of the firehose conflate and drop around an order's events.
        self.client.listen_quotes("SBER", policy=quarnel3.Policy.DROP)
        outcomes = []
        done = threading.Event()

        def outcome(event):
            outcomes.append(event)
            done.set()

        self.client.on_typed("UpdateQuote", lambda q: time.sleep(0.001))
        self.client.on_typed("OrderSucceeded", outcome)
        self.client.place_order("D-10001", "SBER", price=100.0, amount=1, cookie=41)
        self.assertTrue(done.wait(TIMEOUT))
        self.assertEqual([(o.cookie, o.orderid) for o in outcomes], [(41, "1000000001")])


if __name__ == "__main__":
    unittest.main()
