"""toneprobe: libtoneprobe.so's exact results and the measurement layer's
figures, on numpy arrays, paths and file objects.

Low level, one function per export of the C library (the same bits as a C
client gets): :func:`dif_fft`, :func:`apply_fft`, :func:`apply_fft256`,
:func:`freq_check`, :func:`magnitude_check`, :func:`comp_divs` and the
twiddle tables :data:`WN_R_256` and :data:`WN_I_256` (read-only arrays over
the library's own memory).  Arguments are checked before any C call: a wrong
dtype raises TypeError, a wrong shape, length or layout ValueError.

High level, :func:`analyze` and :func:`check`, which run the measurement
layer (the same analyser as ``toneprobe analyze``, and with
``glitches=True`` its glitch detector) with the GIL released; and the
layer's latency measurement, :func:`maximum_length_sequence` and
:func:`find_delay`; and the frequency response, :func:`sweep` and
:func:`steps` (the stimuli) and :func:`response` (a recording of either
against a mask, the points as numpy columns, a stepped sine's frames as
:class:`Step`).

Threads: every function may be called from several threads at once.  The C
library's ApplyFFT256 is not re-entrant (one library-wide work buffer); the
package serialises every call to it, its own :func:`apply_fft256` and the
analysers', behind one lock.  Only a program that also calls ApplyFFT256
from elsewhere in the process (ctypes, another extension) must keep those
calls apart itself.
"""

from ._core import (
    FRAME_LENGTH,
    LIBRARY_VERSION,
    REPORTED_BINS,
    WN_I_256,
    WN_R_256,
    SourceError,
    apply_fft,
    apply_fft256,
    comp_divs,
    dif_fft,
    freq_check,
    magnitude_check,
)
from ._analysis import (
    GLITCHES_LISTED,
    REASONS,
    Analysis,
    ChannelTally,
    CheckResult,
    FailingFrame,
    Glitch,
    analyze,
    check,
)
from ._latency import MIN_DELAY_CLARITY, Delay, find_delay, maximum_length_sequence
from ._response import POINT_COLUMNS, PointFailure, Response, Step, response, steps, sweep

__version__ = "1.0.0"

__all__ = [
    "FRAME_LENGTH",
    "GLITCHES_LISTED",
    "LIBRARY_VERSION",
    "MIN_DELAY_CLARITY",
    "POINT_COLUMNS",
    "REPORTED_BINS",
    "REASONS",
    "WN_I_256",
    "WN_R_256",
    "Analysis",
    "ChannelTally",
    "CheckResult",
    "Delay",
    "FailingFrame",
    "Glitch",
    "PointFailure",
    "Response",
    "SourceError",
    "Step",
    "analyze",
    "apply_fft",
    "apply_fft256",
    "check",
    "comp_divs",
    "dif_fft",
    "find_delay",
    "freq_check",
    "magnitude_check",
    "maximum_length_sequence",
    "response",
    "steps",
    "sweep",
]
