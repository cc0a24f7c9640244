"""quarnel3.connect: a client whose calls block until their outcome, for
scripts and notebooks.

Waits are plain thread waits (the events come on the component's threads),
so the client works the same inside a running event loop (a notebook's) and
outside one, with no asyncio.run. The *_async forms run the blocking call in
a worker thread for coroutines.
"""

from __future__ import annotations

import asyncio
import collections
import datetime
import itertools
import math
import os
import threading
import time
from typing import Any, Callable, DefaultDict, Dict, List, Optional, Sequence, Tuple, Type, TypeVar, cast

from .client import Client, Methods, _check_events
from .errors import NotConnectedError, OutcomeUnknownError, RefusedError, TimedOutError, error_for
from .events import EventDict, EventQueue
from .model import (Action, Balance, Bar, BarInterval, ClosedPosition, Event, MyOrder, MyTrade, OrderCancelSucceeded,
                    OrderMoveSucceeded, OrderSucceeded, OrderType, Policy, Portfolio, Position, Stats, Symbol,
                    TickHistory, Validity, typed_event)
from .simulator import Simulator

_R = TypeVar("_R")
_T = TypeVar("_T", bound=Event)

DEFAULT_TIMEOUT = 30.0

# Cookies for orders placed without one: unique within the process and,
# starting from the clock, unlikely to meet those of an earlier run.
_cookies = itertools.count(int(time.time() * 10) % 1_000_000_000 + 1)
_cookies_lock = threading.Lock()


def _next_cookie() -> int:
    with _cookies_lock:
        return next(_cookies) % 2_000_000_000 + 1


class _Waiter:
    """Collects the events a call is answered with, from before the call (so
    none is missed) until `finished` says the answer is complete."""

    def __init__(self) -> None:
        self._cond = threading.Condition()
        self.events: List[EventDict] = []
        self.done = False
        self.ended: Optional[EventDict] = None  # the Disconnected that ended the session meanwhile

    def add(self, event: EventDict, done: bool) -> None:
        with self._cond:
            self.events.append(event)
            self.done = self.done or done
            self._cond.notify_all()

    def finish(self) -> None:
        with self._cond:
            self.done = True
            self._cond.notify_all()

    def disconnected(self, event: EventDict) -> None:
        with self._cond:
            self.ended = event
            self._cond.notify_all()

    def wait(self, timeout: Optional[float]) -> bool:
        """True once done; False on timeout or when the session ended first."""
        with self._cond:
            self._cond.wait_for(lambda: self.done or self.ended is not None, timeout)
            return self.done


class BlockingClient(Methods):
    """A Client whose calls wait for their outcome (at most `timeout`
    seconds, per call or the client's default): connect for Connected,
    place_order for OrderSucceeded, cancel_order and move_order for theirs,
    the get_* queries for all their rows (as dataclasses) and the *_df forms
    for the rows as a pandas DataFrame. Events: ``for quote in
    client.events("UpdateQuote"): ...``. ``client.client`` is the underlying
    Client (dict events, callbacks, type-library names)."""

    def __init__(self, module: Optional[str | os.PathLike[str]] = None, timeout: float = DEFAULT_TIMEOUT) -> None:
        self.client = Client(module)
        self.timeout = timeout
        self.simulator: Optional[Simulator] = None  # set by connect_simulator, stopped by close
        # One query per row event at a time: the rows of two answers of the same event cannot be told apart.
        self._query_locks: DefaultDict[str, threading.Lock] = collections.defaultdict(threading.Lock)
        # The latest position per (portfolio, symbol) and money per portfolio the portfolio streams told.
        self._state_lock = threading.Lock()
        self._positions: Dict[Tuple[str, str], EventDict] = {}
        self._balances: Dict[str, EventDict] = {}
        self.client.on("UpdatePosition", self._position)
        self.client.on("SetPortfolio", self._balance)

    def _position(self, event: EventDict) -> None:
        with self._state_lock:
            self._positions[(event["portfolio"], event["symbol"])] = event

    def _balance(self, event: EventDict) -> None:
        with self._state_lock:
            self._balances[event["portfolio"]] = event

    def call(self, method: str, *args: object) -> Any:
        """Calls a method by its type-library name (no waiting)."""
        return self.client.call(method, *args)

    def set_policy(self, event: str, symbol: str, policy: Optional[Policy]) -> None:
        """Client.set_policy: what a slow consumer gets of a market subscription."""
        self.client.set_policy(event, symbol, policy)

    def stats(self) -> Stats:
        """Client.stats: the events delivered, conflated and dropped so far."""
        return self.client.stats()

    def _timeout(self, timeout: Optional[float]) -> float:
        return self.timeout if timeout is None else timeout

    def _collect(self, method: str, args: Sequence[object], names: Sequence[str],
                 done: Callable[[str, EventDict], bool], row_event: Optional[str] = None,
                 synchronous: bool = False, timeout: Optional[float] = None) -> Tuple[_Waiter, bool]:
        """Calls `method` and gathers the events `names` that `done` accepts
        (rows of `row_event` until the component says the answer is complete);
        answers the waiter and whether it completed in time."""
        hub = self.client.hub
        waiter = _Waiter()
        handlers: List[Tuple[str, Callable[[EventDict], object]]] = []

        def on(name: str, handler: Callable[[EventDict], object]) -> None:
            hub.add_handler(name, handler)
            handlers.append((name, handler))

        def rows_done(name: str, rows: int) -> None:
            if name == row_event:
                waiter.finish()

        def gather(event: EventDict) -> None:
            if done(event["event"], event):
                waiter.add(event, row_event is None)

        for name in names:
            on(name, gather)
        on("Disconnected", waiter.disconnected)
        if row_event is not None and not synchronous:
            hub.add_rows_done(rows_done)
        try:
            self.client.call(method, *args)
            if synchronous:
                waiter.finish()
            complete = waiter.wait(self._timeout(timeout))
        finally:
            for name, handler in handlers:
                hub.remove_handler(name, handler)
            hub.remove_rows_done(rows_done)
        return waiter, complete

    # ---- session ------------------------------------------------------------

    def connect(self, host: str, port: int, login: str, password: str, timeout: Optional[float] = None) -> None:
        """Logs on and waits for Connected. A refused logon raises
        RefusedError, a server that cannot be reached NotConnectedError, each
        with the server's reason; TimedOutError after `timeout`."""
        wait = self._timeout(timeout)
        connected = self.client.count("Connected")
        self.client.connect(host, port, login, password)
        outcome = self.client.hub.wait("Connected", connected + 1, wait, "Disconnected")
        if outcome is None:
            raise TimedOutError(f"Connected did not come within {wait} s", source="quarnel3", method="connect")
        name, fields = outcome
        if name == "Disconnected":
            raise error_for(fields.get("reason"), source="Disconnected", method="connect", default=RefusedError)

    # ---- orders -------------------------------------------------------------

    def place_order(self, portfolio: str, symbol: str, action: Action = Action.BUY, type: OrderType = OrderType.LIMIT,
                    validity: Validity = Validity.DAY, *, price: float, amount: float, stop: float = math.nan,
                    cookie: Optional[int] = None, timeout: Optional[float] = None) -> OrderSucceeded:
        """Places an order and waits for its outcome: the OrderSucceeded
        (orderid is the order number cancel_order and move_order take).
        OrderFailed raises RefusedError with the server's reason, or
        OutcomeUnknownError when the component could not learn the outcome
        (as when none comes within `timeout`): check get_my_orders. Without
        a cookie a unique one is chosen."""
        tag = _next_cookie() if cookie is None else cookie
        args = (portfolio, symbol, int(action), int(type), int(validity), price, amount, stop, tag)
        waiter, complete = self._collect("PlaceOrder", args, ("OrderSucceeded", "OrderFailed"),
                                         lambda name, event: event.get("cookie") == tag, timeout=timeout)
        if not complete:
            raise OutcomeUnknownError(f"no outcome of the order with cookie {tag} {self._why(waiter, timeout)}"
                                      "; check get_my_orders", source="quarnel3", method="place_order")
        event = waiter.events[0]
        if event["event"] == "OrderFailed":
            raise error_for(event.get("reason"), source="OrderFailed", method="place_order", default=RefusedError)
        return cast(OrderSucceeded, typed_event(event))

    def _why(self, waiter: _Waiter, timeout: Optional[float]) -> str:
        if waiter.ended is not None:
            return f"before the session ended ({waiter.ended.get('reason')})"
        return f"within {self._timeout(timeout)} s"

    def _order_action(self, method: str, name: str, args: Sequence[object], order_no: str | int,
                      timeout: Optional[float]) -> EventDict:
        number = int(str(order_no).strip() or 0)
        waiter, complete = self._collect(
            method, args, (f"Order{name}Succeeded", f"Order{name}Failed"),
            lambda _, event: int(event.get("orderid") or 0) == number, timeout=timeout)
        if not complete:
            raise OutcomeUnknownError(f"no outcome of {method} {order_no} {self._why(waiter, timeout)}",
                                      source="quarnel3", method=method)
        event = waiter.events[0]
        if event["event"].endswith("Failed"):
            raise RefusedError(f"{method} of order {order_no} was refused", source=event["event"], method=method)
        return event

    def cancel_order(self, portfolio: str, symbol: str, order_no: str | int,
                     timeout: Optional[float] = None) -> OrderCancelSucceeded:
        """Cancels an order by its order number and waits: RefusedError when refused."""
        event = self._order_action("CancelOrder", "Cancel", (portfolio, symbol, str(order_no)), order_no, timeout)
        return cast(OrderCancelSucceeded, typed_event(event))

    def move_order(self, portfolio: str, order_no: str | int, price: float,
                   timeout: Optional[float] = None) -> OrderMoveSucceeded:
        """Moves an order by its order number to a new price and waits: RefusedError when refused."""
        event = self._order_action("MoveOrder", "Move", (portfolio, str(order_no), price), order_no, timeout)
        return cast(OrderMoveSucceeded, typed_event(event))

    # ---- queries ------------------------------------------------------------

    def _rows(self, cls: Type[_T], method: str, args: Sequence[object], synchronous: bool,
              timeout: Optional[float]) -> List[_T]:
        row_event = cls.EVENT
        with self._query_locks[row_event]:
            waiter, complete = self._collect(method, args, (row_event,), lambda name, event: True,
                                             row_event=row_event, synchronous=synchronous, timeout=timeout)
        if not complete:
            if waiter.ended is not None:
                raise error_for(waiter.ended.get("reason"), source="Disconnected", method=method,
                                default=NotConnectedError)
            raise TimedOutError(f"the answer to {method} did not come within {self._timeout(timeout)} s "
                                f"({len(waiter.events)} rows came)", source="quarnel3", method=method)
        return [cast(_T, typed_event(event)) for event in waiter.events]

    def get_bars(self, symbol: str, interval: BarInterval, since: datetime.datetime, count: int,
                 timeout: Optional[float] = None) -> List[Bar]:
        """GetBars: `count` bars of `interval` up to `since`, in the order the server sends them."""
        return self._rows(Bar, "GetBars", (symbol, int(interval), since, count), False, timeout)

    def get_trades(self, symbol: str, since: datetime.datetime, count: int,
                   timeout: Optional[float] = None) -> List[TickHistory]:
        """GetTrades: `count` trades of the security up to `since`."""
        return self._rows(TickHistory, "GetTrades", (symbol, since, count), False, timeout)

    def get_symbols(self, timeout: Optional[float] = None) -> List[Symbol]:
        """GetSymbols: the securities of the session."""
        return self._rows(Symbol, "GetSymbols", (), True, timeout)

    def get_portfolio_list(self, timeout: Optional[float] = None) -> List[Portfolio]:
        """GetPrortfolioList: the portfolios of the logon."""
        return self._rows(Portfolio, "GetPrortfolioList", (), True, timeout)

    def get_my_orders(self, portfolio: str, only_active: bool = True,
                      timeout: Optional[float] = None) -> List[MyOrder]:
        """GetMyOrders: the portfolio's orders; with only_active, those
        submitted, pending, open or partly filled (the server sends all)."""
        rows = self._rows(MyOrder, "GetMyOrders", (int(only_active), portfolio), False, timeout)
        return [row for row in rows if row.state.active] if only_active else rows

    def get_my_trades(self, portfolio: str, timeout: Optional[float] = None) -> List[MyTrade]:
        """GetMyTrades: the portfolio's trades."""
        return self._rows(MyTrade, "GetMyTrades", (portfolio,), False, timeout)

    def get_my_closed_positions(self, portfolio: str, timeout: Optional[float] = None) -> List[ClosedPosition]:
        """GetMyClosePos: the portfolio's closed positions."""
        return self._rows(ClosedPosition, "GetMyClosePos", (portfolio,), False, timeout)

    # ---- the portfolio streams' state ------------------------------------------

    def positions(self, portfolio: str) -> List[Position]:
        """The portfolio's positions as its stream last told them (no
        waiting): listen_portfolio first; a position the stream has not
        reported yet is not there. In symbol order."""
        with self._state_lock:
            rows = [event for (name, _), event in self._positions.items() if name == portfolio]
        return sorted((cast(Position, typed_event(row)) for row in rows), key=lambda p: p.symbol)

    def balance(self, portfolio: str) -> Optional[Balance]:
        """The portfolio's money as its stream last told it, None before it did."""
        with self._state_lock:
            event = self._balances.get(portfolio)
        return None if event is None else cast(Balance, typed_event(event))

    # ---- DataFrames (pandas) ------------------------------------------------

    def positions_df(self, portfolio: str) -> Any:
        """positions() as a DataFrame: symbol, avprice, amount, planned."""
        from .frames import frame
        return frame(Position, self.positions(portfolio))

    def bars_df(self, symbol: str, interval: BarInterval, since: datetime.datetime, count: int,
                timeout: Optional[float] = None) -> Any:
        """get_bars as a DataFrame: datetime (datetime64), open, high, low, close, volume, open_int, ..."""
        from .frames import frame
        return frame(Bar, self.get_bars(symbol, interval, since, count, timeout))

    def trades_df(self, symbol: str, since: datetime.datetime, count: int, timeout: Optional[float] = None) -> Any:
        """get_trades as a DataFrame."""
        from .frames import frame
        return frame(TickHistory, self.get_trades(symbol, since, count, timeout))

    def symbols_df(self, timeout: Optional[float] = None) -> Any:
        """get_symbols as a DataFrame."""
        from .frames import frame
        return frame(Symbol, self.get_symbols(timeout))

    def portfolios_df(self, timeout: Optional[float] = None) -> Any:
        """get_portfolio_list as a DataFrame."""
        from .frames import frame
        return frame(Portfolio, self.get_portfolio_list(timeout))

    def orders_df(self, portfolio: str, only_active: bool = True, timeout: Optional[float] = None) -> Any:
        """get_my_orders as a DataFrame."""
        from .frames import frame
        return frame(MyOrder, self.get_my_orders(portfolio, only_active, timeout))

    def my_trades_df(self, portfolio: str, timeout: Optional[float] = None) -> Any:
        """get_my_trades as a DataFrame."""
        from .frames import frame
        return frame(MyTrade, self.get_my_trades(portfolio, timeout))

    def closed_positions_df(self, portfolio: str, timeout: Optional[float] = None) -> Any:
        """get_my_closed_positions as a DataFrame."""
        from .frames import frame
        return frame(ClosedPosition, self.get_my_closed_positions(portfolio, timeout))

    # ---- awaitable forms: the blocking call in a worker thread ------------------

    async def _in_thread(self, call: Callable[[], _R]) -> _R:
        return await asyncio.to_thread(call)

    async def connect_async(self, host: str, port: int, login: str, password: str,
                            timeout: Optional[float] = None) -> None:
        return await self._in_thread(lambda: self.connect(host, port, login, password, timeout))

    async def place_order_async(self, portfolio: str, symbol: str, action: Action = Action.BUY,
                                type: OrderType = OrderType.LIMIT, validity: Validity = Validity.DAY, *,
                                price: float, amount: float, stop: float = math.nan, cookie: Optional[int] = None,
                                timeout: Optional[float] = None) -> OrderSucceeded:
        return await self._in_thread(lambda: self.place_order(
            portfolio, symbol, action, type, validity, price=price, amount=amount, stop=stop, cookie=cookie,
            timeout=timeout))

    async def cancel_order_async(self, portfolio: str, symbol: str, order_no: str | int,
                                 timeout: Optional[float] = None) -> OrderCancelSucceeded:
        return await self._in_thread(lambda: self.cancel_order(portfolio, symbol, order_no, timeout))

    async def move_order_async(self, portfolio: str, order_no: str | int, price: float,
                               timeout: Optional[float] = None) -> OrderMoveSucceeded:
        return await self._in_thread(lambda: self.move_order(portfolio, order_no, price, timeout))

    async def get_bars_async(self, symbol: str, interval: BarInterval, since: datetime.datetime, count: int,
                             timeout: Optional[float] = None) -> List[Bar]:
        return await self._in_thread(lambda: self.get_bars(symbol, interval, since, count, timeout))

    async def get_trades_async(self, symbol: str, since: datetime.datetime, count: int,
                               timeout: Optional[float] = None) -> List[TickHistory]:
        return await self._in_thread(lambda: self.get_trades(symbol, since, count, timeout))

    async def get_symbols_async(self, timeout: Optional[float] = None) -> List[Symbol]:
        return await self._in_thread(lambda: self.get_symbols(timeout))

    async def get_portfolio_list_async(self, timeout: Optional[float] = None) -> List[Portfolio]:
        return await self._in_thread(lambda: self.get_portfolio_list(timeout))

    async def get_my_orders_async(self, portfolio: str, only_active: bool = True,
                                  timeout: Optional[float] = None) -> List[MyOrder]:
        return await self._in_thread(lambda: self.get_my_orders(portfolio, only_active, timeout))

    async def get_my_trades_async(self, portfolio: str, timeout: Optional[float] = None) -> List[MyTrade]:
        return await self._in_thread(lambda: self.get_my_trades(portfolio, timeout))

    async def get_my_closed_positions_async(self, portfolio: str,
                                            timeout: Optional[float] = None) -> List[ClosedPosition]:
        return await self._in_thread(lambda: self.get_my_closed_positions(portfolio, timeout))

    async def bars_df_async(self, symbol: str, interval: BarInterval, since: datetime.datetime, count: int,
                            timeout: Optional[float] = None) -> Any:
        return await self._in_thread(lambda: self.bars_df(symbol, interval, since, count, timeout))

    async def trades_df_async(self, symbol: str, since: datetime.datetime, count: int,
                              timeout: Optional[float] = None) -> Any:
        return await self._in_thread(lambda: self.trades_df(symbol, since, count, timeout))

    async def symbols_df_async(self, timeout: Optional[float] = None) -> Any:
        return await self._in_thread(lambda: self.symbols_df(timeout))

    async def orders_df_async(self, portfolio: str, only_active: bool = True, timeout: Optional[float] = None) -> Any:
        return await self._in_thread(lambda: self.orders_df(portfolio, only_active, timeout))

    async def portfolios_df_async(self, timeout: Optional[float] = None) -> Any:
        return await self._in_thread(lambda: self.portfolios_df(timeout))

    async def my_trades_df_async(self, portfolio: str, timeout: Optional[float] = None) -> Any:
        return await self._in_thread(lambda: self.my_trades_df(portfolio, timeout))

    async def positions_df_async(self, portfolio: str) -> Any:
        return await self._in_thread(lambda: self.positions_df(portfolio))

    async def closed_positions_df_async(self, portfolio: str, timeout: Optional[float] = None) -> Any:
        return await self._in_thread(lambda: self.closed_positions_df(portfolio, timeout))

    # ---- events -------------------------------------------------------------

    def events(self, *names: str, timeout: Optional[float] = None) -> EventQueue[Event]:
        """A blocking iterator over the events from now on (those named, or
        all) as dataclasses; each next() waits at most `timeout` (None: as
        long as it takes) and raises TimedOutError after it. It ends when the
        client closes; close it (or use ``with``) to stop early."""
        _check_events(names)
        return EventQueue(self.client.hub, names, True, timeout)

    # ---- life ---------------------------------------------------------------

    def close(self) -> None:
        """Releases the component (ending the session) and stops the
        simulator that connect_simulator started."""
        self.client.close()
        simulator, self.simulator = self.simulator, None
        if simulator is not None:
            simulator.stop()

    @property
    def closed(self) -> bool:
        return self.client.closed

    def __enter__(self) -> BlockingClient:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def connect(host: str, port: int, login: str, password: str, timeout: float = DEFAULT_TIMEOUT,
            module: Optional[str | os.PathLike[str]] = None, settings: Optional[str] = None) -> BlockingClient:
    """A BlockingClient logged on to the server (Connected has come). Raises
    RefusedError or NotConnectedError with the server's reason, or
    TimedOutError; `timeout` is also the client's default for its calls.
    `settings` ("key=value; ...") go to configure_client before the logon."""
    client = BlockingClient(module, timeout)
    try:
        if settings is not None:
            client.configure_client(settings)
        client.connect(host, port, login, password)
    except BaseException:
        client.close()
        raise
    return client


def connect_simulator(timeout: float = DEFAULT_TIMEOUT, module: Optional[str | os.PathLike[str]] = None,
                      login: str = "demo", password: str = "demo", settings: Optional[str] = None) -> BlockingClient:
    """connect() to a kexsim started in this process for the client
    (``client.simulator``); closing the client stops it."""
    simulator = Simulator(login, password)
    try:
        client = connect(*simulator.connection, timeout=timeout, module=module, settings=settings)
    except BaseException:
        simulator.stop()
        raise
    client.simulator = simulator
    return client


__all__ = ["BlockingClient", "connect", "connect_simulator"]
