"""Events of the component spread to callbacks, waiters and streams.

The component's threads queue the events into channels of the extension and
never wait for the GIL. One thread of the hub takes the callbacks' channel a
batch at a time (made into Python objects under one hold of the GIL) and
runs the handlers; each stream takes its own channel. What a full channel
does is the subscription's policy (quarnel3.Policy); what it conflated or
dropped is counted (quarnel3.Stats).
"""

from __future__ import annotations

import asyncio
import collections
import sys
import threading
import traceback
from typing import (Any, AsyncIterator, Callable, Counter, Dict, Generic, Iterable, Iterator, List, Optional, Set,
                    Tuple, TypeVar)

from . import _quarnel3
from .errors import TimedOutError
from .model import MARKET_EVENTS, Stats

_T = TypeVar("_T")

EventDict = Dict[str, Any]
Handler = Callable[[EventDict], object]
TypedHandler = Callable[[Any], object]
RowsDoneHandler = Callable[[str, int], object]
_Handlers = Dict[Optional[str], Tuple[Callable[[Any], object], ...]]

# Events waiting in a channel at most, unless the client says otherwise.
DEFAULT_QUEUE_SIZE = 1024
# A stream that took a batch of at least this many waits _LINGER seconds
# before it takes fewer again.
_BUSY_BATCH = 16
_LINGER = 0.0002


def _report_handler_error(handler: object) -> None:
    print(f"quarnel3: the event handler {handler!r} raised:", file=sys.stderr)
    traceback.print_exc()


def _add(handlers: _Handlers, name: Optional[str], handler: Callable[[Any], object]) -> None:
    handlers[name] = handlers.get(name, ()) + (handler,)


def _remove(handlers: _Handlers, name: Optional[str], handler: Callable[[Any], object]) -> None:
    found = list(handlers.get(name, ()))
    if handler in found:
        found.remove(handler)
    handlers[name] = tuple(found)


class EventHub:
    def __init__(self) -> None:
        self._arrived = threading.Condition(threading.Lock())
        # event name, or None for every event -> tuple of callables
        self._dict_handlers: _Handlers = {}
        self._typed_handlers: _Handlers = {}
        self._rows_done: Tuple[RowsDoneHandler, ...] = ()
        self._counts: Counter[str] = collections.Counter()
        self._last: Dict[str, EventDict] = {}
        self._waited: Set[str] = set()  # market events someone waited for: their dicts are kept
        # The first session event (Connected or Disconnected) since the latest
        # connect call: a Disconnected there is a logon that failed.
        self._connecting = False
        self._logon_end: Optional[Tuple[str, EventDict]] = None
        self._native: Optional[_quarnel3.Client] = None
        self._callbacks: Optional[_quarnel3.Channel] = None
        self._thread: Optional[threading.Thread] = None
        self.queue_size = DEFAULT_QUEUE_SIZE

    # ---- the callbacks' thread ------------------------------------------------

    def start(self, native: _quarnel3.Client, queue_size: int) -> None:
        self._native = native
        self._callbacks = native.callbacks
        self.queue_size = queue_size
        self._update_forms()
        self._thread = threading.Thread(target=self._deliver, args=(native.callbacks,),
                                        name="quarnel3 events", daemon=True)
        self._thread.start()

    def _deliver(self, channel: _quarnel3.Channel) -> None:
        while True:
            batch = channel.wait_take(None)
            if batch is None:
                return
            if batch:
                self.dispatch(batch)
            channel.dispatched()

    def stop(self) -> None:
        """After the native client closed: waits until the handlers are done
        (unless called from one of them)."""
        thread = self._thread
        if thread is not None and thread is not threading.current_thread():
            thread.join()

    def dispatch(self, batch: List[Tuple[str, Any, Any]]) -> None:
        """A batch of (name, dict or None, dataclass or None); ("", row
        event, rows) for the end of a query's answer, after its rows."""
        with self._arrived:
            counts, last = self._counts, self._last
            for name, fields, _ in batch:
                if not name:
                    continue
                counts[name] += 1
                if fields is not None:
                    last[name] = fields
                if self._connecting and (name == "Connected" or name == "Disconnected"):
                    self._connecting = False
                    self._logon_end = (name, fields)
            self._arrived.notify_all()
            dict_handlers, typed_handlers, rows_done = self._dict_handlers, self._typed_handlers, self._rows_done
        every_dict, every_typed = dict_handlers.get(None, ()), typed_handlers.get(None, ())
        for name, fields, typed in batch:
            if not name:
                self._run(rows_done, fields, typed)
                continue
            if fields is not None:
                for handler in dict_handlers.get(name, ()) + every_dict:
                    try:
                        handler(fields)
                    except Exception:
                        _report_handler_error(handler)
            if typed is not None:
                for handler in typed_handlers.get(name, ()) + every_typed:
                    try:
                        handler(typed)
                    except Exception:
                        _report_handler_error(handler)

    @staticmethod
    def _run(handlers: Tuple[RowsDoneHandler, ...], row_event: str, rows: int) -> None:
        for handler in handlers:
            try:
                handler(row_event, rows)
            except Exception:
                _report_handler_error(handler)

    def _update_forms(self) -> None:
        """Tells the callbacks' channel which events to take and in which
        forms: dicts of every event but the market's (waiters and the
        blocking client read them), the market's only when asked."""
        channel = self._callbacks
        if channel is None:
            return
        every_dict = bool(self._dict_handlers.get(None))
        every_typed = bool(self._typed_handlers.get(None))
        for name in _quarnel3.EVENTS:
            market = name in MARKET_EVENTS
            as_dict = not market or every_dict or bool(self._dict_handlers.get(name)) or name in self._waited
            as_typed = every_typed or bool(self._typed_handlers.get(name))
            channel.set_forms(name, as_dict, as_typed)
            if market:
                channel.want(name, as_dict or as_typed)

    # ---- handlers -------------------------------------------------------------

    def add_rows_done(self, handler: RowsDoneHandler) -> None:
        with self._arrived:
            self._rows_done += (handler,)

    def remove_rows_done(self, handler: RowsDoneHandler) -> None:
        with self._arrived:
            self._rows_done = tuple(h for h in self._rows_done if h is not handler)

    def add_handler(self, name: Optional[str], handler: Handler, typed: bool = False) -> None:
        with self._arrived:
            _add(self._typed_handlers if typed else self._dict_handlers, name, handler)
            self._update_forms()

    def remove_handler(self, name: Optional[str], handler: Handler, typed: bool = False) -> None:
        with self._arrived:
            _remove(self._typed_handlers if typed else self._dict_handlers, name, handler)
            self._update_forms()

    # ---- waits ------------------------------------------------------------------

    def connecting(self) -> None:
        """Called as a connect call starts."""
        with self._arrived:
            self._connecting = True
            self._logon_end = None

    def wait(self, name: str, count: int, timeout: Optional[float],
             failed: Optional[str] = None) -> Optional[Tuple[str, EventDict]]:
        """(name, latest event) once `count` events `name` have come in total;
        (failed, its event) if the logon since the latest connect call ended
        in the event `failed` first; None after the timeout. Quotes, books
        and trades are counted from the first wait for them on (or while a
        handler takes them)."""
        def outcome() -> Optional[Tuple[str, EventDict]]:
            if self._counts[name] >= count and name in self._last:
                return (name, self._last[name])
            if failed and self._logon_end and self._logon_end[0] == failed:
                return self._logon_end
            return None

        with self._arrived:
            if name in MARKET_EVENTS and name not in self._waited:
                self._waited.add(name)
                self._update_forms()
            return self._arrived.wait_for(outcome, timeout)

    def count(self, name: str) -> int:
        with self._arrived:
            return self._counts[name]

    # ---- streams ------------------------------------------------------------------

    def open_channel(self, names: Iterable[str], typed: bool) -> _quarnel3.Channel:
        if self._native is None:
            raise RuntimeError("the client is closed")
        return self._native.open_channel(list(names), self.queue_size, typed)


def _stats(counts: Dict[str, int]) -> Stats:
    return Stats(**counts)


class EventStream(Generic[_T]):
    """An asyncio async iterator over the events (of the given names, or all)
    that arrive from its creation on, as dicts or dataclasses. It ends when
    the client is closed. Made inside a running event loop. It has a channel
    of its own: bounded, with the subscriptions' policies (a quote that
    waits is replaced by a newer one of its symbol, by default); stats()
    counts what it took, conflated and dropped."""

    def __init__(self, hub: EventHub, names: Iterable[str], typed: bool) -> None:
        self._loop = asyncio.get_running_loop()
        self._channel = hub.open_channel(names, typed)
        self._items: List[Any] = []
        self._next = 0
        self._done = False
        self._waiter: Optional[asyncio.Future[None]] = None
        self._loop.add_reader(self._channel.fd, self._ready)

    def _ready(self) -> None:
        self._channel.clear_wakeup()
        waiter = self._waiter
        if waiter is not None and not waiter.done():
            waiter.set_result(None)

    def stats(self) -> Stats:
        """What this stream's channel took, handed over, conflated and dropped."""
        return _stats(self._channel.stats())

    def close(self) -> None:
        if self._done:
            return
        self._done = True
        self._channel.close()
        try:
            self._loop.remove_reader(self._channel.fd)
        except (RuntimeError, ValueError):  # the loop is closed or gone
            pass

    def __del__(self) -> None:
        # Not read any more: its channel must not hold the component's threads.
        if not getattr(self, "_done", True):
            self._done = True
            self._channel.close()

    def __aiter__(self) -> AsyncIterator[_T]:
        return self

    async def __anext__(self) -> _T:
        at = self._next
        items = self._items
        if at < len(items):
            self._next = at + 1
            return items[at]  # type: ignore[no-any-return]
        busy = len(items) >= _BUSY_BATCH
        while not self._done:
            batch = self._channel.take()
            if batch is None:
                break
            if batch:
                self._items, self._next = batch, 1
                return batch[0]  # type: ignore[no-any-return]
            if busy:
                # Events coming fast: a moment more makes one batch of many
                # rather than a wake-up for every few.
                busy = False
                await asyncio.sleep(_LINGER)
                continue
            self._waiter = self._loop.create_future()
            try:
                await self._waiter
            finally:
                self._waiter = None
        self.close()
        raise StopAsyncIteration

    async def aclose(self) -> None:
        self.close()

    async def __aenter__(self) -> EventStream[_T]:
        return self

    async def __aexit__(self, *exc: object) -> None:
        self.close()


class EventQueue(Generic[_T]):
    """A blocking iterator over the events (of the given names, or all) that
    arrive from its creation on, as dataclasses (or dicts). It ends when
    the client is closed or close() is called; with a timeout, an event that
    does not come within it raises TimedOutError. Usable from any thread, in
    a notebook too; a context manager. Its channel is bounded with the
    subscriptions' policies, as a stream's."""

    def __init__(self, hub: EventHub, names: Iterable[str], typed: bool = True,
                 timeout: Optional[float] = None) -> None:
        self._names = sorted(names)
        self._channel = hub.open_channel(self._names, typed)
        self._items: List[Any] = []
        self._next = 0
        self._done = False
        self.timeout = timeout

    def stats(self) -> Stats:
        """What this queue's channel took, handed over, conflated and dropped."""
        return _stats(self._channel.stats())

    def close(self) -> None:
        """Stops the iterator; events that wait unread are dropped."""
        if not self._done:
            self._done = True
            self._channel.close()

    def get(self, timeout: Optional[float] = None) -> _T:
        """The next event; TimedOutError if none comes within `timeout` (or
        the queue's own), StopIteration once the queue has ended."""
        at = self._next
        if at < len(self._items):
            self._next = at + 1
            return self._items[at]  # type: ignore[no-any-return]
        wait = self.timeout if timeout is None else timeout
        batch = None if self._done else self._channel.wait_take(wait)
        if batch is None:
            self.close()
            raise StopIteration
        if not batch:
            names = ", ".join(self._names) or "event"
            raise TimedOutError(f"no {names} came within {wait} s", source="quarnel3", method="events")
        self._items, self._next = batch, 1
        return batch[0]  # type: ignore[no-any-return]

    def __iter__(self) -> Iterator[_T]:
        return self

    def __next__(self) -> _T:
        return self.get()

    def __enter__(self) -> EventQueue[_T]:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
