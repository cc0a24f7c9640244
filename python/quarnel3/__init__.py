"""quarnel3: the Quarnel3 KxServer component for Python.

Blocking, for scripts and notebooks:

    import quarnel3
    with quarnel3.connect_simulator() as client:      # or quarnel3.connect(host, port, login, password)
        bars = client.bars_df("SBER", quarnel3.BarInterval.MIN5, datetime.datetime.now(), 20)
        order = client.place_order("D-10001", "SBER", quarnel3.Action.BUY, price=250.5, amount=1)

Events as they come:

    with quarnel3.Simulator() as sim, quarnel3.Client() as client:
        client.connect(*sim.connection)
        client.wait("Connected")
        client.listen_quotes("SBER")
        client.on("UpdateQuote", print)                 # dicts named as kxcli's JSON lines
        client.on_typed("UpdateQuote", print)           # quarnel3.Quote dataclasses

``async for ev in client.events(...)`` (dicts) and ``client.typed_events(...)``
(dataclasses) in coroutines.
"""

from .blocking import BlockingClient, connect, connect_simulator
from .client import EVENTS, METHODS, PYTHON_NAMES, Client, default_module
from .errors import (ArgumentError, Error, NotConnectedError, OutcomeUnknownError, RefusedError, TimedOutError,
                     error_class)
from .events import EventQueue, EventStream
from .model import (EVENT_TYPES, Action, Balance, Bar, BarInterval, BookRow, ClosedPosition, Connected, Disconnected,
                    Event, MyOrder, MyTrade, Order, OrderCancelFailed, OrderCancelSucceeded, OrderFailed,
                    OrderMoveFailed, OrderMoveSucceeded, OrderState, OrderSucceeded, OrderType, Policy, Portfolio,
                    PortfolioStatus, Stats, Position, Quote, Symbol, SubscriptionCheck, Tick, TickHistory, Trade, Validity,
                    typed_event)
from .recording import Recording
from .simulator import Simulator

__all__ = ["Client", "BlockingClient", "connect", "connect_simulator", "Simulator", "Recording", "default_module",
           "EVENTS", "METHODS", "PYTHON_NAMES", "EVENT_TYPES", "typed_event", "EventQueue", "EventStream",
           "Error", "NotConnectedError", "RefusedError", "ArgumentError", "TimedOutError", "OutcomeUnknownError",
           "error_class", "Policy", "Stats",
           "Action", "OrderType", "Validity", "OrderState", "BarInterval", "PortfolioStatus",
           "Event", "Connected", "Disconnected", "Quote", "BookRow", "Tick", "TickHistory", "Bar", "Balance",
           "Trade", "Order", "Position", "Symbol", "OrderSucceeded", "OrderFailed", "Portfolio",
           "SubscriptionCheck", "MyTrade", "MyOrder", "ClosedPosition", "OrderCancelSucceeded",
           "OrderCancelFailed", "OrderMoveSucceeded", "OrderMoveFailed", "__version__"]
__version__ = "1.0.0"
