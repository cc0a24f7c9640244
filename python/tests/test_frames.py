"""DataFrames of the query answers: the bars equal the rows kxcli prints for
the same request to the same server, every frame has typed columns (times as
datetime64, also when empty), the awaitable forms answer the same."""

import asyncio
import datetime
import json
import os
import subprocess
import unittest

import pandas as pd
import pandas.testing

from support import TIMEOUT, quarnel3

PORTFOLIO = "D-10001"
KXCLI = os.path.join(os.environ.get("QUARNEL3_BUILD_DIR", "build"), "tools", "kxcli", "kxcli")


class Frames(unittest.TestCase):
    def setUp(self):
        self.client = quarnel3.connect_simulator(timeout=TIMEOUT)
        self.addCleanup(self.client.close)
        # Two hours back: bars that are complete, the same for every request.
        self.since = (datetime.datetime.now() - datetime.timedelta(hours=2)).replace(microsecond=0)

    def kxcli_rows(self, event, *command):
        if not os.access(KXCLI, os.X_OK):
            self.skipTest(f"kxcli is not built at {KXCLI}")
        host, port, login, password = self.client.simulator.connection
        done = subprocess.run([KXCLI, "--host", host, "--port", str(port), "--login", login, "--password", password,
                               *command], capture_output=True, text=True, timeout=TIMEOUT * 2)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
        return [line for line in lines if line.get("event") == event]

    def test_the_bars_frame_equals_the_rows_kxcli_prints(self):
        cases = [(quarnel3.BarInterval.MIN5, "5Min", 12), (quarnel3.BarInterval.MIN60, "60Min", 3)]
        for interval, name, count in cases:
            with self.subTest(interval=name):
                rows = self.kxcli_rows("AddBar", "bars", "SBER", name, self.since.isoformat(), str(count))
                self.assertEqual(len(rows), count)
                expected = pd.DataFrame(rows).drop(columns=["event", "row", "nrows"])
                expected["symbol"] = expected["symbol"].astype("string")
                expected["interval"] = pd.Categorical([quarnel3.BarInterval(v).name for v in expected["interval"]],
                                                      categories=[m.name for m in quarnel3.BarInterval])
                expected["datetime"] = pd.to_datetime(expected["datetime"])
                for column in ("open", "high", "low", "close", "volume", "open_int"):
                    expected[column] = expected[column].astype("float64")
                frame = self.client.bars_df("SBER", interval, self.since, count)
                pandas.testing.assert_frame_equal(frame, expected)

    def test_every_frame_has_typed_columns(self):
        order = self.client.place_order(PORTFOLIO, "SBER", type=quarnel3.OrderType.MARKET, price=0, amount=2)
        cases = [  # frame, its length, {column: dtype} (all columns of the frame)
            (self.client.bars_df("SBER", quarnel3.BarInterval.DAY, self.since, 2), 2,
             {"symbol": "string", "interval": "category", "datetime": "datetime64[ns]", "open": "float64",
              "high": "float64", "low": "float64", "close": "float64", "volume": "float64", "open_int": "float64"}),
            (self.client.trades_df("SBER", self.since, 5), 5,
             {"symbol": "string", "datetime": "datetime64[ns]", "price": "float64", "volume": "float64",
              "tradeno": "string", "action": "category"}),
            (self.client.orders_df(PORTFOLIO, only_active=False), 1,
             {"portfolio": "string", "symbol": "string", "state": "category", "action": "category",
              "type": "category", "validity": "category", "price": "float64", "amount": "float64",
              "stop": "float64", "filled": "float64", "datetime": "datetime64[ns]", "id": "string", "no": "string",
              "cookie": "int64"}),
            (self.client.my_trades_df(PORTFOLIO), 1,
             {"portfolio": "string", "symbol": "string", "datetime": "datetime64[ns]", "price": "float64",
              "volume": "float64", "tradeno": "string", "buysell": "category", "orderno": "string"}),
            (self.client.closed_positions_df(PORTFOLIO), 0,
             {"portfolio": "string", "symbol": "string", "amount": "float64", "price_buy": "float64",
              "price_sell": "float64", "postime": "datetime64[ns]", "order_open": "string",
              "order_close": "string"}),
            (self.client.portfolios_df(), 2,
             {"portfolio_name": "string", "portfolio_exch": "string", "portfolio_status": "category"}),
        ]
        for frame, length, dtypes in cases:
            with self.subTest(columns=list(dtypes)):
                self.assertEqual(len(frame), length)
                self.assertEqual({c: str(t) for c, t in frame.dtypes.items()}, dtypes)
        orders = cases[2][0]
        self.assertEqual((orders["no"][0], orders["state"][0], orders["action"][0]), (order.orderid, "FILLED", "BUY"))
        symbols = self.client.symbols_df()
        self.assertEqual(str(symbols["expiry_date"].dtype), "datetime64[ns]")
        self.assertTrue(symbols["expiry_date"].isna().any())  # no date: NaT
        self.assertTrue(symbols["sec_ext_id"].isna().all())  # a null text: <NA>
        self.assertEqual(list(symbols["symbol"]), sorted(symbols["symbol"]))

    def test_positions_and_money_as_the_portfolio_stream_tells_them(self):
        self.assertEqual((self.client.positions(PORTFOLIO), self.client.balance(PORTFOLIO)), ([], None))
        with self.client.events("UpdatePosition", timeout=TIMEOUT) as updates:
            self.client.listen_portfolio(PORTFOLIO)
            for symbol, amount in [("SBER", 2), ("GAZP", 1)]:
                self.client.place_order(PORTFOLIO, symbol, type=quarnel3.OrderType.MARKET, price=0, amount=amount)
            while {p.symbol for p in self.client.positions(PORTFOLIO)} != {"SBER", "GAZP"}:
                updates.get()
        frame = self.client.positions_df(PORTFOLIO)
        self.assertEqual({c: str(t) for c, t in frame.dtypes.items()},
                         {"portfolio": "string", "symbol": "string", "avprice": "float64", "amount": "float64",
                          "planned": "float64"})
        self.assertEqual(list(zip(frame["symbol"], frame["amount"])), [("GAZP", 1.0), ("SBER", 2.0)])
        balance = self.client.balance(PORTFOLIO)
        self.assertIsInstance(balance, quarnel3.Balance)
        self.assertEqual(balance.portfolio, PORTFOLIO)

    def test_the_awaitable_forms_answer_the_same(self):
        async def frames():
            return (await self.client.bars_df_async("SBER", quarnel3.BarInterval.MIN15, self.since, 4),
                    await self.client.trades_df_async("SBER", self.since, 3))

        bars, trades = asyncio.run(asyncio.wait_for(frames(), TIMEOUT))
        pandas.testing.assert_frame_equal(bars, self.client.bars_df("SBER", quarnel3.BarInterval.MIN15, self.since, 4))
        pandas.testing.assert_frame_equal(trades, self.client.trades_df("SBER", self.since, 3))


if __name__ == "__main__":
    unittest.main()
