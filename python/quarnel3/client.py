"""quarnel3.Client: KxServer loaded in-process, as kxcli hosts it."""

from __future__ import annotations

import asyncio
import datetime
import difflib
import math
import os
from typing import Any, Callable, Dict, FrozenSet, Iterable, List, Optional, Tuple, TypeVar

from . import _quarnel3
from .arguments import to_word
from .errors import Error, NotConnectedError, RefusedError, TimedOutError, error_for
from .events import DEFAULT_QUEUE_SIZE, EventDict, EventHub, EventStream, Handler
from .lifetime import close_client_at_exit
from .model import MARKET_EVENTS, Action, BarInterval, Event, OrderType, Policy, Stats, Validity

METHODS: FrozenSet[str] = frozenset(_quarnel3.SERVER_METHODS) | frozenset(_quarnel3.VERSION_METHODS)
EVENTS: FrozenSet[str] = frozenset(_quarnel3.EVENTS)
_BUNDLED_MODULE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "libquarnel3.so")

# Type-library method -> its Python name on Client and BlockingClient.
PYTHON_NAMES: Dict[str, str] = {
    "ListenQuotes": "listen_quotes", "CancelQuotes": "cancel_quotes",
    "ListenBidAsks": "listen_bid_asks", "CancelBidAsks": "cancel_bid_asks",
    "ListenTicks": "listen_ticks", "CancelTicks": "cancel_ticks",
    "GetBars": "get_bars",
    "ListenPortfolio": "listen_portfolio", "CancelPortfolio": "cancel_portfolio",
    "PlaceOrder": "place_order", "CancelOrder": "cancel_order", "MoveOrder": "move_order",
    "GetSymbols": "get_symbols", "IsConnected": "is_connected",
    "connect": "connect", "disconnect": "disconnect",
    "GetPrortfolioList": "get_portfolio_list",
    "GetMyOrders": "get_my_orders", "GetMyTrades": "get_my_trades", "GetMyClosePos": "get_my_closed_positions",
    "GetTrades": "get_trades",
    "ConfigureClient": "configure_client", "ConfigureServer": "configure_server",
    "GetMoneyAccount": "get_money_account",
    "GetServerVersionString": "get_server_version_string", "GetServerVersion": "get_server_version",
    "GetKxClientVersionString": "get_client_version_string", "GetKxClientVersion": "get_client_version",
}

_H = TypeVar("_H", bound=Callable[..., object])


def default_module() -> str:
    """The registered module of Quarnel3.KxServer, else the one in this package."""
    return _quarnel3.registered_module() or _BUNDLED_MODULE


def _did_you_mean(name: str, names: Iterable[str]) -> str:
    close = difflib.get_close_matches(name, list(names), n=3, cutoff=0.6)
    return f"; did you mean {' or '.join(close)}?" if close else ""


def _check_events(names: Iterable[str]) -> None:
    for name in names:
        if name not in EVENTS:
            raise ValueError(f"no event {name!r}{_did_you_mean(name, EVENTS)}; "
                             f"the events are {', '.join(sorted(EVENTS))}")


def _on_event_loop() -> bool:
    try:
        asyncio.get_running_loop()
    except RuntimeError:
        return False
    return True


def _version(numbers: Any) -> Tuple[int, int, int, int]:
    major, minor, build, rev = (int(n) for n in numbers)
    return (major, minor, build, rev)


class Methods:
    """The methods whose Python form only calls the component, shared by
    Client and BlockingClient. Each raises quarnel3.Error when refused."""

    def call(self, method: str, *args: object) -> Any:
        raise NotImplementedError

    def set_policy(self, event: str, symbol: str, policy: Optional[Policy]) -> None:
        raise NotImplementedError

    def listen_quotes(self, symbol: str, *, policy: Optional[Policy] = None) -> None:
        """ListenQuotes: UpdateQuote (Quote) on every change of the security's
        quotes. `policy` (default Policy.CONFLATE): what a consumer slower
        than the quotes gets."""
        self.set_policy("UpdateQuote", symbol, policy)
        self.call("ListenQuotes", symbol)

    def cancel_quotes(self, symbol: str) -> None:
        """CancelQuotes: ends a quotes subscription."""
        self.call("CancelQuotes", symbol)

    def listen_bid_asks(self, symbol: str, *, policy: Optional[Policy] = None) -> None:
        """ListenBidAsks: the order book as UpdateBidAsk rows (BookRow) per
        snapshot. `policy` (default Policy.CONFLATE) acts on whole snapshots."""
        self.set_policy("UpdateBidAsk", symbol, policy)
        self.call("ListenBidAsks", symbol)

    def cancel_bid_asks(self, symbol: str) -> None:
        """CancelBidAsks: ends an order-book subscription."""
        self.call("CancelBidAsks", symbol)

    def listen_ticks(self, symbol: str, *, policy: Optional[Policy] = None) -> None:
        """ListenTicks: AddTick (Tick) per trade of the security. `policy`
        (default Policy.BLOCK: none is lost)."""
        self.set_policy("AddTick", symbol, policy)
        self.call("ListenTicks", symbol)

    def cancel_ticks(self, symbol: str) -> None:
        """CancelTicks: ends a trades subscription."""
        self.call("CancelTicks", symbol)

    def listen_portfolio(self, portfolio: str) -> None:
        """ListenPortfolio: SetPortfolio (Balance), UpdatePosition (Position),
        UpdateOrder (Order) and AddTrade (Trade) of the portfolio."""
        self.call("ListenPortfolio", portfolio)

    def cancel_portfolio(self, portfolio: str) -> None:
        """CancelPortfolio: ends a portfolio subscription."""
        self.call("CancelPortfolio", portfolio)

    def is_connected(self) -> bool:
        """IsConnected: whether the session is logged on (it may be before Connected)."""
        return bool(self.call("IsConnected"))

    def disconnect(self) -> None:
        """disconnect: ends the session (Disconnected "Disconnected by user")."""
        self.call("disconnect")

    def configure_client(self, settings: str) -> None:
        """ConfigureClient: client settings as "key=value; key=value" text."""
        self.call("ConfigureClient", settings)

    def configure_server(self, settings: str) -> None:
        """ConfigureServer: accepted for compatibility; does nothing."""
        self.call("ConfigureServer", settings)

    def get_money_account(self, portfolio: str) -> str:
        """GetMoneyAccount: the money-account code of a portfolio of the logon."""
        return str(self.call("GetMoneyAccount", portfolio))

    def get_server_version_string(self) -> str:
        """GetServerVersionString."""
        return str(self.call("GetServerVersionString"))

    def get_server_version(self) -> Tuple[int, int, int, int]:
        """GetServerVersion: (major, minor, build, rev)."""
        return _version(self.call("GetServerVersion"))

    def get_client_version_string(self) -> str:
        """GetKxClientVersionString: the component's version."""
        return str(self.call("GetKxClientVersionString"))

    def get_client_version(self) -> Tuple[int, int, int, int]:
        """GetKxClientVersion: the component's (major, minor, build, rev)."""
        return _version(self.call("GetKxClientVersion"))


class Client(Methods):
    """One KxServer object with an event sink.

    Methods of the component are methods of the client in snake_case with
    their parameters (``client.listen_quotes("SBER")``, ``client.place_order(
    portfolio, symbol, Action.BUY, price=..., amount=...)``) and by their
    type-library names (``client.ListenQuotes("SBER")``). They only call: the
    answers come as events. Each answers its out value or return value (None
    when it has none) or raises quarnel3.Error.
    """

    def __init__(self, module: Optional[str | os.PathLike[str]] = None, queue_size: int = DEFAULT_QUEUE_SIZE) -> None:
        self._hub = EventHub()
        self._native: Optional[_quarnel3.Client] = None
        path = os.fspath(module) if module is not None else default_module()
        try:
            native = _quarnel3.Client(path, queue_size)
        except _quarnel3.OpenError as error:
            raise Error(str(error), source="quarnel3") from None
        self._native = native
        self._hub.start(native, queue_size)
        close_client_at_exit(self)

    def set_policy(self, event: str, symbol: str, policy: Optional[Policy]) -> None:
        """The policy of a subscription (None: the event's default) for the
        events from now on; quotes, books and trades only (UpdateQuote,
        UpdateBidAsk, AddTick): every other event blocks."""
        if event not in MARKET_EVENTS:
            raise ValueError(f"{event} always blocks; a policy is chosen for "
                             f"{', '.join(MARKET_EVENTS)} only")
        if self._native is None:
            raise NotConnectedError("the client is closed", source="quarnel3", method="set_policy")
        chosen = MARKET_EVENTS[event] if policy is None else Policy(policy)
        self._native.set_policy(event, symbol, int(chosen))

    def stats(self) -> Stats:
        """Counts of the events on their way to Python, over the callbacks'
        channel and every stream's (quarnel3.Stats); conflated and dropped
        events are never silent."""
        if self._native is None:
            raise NotConnectedError("the client is closed", source="quarnel3", method="stats")
        return Stats(**self._native.stats())

    # ---- calls ----------------------------------------------------------------

    def call(self, method: str, *args: object) -> Any:
        """Calls a method by its type-library name with the arguments
        converted to its parameters' declared types."""
        if self._native is None:
            raise NotConnectedError("the client is closed", source="quarnel3", method=method)
        if method == "connect":
            self._hub.connecting()
        result = self._native.call(method, [to_word(a) for a in args])
        if result["hresult"] < 0:
            raise error_for(result.get("error"), result["hresult"], result.get("source"), result["call"])
        return result.get("result")

    def __getattr__(self, name: str) -> Callable[..., Any]:
        if name not in METHODS:
            if name.startswith("_"):
                raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}")
            raise AttributeError(f"{type(self).__name__!r} object has no method {name!r}"
                                 f"{_did_you_mean(name, METHODS)}; quarnel3.METHODS lists them")

        def method(*args: object) -> Any:
            return self.call(name, *args)

        method.__name__ = name
        return method

    def __dir__(self) -> List[str]:
        return sorted(set(super().__dir__()) | METHODS)

    # ---- methods whose answers are events ---------------------------------

    def connect(self, host: str, port: int, login: str, password: str) -> None:
        """connect: logs on; Connected once the session is usable, else
        Disconnected with the reason (``wait("Connected")`` raises it)."""
        self.call("connect", host, port, login, password)

    def get_bars(self, symbol: str, interval: BarInterval, since: datetime.datetime, count: int) -> None:
        """GetBars: asks for `count` bars up to `since`; AddBar rows (Bar)."""
        self.call("GetBars", symbol, int(interval), since, count)

    def get_trades(self, symbol: str, since: datetime.datetime, count: int) -> None:
        """GetTrades: asks for `count` trades up to `since`; AddTickHistory rows (TickHistory)."""
        self.call("GetTrades", symbol, since, count)

    def get_symbols(self) -> None:
        """GetSymbols: the securities as AddSymbol rows (Symbol), fired before it returns."""
        self.call("GetSymbols")

    def get_portfolio_list(self) -> None:
        """GetPrortfolioList: the portfolios as AddPortfolio rows (Portfolio), fired before it returns."""
        self.call("GetPrortfolioList")

    def get_my_orders(self, portfolio: str, only_active: bool = True) -> None:
        """GetMyOrders: the portfolio's orders as SetMyOrder rows (MyOrder).
        The server sends every order whatever `only_active` says."""
        self.call("GetMyOrders", int(only_active), portfolio)

    def get_my_trades(self, portfolio: str) -> None:
        """GetMyTrades: the portfolio's trades as SetMyTrade rows (MyTrade)."""
        self.call("GetMyTrades", portfolio)

    def get_my_closed_positions(self, portfolio: str) -> None:
        """GetMyClosePos: the portfolio's closed positions as SetMyClosePos rows (ClosedPosition)."""
        self.call("GetMyClosePos", portfolio)

    def place_order(self, portfolio: str, symbol: str, action: Action = Action.BUY, type: OrderType = OrderType.LIMIT,
                    validity: Validity = Validity.DAY, *, price: float, amount: float, stop: float = math.nan,
                    cookie: int = 0) -> None:
        """PlaceOrder: OrderSucceeded or OrderFailed brings back `cookie`
        (give each order a unique non-zero one). `price` in the security's
        units (0 for a market order), `amount` in lots, `stop` for stop
        orders (NaN: none)."""
        self.call("PlaceOrder", portfolio, symbol, int(action), int(type), int(validity), price, amount, stop, cookie)

    def cancel_order(self, portfolio: str, symbol: str, order_no: str | int) -> None:
        """CancelOrder by order number (orderid of OrderSucceeded, orderno of
        Order, no of MyOrder): OrderCancelSucceeded or OrderCancelFailed."""
        self.call("CancelOrder", portfolio, symbol, str(order_no))

    def move_order(self, portfolio: str, order_no: str | int, price: float) -> None:
        """MoveOrder by order number to a new price: OrderMoveSucceeded or OrderMoveFailed."""
        self.call("MoveOrder", portfolio, str(order_no), price)

    # ---- events ---------------------------------------------------------------

    def on(self, event: str, handler: Optional[Handler] = None) -> Any:
        """Calls handler(fields) for every event of that name, on the
        component's thread that fires it. Usable as a decorator."""
        _check_events([event])
        if handler is None:
            return lambda h: self.on(event, h)
        self._hub.add_handler(event, handler)
        return handler

    def on_event(self, handler: Handler) -> Handler:
        """Calls handler(fields) for every event; fields["event"] names it."""
        self._hub.add_handler(None, handler)
        return handler

    def off(self, event: Optional[str], handler: Handler) -> None:
        """Removes a handler given to on(event, ...) or, with event None, to on_event."""
        self._hub.remove_handler(event, handler)

    def events(self, *names: str) -> EventStream[EventDict]:
        """An async iterator over the events from now on (only those named,
        if any are): ``async for ev in client.events("UpdateQuote"): ...``.
        Call it inside a running event loop."""
        _check_events(names)
        return EventStream(self._hub, names, False)

    def typed_events(self, *names: str) -> EventStream[Event]:
        """events() with each event as its dataclass (Quote, Bar, Order, ...):
        ``async for quote in client.typed_events("UpdateQuote"): quote.last``."""
        _check_events(names)
        return EventStream(self._hub, names, True)

    def on_typed(self, event: Optional[str], handler: _H) -> _H:
        """on() with the event as its dataclass; event None: every event."""
        if event is not None:
            _check_events([event])
        self._hub.add_handler(event, handler, typed=True)
        return handler

    def off_typed(self, event: Optional[str], handler: Callable[[Any], object]) -> None:
        """Removes a handler given to on_typed."""
        self._hub.remove_handler(event, handler, typed=True)

    def wait(self, event: str, count: int = 1, timeout: Optional[float] = 10.0) -> EventDict:
        """Blocks until `count` events of that name have come in total since
        the client was made; answers the latest. quarnel3.TimedOutError (a
        TimeoutError) otherwise. Waiting for Connected, a Disconnected that
        comes meanwhile raises at once with its reason (RefusedError for a
        logon the server refused, NotConnectedError when it could not be
        reached). In a coroutine, use ``await client.wait_async(...)``: this
        form blocks and refuses to run on an event loop's thread."""
        _check_events([event])
        if _on_event_loop():
            raise RuntimeError(f"client.wait({event!r}) would block the running event loop; "
                               f"in a coroutine use: await client.wait_async({event!r})")
        return self._wait(event, count, timeout)

    async def wait_async(self, event: str, count: int = 1, timeout: Optional[float] = 10.0) -> EventDict:
        """wait() for coroutines: the event loop runs on while it waits."""
        _check_events([event])
        return await asyncio.to_thread(self._wait, event, count, timeout)

    def _wait(self, event: str, count: int, timeout: Optional[float]) -> EventDict:
        failed = "Disconnected" if event == "Connected" else None
        outcome = self._hub.wait(event, count, timeout, failed)
        if outcome is None:
            raise TimedOutError(f"{count} {event} event(s) did not come within {timeout} s "
                                f"({self._hub.count(event)} came)", source="quarnel3", method=f"wait {event}")
        name, fields = outcome
        if name == failed:
            raise error_for(fields.get("reason"), source="Disconnected", method=f"wait {event}",
                            default=RefusedError)
        return fields

    def count(self, event: str) -> int:
        """How many events of that name have come so far."""
        return self._hub.count(event)

    # ---- life -----------------------------------------------------------------

    @property
    def hub(self) -> EventHub:
        """Where the events are spread (for BlockingClient)."""
        return self._hub

    def close(self) -> None:
        """Releases the object (no disconnect call: that ends the session);
        no event comes after it and every events() iterator ends."""
        native, self._native = self._native, None
        if native is not None:
            native.close()
            self._hub.stop()

    @property
    def closed(self) -> bool:
        return self._native is None

    def __enter__(self) -> Client:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
