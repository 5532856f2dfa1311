"""quarn: the Quarn processor runtime's planning core from Python.

Every file format of the ``quarn`` command is a model object (``quarn.read`` / ``quarn.write``),
every subcommand a function on those objects, and ``quarn.f143`` the F143 codec on NumPy arrays.
Each function raises what the command's exit status says of the same call: a planner's refusal
(status 1) raises ``PlanError``; inputs that are broken or do not fit each other (status 2) raise
``InputError``, or its subclass ``FileFormatError`` for a file; all three are ``ValueError``. A
wrong argument is a ``TypeError`` or ``ValueError``, a failed write the ``OSError`` of the system's
reason.
"""

from ._quarn import *  # noqa: F401,F403  the records, readers and planners
from ._quarn import FileFormatError, InputError, PlanError, __version__
from . import f143
from . import _tables  # noqa: F401  to_pandas() on the columnar models

__all__ = [name for name in dir() if not name.startswith("_")]
