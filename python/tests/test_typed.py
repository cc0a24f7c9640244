"""The typed API against the type library: every event has its dataclass
with the parameters as fields of matching types, every method its snake_case
form with its parameters; typed events live from kexsim."""

import asyncio
import dataclasses
import datetime
import inspect
import typing
import unittest

from support import TIMEOUT, SessionTest, quarnel3
from quarnel3 import _quarnel3
from quarnel3.model import field_types, snake_case

# The parameters declared as automation enumerations, by event.
ENUM_FIELDS = {
    ("AddTick", "action"): quarnel3.Action, ("AddTickHistory", "action"): quarnel3.Action,
    ("AddBar", "interval"): quarnel3.BarInterval,
    ("UpdateOrder", "state"): quarnel3.OrderState, ("UpdateOrder", "action"): quarnel3.Action,
    ("UpdateOrder", "type"): quarnel3.OrderType, ("UpdateOrder", "validity"): quarnel3.Validity,
    ("SetMyOrder", "state"): quarnel3.OrderState, ("SetMyOrder", "action"): quarnel3.Action,
    ("SetMyOrder", "type"): quarnel3.OrderType, ("SetMyOrder", "validity"): quarnel3.Validity,
    ("SetMyTrade", "buysell"): quarnel3.Action, ("AddPortfolio", "portfolio_status"): quarnel3.PortfolioStatus,
}
# Variant type -> the Python types a field of it may have.
PYTHON_TYPES = {
    "BSTR": (str, typing.Optional[str]),
    "DATE": (typing.Optional[datetime.datetime],),
    "R8": (float,),
    "I4": (int,), "INT": (int,), "I1": (int,),
}
# Parameters whose Python name is not their snake_case.
RENAMED = {"ip": "host", "orderid": "order_no", "targetPrice": "price", "from": "since", "portfolioID": "portfolio",
           "paramsSet": "settings", "onlyActive": "only_active"}


class TypeLibrary(unittest.TestCase):
    def test_every_event_has_a_dataclass_with_its_parameters(self):
        self.assertEqual(set(quarnel3.EVENT_TYPES), set(_quarnel3.EVENT_PARAMS))
        for event, params in _quarnel3.EVENT_PARAMS.items():
            cls = quarnel3.EVENT_TYPES[event]
            with self.subTest(event=event):
                self.assertEqual(cls.EVENT, event)
                self.assertTrue(cls.__dataclass_params__.frozen)
                self.assertTrue(hasattr(cls, "__slots__"))
                fields = field_types(cls)
                self.assertEqual(list(fields), [snake_case(name) for name, _, _ in params])
                for (name, vartype, _), hint in zip(params, fields.values()):
                    enum = ENUM_FIELDS.get((event, snake_case(name)))
                    allowed = (enum, typing.Optional[enum]) if enum else PYTHON_TYPES[vartype]
                    self.assertIn(hint, allowed, f"{event}.{name} ({vartype})")

    def test_every_method_has_a_snake_case_form_with_its_parameters(self):
        methods = {**_quarnel3.SERVER_METHOD_PARAMS, **_quarnel3.VERSION_METHOD_PARAMS}
        self.assertEqual(set(quarnel3.PYTHON_NAMES), set(methods))
        for method, params in methods.items():
            expected = {RENAMED.get(name, snake_case(name)) for name, _, flow in params if flow == "in"}
            for cls in (quarnel3.Client, quarnel3.BlockingClient):
                with self.subTest(method=method, cls=cls.__name__):
                    function = getattr(cls, quarnel3.PYTHON_NAMES[method])
                    self.assertTrue(function.__doc__)
                    names = set(inspect.signature(function).parameters) - {"self", "timeout", "policy"}
                    self.assertEqual(names, expected)

    def test_event_dicts_become_dataclasses(self):
        date = datetime.datetime(2024, 5, 6, 10, 30)
        cases = [
            ({"event": "Connected"}, quarnel3.Connected()),
            ({"event": "Disconnected", "reason": None}, quarnel3.Disconnected(reason="")),
            ({"event": "AddTick", "symbol": "SBER", "datetime": date, "price": 1.5, "volume": 2.0, "tradeno": "7",
              "action": 0}, quarnel3.Tick("SBER", date, 1.5, 2.0, "7", None)),
            ({"event": "AddPortfolio", "row": 1, "nrows": 1, "portfolioName": "D-1", "portfolioExch": "MB",
              "portfolioStatus": 2}, quarnel3.Portfolio(1, 1, "D-1", "MB", quarnel3.PortfolioStatus.READ_ONLY)),
            ({"event": "SetMyClosePos", "row": 0, "nrows": 1, "portfolio": "D-1", "symbol": "SBER", "amount": 1.0,
              "price_buy": 2.0, "price_sell": 3.0, "postime": datetime.datetime(1899, 12, 30), "order_open": "1",
              "order_close": "2"},
             quarnel3.ClosedPosition(0, 1, "D-1", "SBER", 1.0, 2.0, 3.0, None, "1", "2")),
        ]
        for event, expected in cases:
            with self.subTest(event=event["event"]):
                self.assertEqual(quarnel3.typed_event(event), expected)
        unknown = quarnel3.typed_event({"event": "AddBar", "row": 0, "nrows": 1, "symbol": "X", "interval": 42,
                                        "datetime": date, "open": 1.0, "high": 1.0, "low": 1.0, "close": 1.0,
                                        "volume": 1.0, "open_int": 0.0})
        self.assertEqual((unknown.interval, unknown.interval.name), (42, "UNKNOWN_42"))
        with self.assertRaises(dataclasses.FrozenInstanceError):
            unknown.symbol = "Y"


class TypedEvents(SessionTest):
    def test_quotes_and_orders_arrive_as_dataclasses(self):
        orders = []
        self.client.on_typed("UpdateOrder", orders.append)
        self.connect()

        async def first_quote():
            async with self.client.typed_events("UpdateQuote") as stream:
                self.client.listen_quotes("SBER")
                async for quote in stream:
                    return quote

        quote = asyncio.run(asyncio.wait_for(first_quote(), TIMEOUT))
        self.assertIsInstance(quote, quarnel3.Quote)
        self.assertEqual(quote.symbol, "SBER")
        self.assertIsInstance(quote.datetime, datetime.datetime)
        self.client.listen_portfolio("D-10001")
        self.client.place_order("D-10001", "SBER", quarnel3.Action.SELL, quarnel3.OrderType.LIMIT,
                                quarnel3.Validity.GTC, price=400.0, amount=2, cookie=11)
        placed = self.client.wait("OrderSucceeded", timeout=TIMEOUT)
        self.client.wait("UpdateOrder", timeout=TIMEOUT)
        order = orders[0]
        self.assertIsInstance(order, quarnel3.Order)
        self.assertEqual((order.orderno, order.cookie, order.action, order.type, order.validity, order.amount),
                         (placed["orderid"], 11, quarnel3.Action.SELL, quarnel3.OrderType.LIMIT,
                          quarnel3.Validity.GTC, 2.0))
        self.assertIsInstance(order.state, quarnel3.OrderState)


if __name__ == "__main__":
    unittest.main()
