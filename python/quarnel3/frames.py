"""Rows of a query as a pandas DataFrame with typed columns: one column per
dataclass field but row and nrows; float64 for numbers, int64 for integers,
datetime64[ns] for times (NaT for no date), the pandas string dtype for texts
(<NA> for a null text) and categoricals of the member names for
enumerations. pandas is imported only here, when a DataFrame is asked for."""

from __future__ import annotations

import typing
from typing import Any, Dict, List, Sequence, Type

from .model import Event, _OpenEnum, field_types

_SKIPPED = ("row", "nrows")


def _column(hint: Any, values: List[Any]) -> Any:
    import pandas as pd  # type: ignore[import]

    optional = typing.get_origin(hint) is typing.Union
    base = next(a for a in typing.get_args(hint) if a is not type(None)) if optional else hint
    if base is float:
        return pd.Series(values, dtype="float64")
    if base is int:
        return pd.Series(values, dtype="int64")
    if base is str:
        return pd.Series(values, dtype="string")
    if isinstance(base, type) and issubclass(base, _OpenEnum):
        names = [m.name for m in base]
        extra = sorted({v.name for v in values if v is not None and v.name not in names})
        categories = pd.CategoricalDtype(names + extra)
        return pd.Series([None if v is None else v.name for v in values], dtype=categories)
    # datetime.datetime, None for no date
    return pd.Series(pd.to_datetime(pd.Series(values, dtype="object")), dtype="datetime64[ns]")


def frame(cls: Type[Event], rows: Sequence[Event]) -> Any:
    """The rows (dataclasses of `cls`) as a DataFrame, one row each, in order."""
    import pandas as pd

    columns: Dict[str, Any] = {}
    for name, hint in field_types(cls).items():
        if name not in _SKIPPED:
            columns[name] = _column(hint, [getattr(row, name) for row in rows])
    return pd.DataFrame(columns)
