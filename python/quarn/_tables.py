"""DataFrames of the profile and memory models: ``to_pandas()`` on every class with ``columns()``.

pandas is imported only when a frame is asked for, so that the package works without it. The
frame takes the NumPy columns as they are; a text column becomes a categorical of its codes and
names, and a region's optional tensor a nullable integer column.
"""

from . import _quarn


def frame(columns):
    """A pandas DataFrame of a ``columns()`` dict."""
    import pandas as pd

    data = {}
    for name, values in columns.items():
        if name.endswith("_names") or name == "has_tensor":
            continue
        names = columns.get(name + "_names")
        if names is not None:
            data[name] = pd.Categorical.from_codes(values, categories=names)
        elif name == "tensor" and "has_tensor" in columns:
            data[name] = pd.arrays.IntegerArray(values, ~columns["has_tensor"])
        else:
            data[name] = values
    return pd.DataFrame(data, copy=False)


def to_pandas(self, **options):
    """``columns(**options)`` as a pandas DataFrame: one row per item, texts as categoricals."""
    return frame(self.columns(**options))


for _class in (_quarn.ProfileTable, _quarn.ColumnarTileProfile, _quarn.ColumnarProfileReport,
               _quarn.ColumnarProfileLayout, _quarn.ColumnarProfileStepsFile,
               getattr(_quarn, "MemoryProfile", None)):
    if _class is not None and hasattr(_class, "columns"):
        _class.to_pandas = to_pandas
