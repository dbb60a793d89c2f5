"""sweep, steps and response: the measurement layer's synchronised sweep
and stepped sine, and the frequency response of a recording of either,
judged against a mask, with the points as numpy columns."""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any, Mapping, NamedTuple, Optional, Sequence, Union

import numpy as np

from . import _core
from ._analysis import _number_text

#: The columns of :class:`Response`, one value per point, in order: the
#: layer's point-field table, as the tool's JSON and CSV name them.
POINT_COLUMNS: tuple[str, ...] = tuple(_core.POINT_FIELDS)


class PointFailure(NamedTuple):
    """One point outside the mask: its ``reason`` (``response_high``,
    ``response_low``, ``thd_curve``, ``hohd``), its ``frequency_hz`` and how
    far out it is, ``by_db`` (above 0)."""

    reason: str
    frequency_hz: float
    by_db: float


class Step(NamedTuple):
    """One step of a stepped sine, its frame judged as ``toneprobe analyze``
    judges a frame (the tool's JSON ``steps`` objects): the step's
    ``frequency_hz``, the frame's ``start_sample`` in the recording, the
    library's ApplyFFT256 ``bin``, ``fundamental_hz`` and powers at bins k,
    2k and 3k, its FreqCheck at the step's frequency (``freq_check``, None
    when a guard held), the layer's ``level_dbfs``, ``thd_db`` and
    ``snr_db`` (``inf``/``-inf`` where the tool writes null), and the
    frame's ``reasons``."""

    frequency_hz: float
    start_sample: int
    bin: int
    fundamental_hz: int
    fundamental_power: int
    second_power: int
    third_power: int
    freq_check: Optional[bool]
    level_dbfs: float
    thd_db: float
    snr_db: float
    reasons: tuple[str, ...]


@dataclass(frozen=True)
class Response:
    """A recording's response: the path's ``delay_ms``, ``drift_ppm`` and
    ``polarity`` (``"normal"``, ``"inverted"``; None when a guard held), the
    sweep's ``clarity`` in the recording, and the points as columns:
    ``response.response_db`` is a float64 array with one value per
    ``response.frequency_hz`` (:data:`POINT_COLUMNS`; a harmonic above the
    sweep's band is -inf, snr_db +inf without a frame of silence before the
    sweep).  ``reasons``: the guards (``silent``, ``clipped``,
    ``no_sweep``) and the mask's checks that failed; ``failures``: the
    points outside the mask; ``offset_db``: what a floating mask added to
    response_db before judging it.  A stepped sine's response has a point
    per step and ``steps``, each step's frame as the layer judged it (empty
    for a sweep); its ``drift_ppm`` is None (only a sweep measures it)."""

    points: Mapping[str, np.ndarray]
    delay_ms: Optional[float]
    drift_ppm: Optional[float]
    polarity: Optional[str]
    clarity: float
    reasons: tuple[str, ...]
    failures: list[PointFailure]
    offset_db: float
    sample_rate: int
    steps: tuple[Step, ...] = ()

    def __getattr__(self, column: str) -> np.ndarray:
        if column in POINT_COLUMNS:
            return self.points[column]
        raise AttributeError(column)

    def __len__(self) -> int:
        return len(self.points["frequency_hz"])

    @property
    def passed(self) -> bool:
        return not self.reasons

    def failure_message(self) -> str:
        """The verdict in words, each failing point with its frequency and how far out it is."""
        if self.passed:
            return f"the response passes ({len(self)} points)"
        lines = [f"the response fails: {', '.join(self.reasons)}"]
        where = {"response_high": "above the upper curve", "response_low": "below the lower curve",
                 "thd_curve": "above the THD limit", "hohd": "above the HOHD limit"}
        lines += [f"  {f.reason} at {f.frequency_hz:.1f} Hz: {f.by_db:.2f} dB {where.get(f.reason, 'outside the mask')}"
                  for f in self.failures]
        if "polarity" in self.reasons:
            lines.append(f"  polarity: {self.polarity}, not the one expected")
        return "\n".join(lines)


def _setting(key: str, value: Any) -> Any:
    """One response setting read and checked by the layer's response
    settings table, from the text the tool's option would get: a number as
    the analysis settings hand it on, a fraction of an octave also as its
    text ("1/24"), (F1, F2) as "F1:F2"."""
    if key in ("resolution", "smoothing") and isinstance(value, str):
        return _core.read_response_setting(key, value)
    if key in ("sweep", "steps"):
        try:
            if isinstance(value, (str, bytes)):
                raise TypeError
            f1, f2 = value
        except (TypeError, ValueError):
            raise TypeError(f"{key}: (F1, F2) in Hz, not {value!r}") from None
        return _core.read_response_setting(key, f"{_number_text(key, f1)}:{_number_text(key, f2)}")
    return _core.read_response_setting(key, _number_text(key, value))


def _min_level(min_level_dbfs: Any, min_level: Any) -> float:
    """min_level_dbfs, or min_level, its earlier name."""
    if min_level is None:
        return _setting("min_level_dbfs", -60.0 if min_level_dbfs is None else min_level_dbfs)
    if min_level_dbfs is not None:
        raise ValueError("min_level and min_level_dbfs are one setting: give min_level_dbfs")
    return _setting("min_level", min_level)


def sweep(f1: float = 20.0, f2: float = 20000.0, seconds: float = 1.0, rate: int = 48000, *,
          level_dbfs: float = -6.0, lead: float = 0.25, tail: float = 0.25) -> np.ndarray:
    """The layer's synchronised exponential sweep from ``f1`` to ``f2`` Hz,
    about ``seconds`` long, at ``level_dbfs`` (0 dBFS: amplitude 32768),
    between ``lead`` and ``tail`` seconds of silence: a new int16 array, the
    same samples as ``toneprobe generate --sweep F1:F2 --seconds T`` writes.
    Raises ValueError for what 16-bit samples at the rate cannot hold (F2
    above Nyquist, a sweep under 0.1 s, a level above 0 dBFS, ...), and each
    setting that ``toneprobe response`` would refuse as its option, in its
    words."""
    f1, f2 = _setting("sweep", (f1, f2))
    return _core.sweep(f1, f2, _setting("seconds", seconds), int(rate), _setting("level_dbfs", level_dbfs),
                       _setting("lead", lead), _setting("tail", tail))


def steps(f1: float = 100.0, f2: float = 10000.0, rate: int = 48000, *, per_octave: int = 3,
          step_seconds: float = 0.2, settle: float = 0.05, level_dbfs: float = -6.0, lead: float = 0.25,
          tail: float = 0.25) -> np.ndarray:
    """The layer's stepped sine: steady tones on the base-ten log grid from
    ``f1`` to ``f2`` Hz, ``per_octave`` steps an octave, each
    ``step_seconds`` long (``settle`` of it for the path to settle before
    the frame that is judged), at ``level_dbfs``, between ``lead`` and
    ``tail`` seconds of silence: a new int16 array, the same samples as
    ``toneprobe generate --steps F1:F2`` writes.  Raises ValueError for what
    the layer refuses (F2 above Nyquist, a step too short for its settling
    time and one frame, ...), and each setting that ``toneprobe response``
    would refuse as its option, in its words."""
    f1, f2 = _setting("steps", (f1, f2))
    return _core.steps(f1, f2, _setting("per_octave", per_octave), _setting("step_seconds", step_seconds),
                       _setting("settle", settle), int(rate), _setting("level_dbfs", level_dbfs),
                       _setting("lead", lead), _setting("tail", tail))


_STEPPED_ONLY = ("per_octave", "step_seconds", "settle")
_SWEPT_ONLY = ("seconds", "resolution", "smoothing")


def response(source: Union[np.ndarray, str, bytes, "os.PathLike[str]"], rate: Optional[int] = None, *,
             sweep: Optional[Sequence[float]] = None, seconds: Optional[float] = None,
             steps: Optional[Sequence[float]] = None, per_octave: Optional[int] = None,
             step_seconds: Optional[float] = None, settle: Optional[float] = None, level_dbfs: float = -6.0,
             lead: float = 0.25, tail: float = 0.25, channel: int = 0, resolution: Union[None, int, str] = None,
             smoothing: Union[None, int, str] = None, min_level_dbfs: Optional[float] = None,
             min_level: Optional[float] = None, mask: Optional[Mapping[str, Any]] = None,
             convert: bool = False) -> Response:
    """The frequency response of a recording of :func:`sweep` (with the same
    ``sweep=(F1, F2)``, default (20, 20000), ``seconds``, default 1,
    ``level_dbfs``, ``lead`` and ``tail``) or of :func:`steps` (with
    ``steps=(F1, F2)`` and the same ``per_octave``, default 3,
    ``step_seconds``, default 0.2, ``settle``, default 0.05, ``level_dbfs``,
    ``lead`` and ``tail``), exactly as ``toneprobe response`` reads it.  A
    sweep: found in the recording, the clock drift taken out, the points
    1/``resolution`` octave apart (default 24; ``smoothing``: 1/N octave,
    default none; either also as the text "1/N").  A stepped sine: found in the recording, each step's
    frame judged through the library and the layer, a point per step.
    Silent below ``min_level_dbfs`` (default -60; ``min_level``, its
    earlier name, is still taken).  Either judged against ``mask``, a dict with the keys of a plan's
    ``[response]`` table (``upper``, ``lower``, ``max_thd_db``,
    ``max_hohd_db`` as lists of (Hz, dB), ``reference_hz`` or ``fit_hz``,
    ``polarity``).

    ``source``: an int16 numpy array, 1-D or 2-D (samples by channels), with
    its ``rate``; or a path (WAV or any format libsndfile reads; other
    encodings than 16-bit PCM with ``convert=True``).  Raises TypeError for
    a wrong dtype, ValueError for what the layer refuses (each setting as
    ``toneprobe response`` refuses its option, in its words: "seconds: '-1'
    is not a number from 0 and up to 1e+09") and for settings of the other
    stimulus (``seconds``, ``resolution`` and ``smoothing`` go with a sweep,
    ``per_octave``, ``step_seconds`` and ``settle`` with steps)."""
    given = dict(seconds=seconds, resolution=resolution, smoothing=smoothing, per_octave=per_octave,
                 step_seconds=step_seconds, settle=settle)
    stepped = steps is not None
    if stepped and sweep is not None:
        raise ValueError("sweep and steps: a recording holds one stimulus; give one of them")
    for name in _SWEPT_ONLY if stepped else _STEPPED_ONLY:
        if given[name] is not None:
            raise ValueError(f"{name} goes with sweep: a stepped sine lasts its steps, and its points are its steps"
                             if stepped else f"{name} goes with steps")
    f1, f2 = _setting("steps", steps) if stepped else _setting("sweep", (20.0, 20000.0) if sweep is None else sweep)
    arguments: dict[str, Any] = dict(channel=_core.read_setting("channel", _number_text("channel", channel)),
                                     f1=f1, f2=f2)
    if stepped:
        arguments.update(per_octave=_setting("per_octave", 3 if per_octave is None else per_octave),
                         step_seconds=_setting("step_seconds", 0.2 if step_seconds is None else step_seconds),
                         settle=_setting("settle", 0.05 if settle is None else settle))
    else:
        arguments.update(seconds=_setting("seconds", 1.0 if seconds is None else seconds))
    arguments.update(level_dbfs=_setting("level_dbfs", level_dbfs), lead=_setting("lead", lead),
                     tail=_setting("tail", tail))
    if not stepped:
        arguments.update(resolution=_setting("resolution", 24 if resolution is None else resolution),
                         smoothing=_setting("smoothing", 0 if smoothing is None else smoothing))
    arguments.update(min_level=_min_level(min_level_dbfs, min_level), mask=None if mask is None else dict(mask))
    if isinstance(source, np.ndarray):
        if rate is None:
            raise ValueError("rate: an array needs its sample rate")
        analyse = _core.stepped_response_array if stepped else _core.response_array
        result = analyse(source, int(rate), **arguments)
    else:
        if rate is not None:
            raise ValueError("rate: a file gives its own sample rate")
        path = os.fsdecode(source)
        analyse = _core.stepped_response_path if stepped else _core.response_path
        result = analyse(path, _core.escape_name(os.fsencode(source)), bool(convert), **arguments)
    judged = not result["guards"]
    return Response(
        points={name: result["points"][name] for name in POINT_COLUMNS},
        delay_ms=result["delay_ms"] if judged else None,
        drift_ppm=result["drift_ppm"] if judged and not stepped else None,
        polarity=("inverted" if result["inverted"] else "normal") if judged else None,
        clarity=result["clarity"],
        reasons=tuple(result["reasons"]),
        failures=[PointFailure(*f) for f in result["failures"]],
        offset_db=result["offset_db"],
        sample_rate=result["sample_rate"],
        steps=tuple(Step(**{**step, "reasons": tuple(step["reasons"])}) for step in result["steps"]),
    )
