"""quarnel3.Recording: a session recorded through the recordFile setting,
read back as events and as pandas tables with datetime columns."""

import os

from support import TIMEOUT, SessionTest, quarnel3


class Recordings(SessionTest):
    def record(self):
        path = os.path.join(quarnel3_home(), f"{self.id()}.kxrec")
        self.client.ConfigureClient(f"recordFile={path}")
        self.connect()
        self.client.ListenQuotes("SBER")
        self.client.ListenTicks("SBER")
        self.client.ListenBidAsks("SBER")
        for event in ("UpdateQuote", "AddTick", "UpdateBidAsk"):
            self.client.wait(event, count=2, timeout=TIMEOUT)
        self.client.close()  # the recording is complete once the session has ended
        return path

    def test_events_and_tables(self):
        import pandas

        recording = quarnel3.Recording(self.record())
        events = list(recording)
        self.assertGreaterEqual(len([e for e in events if e["event"] == "UpdateQuote"]), 2)
        self.assertTrue(all("recv" in e for e in events))

        quotes = recording.quotes()
        self.assertGreaterEqual(len(quotes), 2)
        self.assertEqual(set(quotes["symbol"]), {"SBER"})
        self.assertTrue(pandas.api.types.is_datetime64_any_dtype(quotes["datetime"]))
        self.assertEqual(str(quotes["recv"].dt.tz), "UTC")
        self.assertTrue(quotes["recv"].is_monotonic_increasing)

        ticks = recording.ticks()
        self.assertGreaterEqual(len(ticks), 2)
        self.assertTrue(pandas.api.types.is_datetime64_any_dtype(ticks["datetime"]))
        books = recording.books()
        self.assertGreaterEqual(len(books), 2)
        self.assertEqual(list(books.columns[:3]), ["symbol", "row", "nrows"])

    def test_a_damaged_file_raises_with_the_offset(self):
        path = os.path.join(quarnel3_home(), "damaged.kxrec")
        with open(path, "wb") as file:
            file.write(b"not a recording")
        with self.assertRaises(quarnel3.Error) as caught:
            quarnel3.Recording(path).events()
        self.assertIn("not a recording: no recording header at offset 0", caught.exception.description)


def quarnel3_home():
    return os.environ["HOME"]
