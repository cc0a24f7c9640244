"""The examples a Python user starts from still run: quotes streamed, bars and
an order's life with the blocking client."""

import os
import subprocess
import sys
import unittest

from support import TIMEOUT

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "python")


class Example(unittest.TestCase):
    def run_example(self, name, *args):
        done = subprocess.run([sys.executable, os.path.join(EXAMPLES, name), *args], capture_output=True, text=True,
                              timeout=TIMEOUT * 2)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.splitlines()

    def test_stream_quotes_prints_the_quotes_asked_for(self):
        lines = self.run_example("stream_quotes.py", "3")
        self.assertEqual(len(lines), 3, lines)
        self.assertTrue(all(" SBER last " in line for line in lines), lines)

    def test_bars_and_order_shows_the_bars_and_the_orders_life(self):
        lines = self.run_example("bars_and_order.py")
        self.assertEqual(lines[0].split(), ["datetime", "open", "high", "low", "close", "volume"])
        self.assertEqual(len(lines), 1 + 6 + 3, lines)
        self.assertEqual(lines[7], "placed 1000000001")
        self.assertEqual(lines[8], "active [('1000000001', 241.0, 'OPEN')]")
        self.assertEqual(lines[9], "refused: Неверная цена")


if __name__ == "__main__":
    unittest.main()
