"""A script's session with the blocking client: the last bars of SBER as a
DataFrame, a limit order placed, moved and cancelled, each call waiting for
its outcome. Runs against kexsim started in this process:
python3 bars_and_order.py  (with the quarnel3 package installed and
python3-pandas, see python/README.md)."""

import datetime

import quarnel3

PORTFOLIO = "D-10001"


def main() -> None:
    # quarnel3.connect(host, port, login, password) for a real server.
    with quarnel3.connect_simulator(timeout=30) as client:
        bars = client.bars_df("SBER", quarnel3.BarInterval.MIN5, datetime.datetime.now(), 6)
        print(bars[["datetime", "open", "high", "low", "close", "volume"]].to_string(index=False))

        placed = client.place_order(PORTFOLIO, "SBER", quarnel3.Action.BUY, quarnel3.OrderType.LIMIT,
                                    price=240.0, amount=1)
        print("placed", placed.orderid)
        client.move_order(PORTFOLIO, placed.orderid, 241.0)
        active = client.get_my_orders(PORTFOLIO)
        print("active", [(order.no, order.price, order.state.name) for order in active])
        client.cancel_order(PORTFOLIO, "SBER", placed.orderid)
        try:
            client.place_order(PORTFOLIO, "SBER", price=240.005, amount=1)  # off the price step
        except quarnel3.RefusedError as refused:
            print("refused:", refused.description)


if __name__ == "__main__":
    main()
