"""The automation enumerations as IntEnums and the events as frozen
dataclasses with Python types.

One table (EVENT_TYPES) maps each type-library event to its dataclass. The
fields are the event's parameters in declaration order, by their
type-library names in snake_case (portfolioName -> portfolio_name). Values:
texts as str (a null text as "", or None where the field is Optional),
dates as naive datetime.datetime (None for no date), doubles as float (NaN
where the server sends no value), enumerations as their IntEnum (None where
0 means none).
"""

from __future__ import annotations

import dataclasses
import datetime as _dt
import enum
import re
import typing
from typing import Any, ClassVar, Dict, List, Mapping, Optional, Tuple, Type

from . import _quarnel3



class _OpenEnum(enum.IntEnum):
    """An IntEnum that takes values it does not list (from a newer server) as
    members named UNKNOWN_<value> instead of raising."""

    @classmethod
    def _missing_(cls, value: object) -> Any:
        if not isinstance(value, int):
            return None
        member = int.__new__(cls, value)
        member._name_ = f"UNKNOWN_{value}"
        member._value_ = value
        return member


class Action(_OpenEnum):
    """KxOrder_Action."""
    BUY = 1
    SELL = 2
    SHORT = 3  # sell short
    COVER = 4  # buy back a short


class OrderType(_OpenEnum):
    """KxOrder_Type."""
    MARKET = 1
    LIMIT = 2
    STOP = 3
    STOP_LIMIT = 4


class Validity(_OpenEnum):
    """KxOrder_Validity."""
    DAY = 1  # for the trading day
    GTC = 2  # good till cancelled


class OrderState(_OpenEnum):
    """KxOrder_State."""
    CONTRAGENT_REJECT = -1
    SUBMITTED = 0
    PENDING = 1
    OPEN = 2
    EXPIRED = 3
    CANCELLED = 4
    FILLED = 5
    PARTIAL = 6
    CONTRAGENT_CANCEL = 7
    SYSTEM_REJECT = 8
    SYSTEM_CANCEL = 9

    @property
    def active(self) -> bool:
        """Submitted, pending, open or partly filled."""
        return self in (OrderState.SUBMITTED, OrderState.PENDING, OrderState.OPEN, OrderState.PARTIAL)


class BarInterval(_OpenEnum):
    """KxBarInterval."""
    TICK = 0
    MIN1 = 1
    MIN5 = 2
    MIN10 = 3
    MIN15 = 4
    MIN30 = 5
    MIN60 = 6
    HOUR2 = 7
    HOUR4 = 8
    DAY = 9
    WEEK = 10
    MONTH = 11
    QUARTER = 12
    YEAR = 13


class PortfolioStatus(_OpenEnum):
    """KxPortfolioStatus."""
    BROKER = 0
    TRUSTED_MANAGEMENT = 1
    READ_ONLY = 2
    BLOCKED = 3
    RESTRICTED = 4
    AUTO_RESTRICTED = 5
    ORDER_NOT_SIGNED = 6


class Policy(enum.IntEnum):
    """What a subscription's events do when the consumer is slower than they
    come (the channel toward Python is full, or an older one still waits)."""
    BLOCK = 0     # nothing is dropped: the component's thread waits for room
    CONFLATE = 1  # the latest per symbol is kept: a waiting one is replaced
    DROP = 2      # new events are dropped while the channel is full


# The market's events, whose subscription is a symbol and whose policy can be
# chosen (quotes and books conflate by default, trades block); every other
# event (orders, portfolios, outcomes, query rows) always blocks.
MARKET_EVENTS: Dict[str, Policy] = {"UpdateQuote": Policy.CONFLATE, "UpdateBidAsk": Policy.CONFLATE,
                                    "AddTick": Policy.BLOCK}


@dataclasses.dataclass(frozen=True, slots=True)
class Stats:
    """Counts of events on their way to Python (client.stats(), or a stream's
    stats()): each produced event was delivered, conflated (replaced by a
    newer one of its symbol before it was handed over), dropped (the channel
    was full) or still waits, so produced = delivered + conflated + dropped +
    queued. An event that goes to several consumers (the callbacks and a
    stream) counts once for each."""
    produced: int    # events the component fired that a consumer takes
    delivered: int   # handed over to Python
    conflated: int   # replaced by a newer one of the same subscription
    dropped: int     # not queued: the channel was full (policy DROP)
    queued: int      # waiting now
    max_queued: int  # the most that waited at once in one channel
    waits: int       # times the component's thread waited for room (policy BLOCK)


class Event:
    """Base of the typed events; EVENT is the type-library event's name."""
    __slots__ = ()
    EVENT: ClassVar[str] = ""


_frozen = dataclasses.dataclass(frozen=True, slots=True)


@_frozen
class Connected(Event):
    """The logon succeeded and the securities list has come."""
    EVENT: ClassVar[str] = "Connected"


@_frozen
class Disconnected(Event):
    """The session ended or never started."""
    EVENT: ClassVar[str] = "Disconnected"
    reason: str


@_frozen
class Quote(Event):
    """UpdateQuote: a quote of a listened security."""
    EVENT: ClassVar[str] = "UpdateQuote"
    symbol: str
    datetime: Optional[_dt.datetime]
    open: float
    high: float
    low: float
    close: float
    last: float
    volume: float
    size: float
    bid: float
    ask: float
    bidsize: float
    asksize: float
    open_int: float
    go_buy: float
    go_sell: float
    go_base: float
    go_base_backed: float
    high_limit: float
    low_limit: float
    trading_status: int
    volat: float
    theor_price: float


@_frozen
class BookRow(Event):
    """UpdateBidAsk: one row of an order-book snapshot."""
    EVENT: ClassVar[str] = "UpdateBidAsk"
    symbol: str
    row: int
    nrows: int
    bid: float
    bidsize: float
    ask: float
    asksize: float


@_frozen
class Tick(Event):
    """AddTick: a trade of a listened security (action None: not sent)."""
    EVENT: ClassVar[str] = "AddTick"
    symbol: str
    datetime: Optional[_dt.datetime]
    price: float
    volume: float
    tradeno: str
    action: Optional[Action]


@_frozen
class TickHistory(Event):
    """AddTickHistory: one row of the answer to GetTrades."""
    EVENT: ClassVar[str] = "AddTickHistory"
    row: int
    nrows: int
    symbol: str
    datetime: Optional[_dt.datetime]
    price: float
    volume: float
    tradeno: str
    action: Optional[Action]


@_frozen
class Bar(Event):
    """AddBar: one row of the answer to GetBars; datetime is the bar's end."""
    EVENT: ClassVar[str] = "AddBar"
    row: int
    nrows: int
    symbol: str
    interval: BarInterval
    datetime: Optional[_dt.datetime]
    open: float
    high: float
    low: float
    close: float
    volume: float
    open_int: float


@_frozen
class Balance(Event):
    """SetPortfolio: the money of a listened portfolio."""
    EVENT: ClassVar[str] = "SetPortfolio"
    portfolio: str
    cash: float
    leverage: float
    comission: float
    saldo: float


@_frozen
class Trade(Event):
    """AddTrade: a trade of a listened portfolio; orderid is the order number."""
    EVENT: ClassVar[str] = "AddTrade"
    portfolio: str
    symbol: str
    orderid: str
    price: float
    amount: float
    datetime: Optional[_dt.datetime]
    tradeno: str


@_frozen
class Order(Event):
    """UpdateOrder: the state of an order of a listened portfolio; orderno is
    the order number (what cancel and move take), orderid the order id."""
    EVENT: ClassVar[str] = "UpdateOrder"
    portfolio: str
    symbol: str
    state: OrderState
    action: Action
    type: OrderType
    validity: Validity
    price: float
    amount: float
    stop: float
    filled: float
    datetime: Optional[_dt.datetime]
    orderid: str
    orderno: str
    status_mask: int
    cookie: int


@_frozen
class Position(Event):
    """UpdatePosition: a position of a listened portfolio (short: negative)."""
    EVENT: ClassVar[str] = "UpdatePosition"
    portfolio: str
    symbol: str
    avprice: float
    amount: float
    planned: float


@_frozen
class Symbol(Event):
    """AddSymbol: one row of the answer to GetSymbols."""
    EVENT: ClassVar[str] = "AddSymbol"
    row: int
    nrows: int
    symbol: str
    short_name: str
    long_name: str
    type: str
    decimals: int
    lot_size: int
    punkt: float
    step: float
    sec_ext_id: Optional[str]
    sec_exch_name: str
    expiry_date: Optional[_dt.datetime]
    days_before_expiry: float
    strike: float


@_frozen
class OrderSucceeded(Event):
    """The server accepted a PlaceOrder; orderid is the order number."""
    EVENT: ClassVar[str] = "OrderSucceeded"
    cookie: int
    orderid: str


@_frozen
class OrderFailed(Event):
    """A PlaceOrder failed; reason is the server's or the component's text."""
    EVENT: ClassVar[str] = "OrderFailed"
    cookie: int
    orderid: str
    reason: str


@_frozen
class Portfolio(Event):
    """AddPortfolio: one row of the answer to GetPrortfolioList (rows from 1)."""
    EVENT: ClassVar[str] = "AddPortfolio"
    row: int
    nrows: int
    portfolio_name: str
    portfolio_exch: str
    portfolio_status: PortfolioStatus


@_frozen
class SubscriptionCheck(Event):
    """SetSubscribtionCheckReult: declared, never fired."""
    EVENT: ClassVar[str] = "SetSubscribtionCheckReult"
    result: int


@_frozen
class MyTrade(Event):
    """SetMyTrade: one row of the answer to GetMyTrades."""
    EVENT: ClassVar[str] = "SetMyTrade"
    row: int
    nrows: int
    portfolio: str
    symbol: str
    datetime: Optional[_dt.datetime]
    price: float
    volume: float
    tradeno: str
    buysell: Action
    orderno: str


@_frozen
class MyOrder(Event):
    """SetMyOrder: one row of the answer to GetMyOrders; no is the order
    number (what cancel and move take), id the order id."""
    EVENT: ClassVar[str] = "SetMyOrder"
    row: int
    nrows: int
    portfolio: str
    symbol: str
    state: OrderState
    action: Action
    type: OrderType
    validity: Validity
    price: float
    amount: float
    stop: float
    filled: float
    datetime: Optional[_dt.datetime]
    id: str
    no: str
    cookie: int


@_frozen
class ClosedPosition(Event):
    """SetMyClosePos: one row of the answer to GetMyClosePos."""
    EVENT: ClassVar[str] = "SetMyClosePos"
    row: int
    nrows: int
    portfolio: str
    symbol: str
    amount: float
    price_buy: float
    price_sell: float
    postime: Optional[_dt.datetime]
    order_open: str
    order_close: str


@_frozen
class OrderCancelSucceeded(Event):
    """A CancelOrder took effect."""
    EVENT: ClassVar[str] = "OrderCancelSucceeded"
    orderid: str


@_frozen
class OrderCancelFailed(Event):
    """A CancelOrder was refused."""
    EVENT: ClassVar[str] = "OrderCancelFailed"
    orderid: str


@_frozen
class OrderMoveSucceeded(Event):
    """A MoveOrder took effect."""
    EVENT: ClassVar[str] = "OrderMoveSucceeded"
    orderid: str


@_frozen
class OrderMoveFailed(Event):
    """A MoveOrder was refused."""
    EVENT: ClassVar[str] = "OrderMoveFailed"
    orderid: str


# Type-library event name -> its dataclass.
EVENT_TYPES: Dict[str, Type[Event]] = {cls.EVENT: cls for cls in (
    Connected, Disconnected, Quote, BookRow, Tick, TickHistory, Bar, Balance, Trade, Order, Position, Symbol,
    OrderSucceeded, OrderFailed, Portfolio, SubscriptionCheck, MyTrade, MyOrder, ClosedPosition,
    OrderCancelSucceeded, OrderCancelFailed, OrderMoveSucceeded, OrderMoveFailed)}


def snake_case(name: str) -> str:
    """A type-library name in Python's style: portfolioName -> portfolio_name."""
    return re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", name).lower()


def field_types(cls: Type[Event]) -> Dict[str, Any]:
    """The dataclass's fields and their annotations, in declaration order."""
    hints = typing.get_type_hints(cls)
    return {f.name: hints[f.name] for f in dataclasses.fields(typing.cast(Any, cls))}


def typed_event(event: Mapping[str, object]) -> Event:
    """The dataclass of an event dict ({"event": "UpdateQuote", ...}), its
    keys the type library's parameter names (a missing one is None)."""
    name = typing.cast(str, event["event"])
    if name not in EVENT_TYPES:
        raise KeyError(name)
    fields = event if isinstance(event, dict) else dict(event)
    return typing.cast(Event, _quarnel3.typed_from_dict(name, fields))

# How the extension makes each field (the kinds of its field conversion).
_RAW, _TEXT, _OPTIONAL_TEXT, _DATE, _ENUM, _OPTIONAL_ENUM = range(6)


def _field_plan(cls: Type[Event], name: str, hint: Any) -> Tuple[object, int, object, object]:
    optional = typing.get_origin(hint) is typing.Union and type(None) in typing.get_args(hint)
    base = next(a for a in typing.get_args(hint) if a is not type(None)) if optional else hint
    descriptor = cls.__dict__[name]
    if base is str:
        return (descriptor, _OPTIONAL_TEXT if optional else _TEXT, None, None)
    if base is _dt.datetime:
        return (descriptor, _DATE, None, None)
    if isinstance(base, type) and issubclass(base, _OpenEnum):
        return (descriptor, _OPTIONAL_ENUM if optional else _ENUM, {int(m): m for m in base}, base)
    return (descriptor, _RAW, None, None)


def typed_plan(cls: Type[Event], params: List[str]) -> List[Tuple[object, int, object, object]]:
    """Per parameter of the event (in the type library's order): the slot of
    its field, how its value becomes the field's, and for enumerations the
    members by value and the class (for values not listed)."""
    hints = field_types(cls)
    return [_field_plan(cls, snake_case(param), hints[snake_case(param)]) for param in params]


# The extension makes the dataclasses (from the queued values, or from dicts).
for _name, _cls in EVENT_TYPES.items():
    _quarnel3.set_typed(_name, _cls, typed_plan(_cls, [p[0] for p in _quarnel3.EVENT_PARAMS[_name]]))
