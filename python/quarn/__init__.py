"""quarn: the Quarn processor runtime's planning core from Python.

Every file format of the ``quarn`` command is a model object (``quarn.read`` / ``quarn.write``),
every subcommand a function on those objects, and ``quarn.f143`` the F143 codec on NumPy arrays.
A planner's refusal raises ``PlanError``; a broken file raises ``FileFormatError``; both are
``ValueError``.
"""

from ._quarn import *  # noqa: F401,F403  the records, readers and planners
from ._quarn import FileFormatError, PlanError, __version__
from . import f143
from . import _tables  # noqa: F401  to_pandas() on the columnar models

__all__ = [name for name in dir() if not name.startswith("_")]
