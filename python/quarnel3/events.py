"""Events of the component spread to callbacks, waiters and asyncio streams.

``EventHub.dispatch`` runs on the component's threads with the GIL held; it
never holds its lock while user code runs.
"""

from __future__ import annotations

import asyncio
import collections
import queue
import sys
import threading
import traceback
import weakref
from typing import (Any, AsyncIterator, Callable, Counter, Dict, FrozenSet, Generic, Iterable, Iterator, Optional,
                    Tuple, TypeVar, Union)

from .errors import TimedOutError

_END = object()
_T = TypeVar("_T")

EventDict = Dict[str, Any]
Handler = Callable[[EventDict], object]
RowsDoneHandler = Callable[[str, int], object]


def _report_handler_error(handler: object) -> None:
    print(f"quarnel3: the event handler {handler!r} raised:", file=sys.stderr)
    traceback.print_exc()


class EventHub:
    def __init__(self) -> None:
        self._arrived = threading.Condition(threading.Lock())
        # event name, or None for every event -> tuple of callables
        self._handlers: Dict[Optional[str], Tuple[Handler, ...]] = {}
        self._rows_done: Tuple[RowsDoneHandler, ...] = ()
        self._counts: Counter[str] = collections.Counter()
        self._last: Dict[str, EventDict] = {}
        self._streams: weakref.WeakSet[Any] = weakref.WeakSet()
        # The first session event (Connected or Disconnected) since the latest
        # connect call: a Disconnected there is a logon that failed.
        self._connecting = False
        self._logon_end: Optional[Tuple[str, EventDict]] = None

    def add_rows_done(self, handler: RowsDoneHandler) -> None:
        with self._arrived:
            self._rows_done += (handler,)

    def remove_rows_done(self, handler: RowsDoneHandler) -> None:
        with self._arrived:
            self._rows_done = tuple(h for h in self._rows_done if h is not handler)

    def rows_done(self, row_event: str, rows: int) -> None:
        """The end of a query's answer (its rows have all been dispatched)."""
        with self._arrived:
            handlers = self._rows_done
        for handler in handlers:
            try:
                handler(row_event, rows)
            except Exception:
                _report_handler_error(handler)

    def add_handler(self, name: Optional[str], handler: Handler) -> None:
        with self._arrived:
            self._handlers[name] = self._handlers.get(name, ()) + (handler,)

    def remove_handler(self, name: Optional[str], handler: Handler) -> None:
        with self._arrived:
            handlers = list(self._handlers.get(name, ()))
            if handler in handlers:
                handlers.remove(handler)
            self._handlers[name] = tuple(handlers)

    def add_stream(self, stream: Any) -> None:
        with self._arrived:
            self._streams.add(stream)

    def remove_stream(self, stream: Any) -> None:
        with self._arrived:
            self._streams.discard(stream)

    def dispatch(self, name: str, event: EventDict) -> None:
        with self._arrived:
            self._counts[name] += 1
            self._last[name] = event
            if self._connecting and name in ("Connected", "Disconnected"):
                self._connecting = False
                self._logon_end = (name, event)
            self._arrived.notify_all()
            handlers = self._handlers.get(name, ()) + self._handlers.get(None, ())
            streams = tuple(self._streams)
        for handler in handlers:
            try:
                handler(event)
            except Exception:
                _report_handler_error(handler)
        for stream in streams:
            stream.offer(name, event)

    def connecting(self) -> None:
        """Called as a connect call starts."""
        with self._arrived:
            self._connecting = True
            self._logon_end = None

    def wait(self, name: str, count: int, timeout: Optional[float],
             failed: Optional[str] = None) -> Optional[Tuple[str, EventDict]]:
        """(name, latest event) once `count` events `name` have come in total;
        (failed, its event) if the logon since the latest connect call ended
        in the event `failed` first; None after the timeout."""
        def outcome() -> Optional[Tuple[str, EventDict]]:
            if self._counts[name] >= count:
                return (name, self._last[name])
            if failed and self._logon_end and self._logon_end[0] == failed:
                return self._logon_end
            return None

        with self._arrived:
            return self._arrived.wait_for(outcome, timeout)

    def count(self, name: str) -> int:
        with self._arrived:
            return self._counts[name]

    def end_streams(self) -> None:
        with self._arrived:
            streams = tuple(self._streams)
        for stream in streams:
            stream.end()


class EventStream(Generic[_T]):
    """An asyncio async iterator over the events (of the given names, or all)
    that arrive from its creation on, each passed through `convert` (dicts by
    default). It ends when the client is closed. Made inside a running event
    loop; unread events wait in an unbounded queue."""

    def __init__(self, hub: EventHub, names: Iterable[str], convert: Callable[[EventDict], _T]) -> None:
        self._loop = asyncio.get_running_loop()
        self._queue: asyncio.Queue[object] = asyncio.Queue()
        self._names: FrozenSet[str] = frozenset(names)
        self._convert = convert
        self._hub = hub
        self._done = False
        hub.add_stream(self)

    def offer(self, name: str, event: EventDict) -> None:
        if not self._names or name in self._names:
            self._put(event)

    def end(self) -> None:
        self._put(_END)

    def _put(self, item: object) -> None:
        try:
            self._loop.call_soon_threadsafe(self._queue.put_nowait, item)
        except RuntimeError:  # the loop is closed: nobody reads any more
            self._hub.remove_stream(self)

    def close(self) -> None:
        self._done = True
        self._hub.remove_stream(self)

    def __aiter__(self) -> AsyncIterator[_T]:
        return self

    async def __anext__(self) -> _T:
        if self._done:
            raise StopAsyncIteration
        event = await self._queue.get()
        if event is _END:
            self.close()
            raise StopAsyncIteration
        return self._convert(event)  # type: ignore[arg-type]

    async def aclose(self) -> None:
        self.close()

    async def __aenter__(self) -> EventStream[_T]:
        return self

    async def __aexit__(self, *exc: object) -> None:
        self.close()


class EventQueue(Generic[_T]):
    """A blocking iterator over the events (of the given names, or all) that
    arrive from its creation on, each passed through `convert`. It ends when
    the client is closed or close() is called; with a timeout, an event that
    does not come within it raises TimedOutError. Usable from any thread, in
    a notebook too; a context manager."""

    def __init__(self, hub: EventHub, names: Iterable[str], convert: Callable[[EventDict], _T],
                 timeout: Optional[float] = None) -> None:
        self._queue: queue.SimpleQueue[object] = queue.SimpleQueue()
        self._names: FrozenSet[str] = frozenset(names)
        self._convert = convert
        self._hub = hub
        self._done = False
        self.timeout = timeout
        hub.add_stream(self)

    def offer(self, name: str, event: EventDict) -> None:
        if not self._names or name in self._names:
            self._queue.put(event)

    def end(self) -> None:
        self._queue.put(_END)

    def close(self) -> None:
        """Stops the iterator; events that wait unread are dropped."""
        if not self._done:
            self._done = True
            self._hub.remove_stream(self)
            self._queue.put(_END)

    def get(self, timeout: Optional[float] = None) -> _T:
        """The next event; TimedOutError if none comes within `timeout` (or
        the queue's own), StopIteration once the queue has ended."""
        wait = self.timeout if timeout is None else timeout
        try:
            event = self._queue.get(timeout=wait)
        except queue.Empty:
            names = ", ".join(sorted(self._names)) or "event"
            raise TimedOutError(f"no {names} came within {wait} s", source="quarnel3", method="events") from None
        if event is _END:
            self._done = True
            self._hub.remove_stream(self)
            raise StopIteration
        return self._convert(event)  # type: ignore[arg-type]

    def __iter__(self) -> Iterator[_T]:
        return self

    def __next__(self) -> _T:
        return self.get()

    def __enter__(self) -> EventQueue[_T]:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


Stream = Union[EventStream[Any], EventQueue[Any]]
