"""maximum_length_sequence and find_delay: the measurement layer's
round-trip latency measurement on int16 arrays."""

from __future__ import annotations

from typing import NamedTuple, Optional

import numpy as np

from . import _core

#: A correlation peak less clear than this (against the RMS of the whole
#: correlation) is not taken for the stimulus: find_delay returns None.
MIN_DELAY_CLARITY: float = _core.MIN_DELAY_CLARITY


class Delay(NamedTuple):
    """Where the reference begins in the recording: ``reference[0]`` is
    ``recording[samples]``; ``refined_samples`` between lags (a parabola
    through the peak and its neighbours), ``seconds`` = refined_samples /
    rate; ``clarity``, the peak against the RMS of the whole correlation;
    ``inverted``, the path inverts the signal's sign."""

    samples: int
    refined_samples: float
    seconds: float
    clarity: float
    inverted: bool


def maximum_length_sequence(order: int, amplitude: int) -> np.ndarray:
    """The layer's maximum-length sequence of period ``2**order - 1``
    (``order`` 10 ... 18, from a Galois shift register seeded with 1) as
    ``+amplitude`` and ``-amplitude`` (1 ... 32767): a new int16 array, a
    broadband stimulus whose correlation with itself is one sharp peak.

    Raises TypeError for a non-integer argument, ValueError for an order or
    amplitude out of range."""
    return _core.maximum_length_sequence(order, amplitude)


def find_delay(reference: np.ndarray, recording: np.ndarray, rate: int) -> Optional[Delay]:
    """Finds ``reference`` (for example a :func:`maximum_length_sequence`)
    in ``recording``, both int16, C-contiguous 1-D arrays (one channel), at
    lags 0 ... len(recording) - len(reference), by one cross-correlation
    in the layer with the GIL released.  ``rate`` (Hz) gives
    :attr:`Delay.seconds`.

    None when the recording is shorter than the reference, the reference is
    silent, or the peak is less clear than :data:`MIN_DELAY_CLARITY`
    (nothing of the stimulus came back).  Raises TypeError for a wrong
    dtype, ValueError for a wrong shape, layout or rate, before the layer
    is called.  The correlation is taken block by block: memory grows with
    the reference, not the recording (about 30 MB for an order-18
    sequence)."""
    found = _core.find_delay(reference, recording, rate)
    return None if found is None else Delay(*found)
