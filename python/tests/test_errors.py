"""Errors where they happen: the component's texts by class, a refused logon
raised from the wait for it, waiting inside a coroutine, names that do not
exist."""

import asyncio
import time
import unittest

from support import TIMEOUT, SessionTest, quarnel3

E_FAIL = -2147467259
DISP_E_TYPEMISMATCH = -2147352571

TEXT_CLASSES = [
    ("Connection not established.. try to connect first!", None, quarnel3.NotConnectedError),
    ("Session not ready: the securities list is still loading, wait for Connected", None, quarnel3.NotConnectedError),
    ("Try to connect first..", None, quarnel3.NotConnectedError),
    ("Connection timeout..", None, quarnel3.NotConnectedError),
    ("Connection closed before the reply (10.0.0.5:443)", None, quarnel3.NotConnectedError),
    ("Create SSL session failed (127.0.0.1:9443)", None, quarnel3.NotConnectedError),
    ("No data from server for 30 s", None, quarnel3.NotConnectedError),
    ("Not autorized..", None, quarnel3.RefusedError),
    ("Order action not sent: the order connection was closed before it was sent", None, quarnel3.RefusedError),
    ("Order action not found on the server after its reply was lost (orderResolveMs passed)", None,
     quarnel3.RefusedError),
    ("Symbol not found NOSUCH", E_FAIL, quarnel3.ArgumentError),
    ("Portfolio nosuch not found", E_FAIL, quarnel3.ArgumentError),
    ("Bad portfolio/symbol parameters!", E_FAIL, quarnel3.ArgumentError),
    ("Bad order parameters: Amount 1.6 is not a whole number above 0", E_FAIL, quarnel3.ArgumentError),
    ("Bad date parameter: Since nan is not a date from 0100-01-01 to 9999-12-31", E_FAIL, quarnel3.ArgumentError),
    ("Cancel failed, bad orderId 0", E_FAIL, quarnel3.ArgumentError),
    ("Move failed, bad orderId x", E_FAIL, quarnel3.ArgumentError),
    ("PlaceOrder: argument 3 (action): cannot be a VT_I4", DISP_E_TYPEMISMATCH, quarnel3.ArgumentError),
    ("Order outcome unknown: the host disconnected before it was known; check GetMyOrders", None,
     quarnel3.OutcomeUnknownError),
    ("Order reply lost: Connection closed before the reply", None, quarnel3.OutcomeUnknownError),
    ("KxServer::connect(): Wexel startup failed..", E_FAIL, quarnel3.Error),
]


class ErrorClasses(unittest.TestCase):
    def test_the_components_texts_map_to_their_classes(self):
        for text, hresult, cls in TEXT_CLASSES:
            with self.subTest(text=text):
                self.assertIs(quarnel3.error_class(text, hresult), cls)
                self.assertTrue(issubclass(cls, quarnel3.Error))

    def test_the_classes_are_also_the_builtin_kinds(self):
        self.assertTrue(issubclass(quarnel3.ArgumentError, ValueError))
        self.assertTrue(issubclass(quarnel3.TimedOutError, TimeoutError))


class RaisedWhereTheyHappen(SessionTest):
    def test_a_refused_logon_raises_from_the_wait_with_the_servers_text(self):
        host, port, login, _ = self.sim.connection
        self.client.connect(host, port, login, "wrong")
        started = time.monotonic()
        with self.assertRaises(quarnel3.RefusedError) as caught:
            self.client.wait("Connected", timeout=TIMEOUT)
        self.assertLess(time.monotonic() - started, TIMEOUT / 2)
        self.assertEqual(caught.exception.description, "Invalid login or password..")
        self.assertEqual(caught.exception.method, "wait Connected")

    def test_a_server_that_cannot_be_reached_raises_not_connected(self):
        port = self.sim.port
        self.sim.stop()
        self.client.connect("127.0.0.1", port, "demo", "demo")
        with self.assertRaises(quarnel3.NotConnectedError):
            self.client.wait("Connected", timeout=TIMEOUT)

    def test_refused_calls_raise_their_kind(self):
        with self.assertRaises(quarnel3.NotConnectedError):
            self.client.ListenQuotes("SBER")
        self.connect()
        with self.assertRaises(quarnel3.ArgumentError) as caught:
            self.client.ListenQuotes("NOSUCH")
        self.assertEqual(caught.exception.description, "Symbol not found NOSUCH")
        with self.assertRaises(quarnel3.ArgumentError):
            self.client.PlaceOrder("D-10001", "SBER", "purchase", 2, 1, 100.0, 1, 0.0, 7)

    def test_a_second_logon_after_disconnect_is_awaited_again(self):
        self.connect()
        self.client.disconnect()
        self.client.connect(*self.sim.connection)
        self.assertEqual(self.client.wait("Connected", count=2, timeout=TIMEOUT), {"event": "Connected"})

    def test_waiting_in_a_coroutine_is_awaitable_and_the_blocking_form_refuses(self):
        async def session():
            self.client.connect(*self.sim.connection)
            with self.assertRaises(RuntimeError) as caught:
                self.client.wait("Connected")
            self.assertIn("await client.wait_async('Connected')", str(caught.exception))
            ticks = 0

            async def tick():
                nonlocal ticks
                while True:
                    ticks += 1
                    await asyncio.sleep(0.001)

            ticker = asyncio.create_task(tick())
            connected = await self.client.wait_async("Connected", timeout=TIMEOUT)
            ticker.cancel()
            return connected, ticks

        connected, ticks = asyncio.run(session())
        self.assertEqual(connected, {"event": "Connected"})
        self.assertGreater(ticks, 0)  # the loop ran on while it waited

    def test_names_that_do_not_exist_say_which_do(self):
        with self.assertRaises(AttributeError) as caught:
            self.client.ListenQuote("SBER")
        self.assertIn("did you mean ListenQuotes", str(caught.exception))
        for call in (lambda: self.client.wait("Conected"), lambda: self.client.on("UpdateQuotes", print)):
            with self.assertRaises(ValueError) as caught:
                call()
            self.assertIn("did you mean", str(caught.exception))
        started = time.monotonic()
        with self.assertRaises(ValueError):
            self.client.wait("NoSuchEvent", timeout=TIMEOUT)
        self.assertLess(time.monotonic() - started, 1.0)

    def test_a_wait_that_runs_out_raises_timed_out(self):
        with self.assertRaises(quarnel3.TimedOutError) as caught:
            self.client.wait("UpdateQuote", timeout=0.2)
        self.assertIsInstance(caught.exception, TimeoutError)
        self.assertIn("did not come within 0.2 s", caught.exception.description)


if __name__ == "__main__":
    unittest.main()
