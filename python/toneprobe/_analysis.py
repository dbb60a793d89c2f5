"""analyze and check: the measurement layer over an array, a path or a file
object, with per-frame results as numpy columns."""

from __future__ import annotations

import numbers
import os
from dataclasses import dataclass, field
from typing import Any, BinaryIO, Mapping, NamedTuple, Optional, Sequence, Union

import numpy as np

from . import _core
from ._file_pipe import pipe_from

#: The reasons a frame or a recording fails for, name -> meaning, in the
#: order reports list them (guards, checks, then no_frames).
REASONS: dict[str, str] = dict(_core.REASONS)
_REASON_NAMES: tuple[str, ...] = tuple(REASONS)

#: The glitches :attr:`Analysis.glitches` lists at most; the rest are
#: counted in :attr:`Analysis.glitch_counts`, so memory stays bounded.
GLITCHES_LISTED: int = _core.GLITCHES_LISTED

#: The columns of :class:`Analysis`, one value per analysed frame, in order:
#: the measurement layer's frame fields, then the frame's verdict.
COLUMNS: tuple[str, ...] = tuple(_core.FRAME_FIELDS) + ("passed", "reason_mask", "reasons")

Source = Union[np.ndarray, str, bytes, "os.PathLike[str]", BinaryIO]


class FailingFrame(NamedTuple):
    """A frame that failed: where it lies and why."""

    channel: int
    frame: int
    start_sample: int
    start_s: float
    reasons: tuple[str, ...]


class KeptFrame(NamedTuple):
    """A failing frame kept whole (``keep_failing``): its 4096 samples and
    the library's power spectrum of it (ApplyFFT's bins 0 ... 2047), with
    ApplyFFT256's bin k marked."""

    channel: int
    frame: int
    start_sample: int
    samples: np.ndarray
    power: np.ndarray
    bin: int


class Glitch(NamedTuple):
    """A glitch or dropout in one channel's steady tone, as the tool's JSON
    ``glitches`` objects give it: where (``time_s``, ``start_sample``, per
    channel from the start of the stream), its ``kind`` (``"zeros"``,
    ``"gap"``, ``"amplitude_drop"``, ``"phase_jump"`` or ``"click"``) and how
    long (``duration_s``, ``length_samples``); ``depth_db`` for a gap or an
    amplitude drop (the lowest block level against the tone's), ``phase_deg``
    for a phase jump, None otherwise."""

    channel: int
    time_s: float
    kind: str
    duration_s: float
    start_sample: int
    length_samples: int
    depth_db: Optional[float]
    phase_deg: Optional[float]


@dataclass(frozen=True)
class ChannelTally:
    """One analysed channel's counts and its verdict under ``require``."""

    channel: int
    frames: int
    passed_frames: int
    reason_counts: Mapping[str, int]
    passed: bool
    reasons: tuple[str, ...]


@dataclass
class Analysis:
    """Per-frame results as columns: ``columns[name]`` (also ``analysis.name``)
    is a numpy array with one value per frame, in stream order (channel by
    channel at each frame position), so ``pandas.DataFrame(analysis.columns)``
    is a table of them.

    The library's results: ``bin`` (ApplyFFT256's bin k, DC included),
    ``fundamental_hz``, ``second_hz``, ``third_hz``, ``fundamental_power``,
    ``second_power``, ``third_power``; ``freq_check`` and
    ``magnitude_check`` are 1 (pass), 0 (fail) or -1 (not asked for, or not
    evaluated on a silent or toneless frame).  The layer's figures:
    ``fundamental_bin``, ``frequency_hz``, ``level_dbfs``, ``peak_dbfs``,
    ``dc_offset``, ``clipped_samples``, ``invalid_samples`` (samples that had
    no value, NaN or infinite floats read as 0), ``harmonics_counted``, ``thd_db``,
    ``thd_percent``, ``thdn_db``, ``snr_db`` (infinite values stay
    infinite).  The verdict: ``passed`` (bool), ``reasons`` (a tuple of
    reason names per frame) and ``reason_mask`` (bit i set for the i-th
    name of :data:`REASONS`).

    The recording's verdict under ``require``: ``verdict_passed`` and
    ``verdict_reasons``; ``tallies`` per analysed channel.  ``glitches``:
    the first :data:`GLITCHES_LISTED` :class:`Glitch` events found with
    ``glitches=True`` (None when not looked for), and ``glitch_counts``
    every one of them by kind; any one fails the verdict with reason
    ``glitch``, and a channel that could not be searched with
    ``no_glitch_search``.
    """

    name: str
    sample_rate: int
    channels: int
    format: str
    encoding: str
    columns: dict[str, np.ndarray]
    tallies: list[ChannelTally]
    notes: list[str]
    samples_seen: int
    clipped_by_conversion: int
    invalid_by_conversion: int = 0  # of the whole stream: NaN or infinite floats read as 0
    kept: list[KeptFrame] = field(default_factory=list)
    verdict_passed: bool = False
    verdict_reasons: tuple[str, ...] = ()
    glitches: Optional[list[Glitch]] = None
    glitch_counts: Optional[dict[str, int]] = None

    def __getattr__(self, column: str) -> np.ndarray:
        columns = self.__dict__.get("columns")
        if columns is not None and column in columns:
            return columns[column]
        raise AttributeError(f"'Analysis' has no attribute or column {column!r}")

    def __len__(self) -> int:
        return len(self.columns["frame"])

    def failing_frames(self) -> list[FailingFrame]:
        """The frames that failed, in stream order."""
        c = self.columns
        return [
            FailingFrame(int(c["channel"][i]), int(c["frame"][i]), int(c["start_sample"][i]),
                         float(c["start_s"][i]), c["reasons"][i])
            for i in np.flatnonzero(~c["passed"])
        ]


@dataclass
class CheckResult:
    """A recording's verdict: ``passed``, the ``reasons`` its failing frames
    failed for (and ``no_frames``, and ``glitch`` for a glitch found), the
    ``failing`` frames, the ``glitches`` (with ``glitches=True``, else None)
    and the whole ``analysis``."""

    passed: bool
    reasons: tuple[str, ...]
    failing: list[FailingFrame]
    analysis: Analysis
    glitches: Optional[list[Glitch]] = None

    def __bool__(self) -> bool:
        return self.passed


def _number_text(key: str, value: Any) -> str:
    """``value`` as the text the tool's option would get: an integer as
    str() writes it, any other real number as repr(float) does ("1000.0"),
    so that the layer judges it as the tool judges that text."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{key}: a number, not {type(value).__name__} {value!r}")
    return str(int(value)) if isinstance(value, numbers.Integral) else repr(float(value))


def _setting(key: str, value: Any, text: bool = False) -> Any:
    """One setting read and checked by the layer; ``text``: a str is taken
    as the tool's option would take it (tolerance "1%", require "95%")."""
    return _core.read_setting(key, value if text and isinstance(value, str) else _number_text(key, value))


def _numbers(key: str, value: Any, what: str) -> list[Any]:
    """One number or a sequence of them (not a str), each checked."""
    if isinstance(value, numbers.Number) and not isinstance(value, bool):
        return [_setting(key, value)]
    if isinstance(value, (str, bytes)) or not hasattr(value, "__iter__"):
        raise TypeError(f"{key}: {what} or a sequence of them, not {type(value).__name__} {value!r}")
    return [_setting(key, item) for item in value]


def _limits(expect: Any, shared: dict[str, Any]) -> list[dict[str, Any]]:
    if expect is None:
        return [dict(shared, expect_hz=None)]
    targets = _numbers("expect", expect, "a frequency in Hz")
    if not targets:
        raise ValueError("expect: give one frequency, or one per analysed channel")
    return [dict(shared, expect_hz=target) for target in targets]


def _channels(channels: Any) -> Optional[list[int]]:
    """The channels analysed, handed to the layer as --channel's text ("0,1")."""
    if channels is None:
        return [0]
    if isinstance(channels, str):
        if channels != "all":
            raise ValueError(f"channels: 'all', a channel index or a list of them, not {channels!r}")
        return _core.read_channels(channels)
    if isinstance(channels, numbers.Number) and not isinstance(channels, bool):
        channels = [channels]
    if isinstance(channels, bytes) or not hasattr(channels, "__iter__"):
        raise TypeError(f"channels: 'all', a channel index or a sequence of them, not "
                        f"{type(channels).__name__} {channels!r}")
    texts = [_number_text("channels", channel) for channel in channels]
    if not texts:
        raise ValueError("channels: names no channel")
    return _core.read_channels(",".join(texts))


def _min_level(min_level_dbfs: Any, min_level: Any) -> Any:
    """min_level_dbfs, or min_level, its earlier name, checked by the layer."""
    if min_level is None:
        return _setting("min_level_dbfs", _core.DEFAULT_MIN_LEVEL_DBFS if min_level_dbfs is None else min_level_dbfs)
    if min_level_dbfs is not None:
        raise ValueError("min_level and min_level_dbfs are one setting: give min_level_dbfs")
    return _setting("min_level", min_level)


def _shared_limits(tolerance: Any, low: Any, high: Any, max_thd_db: Any, min_snr_db: Any, level_dbfs: Any,
                   min_level_dbfs: Any) -> dict[str, Any]:
    """The limits every analysed channel shares, each checked by the layer."""
    shared: dict[str, Any] = {"min_level_dbfs": min_level_dbfs}
    for key, value in (("low", low), ("high", high), ("max_thd_db", max_thd_db), ("min_snr_db", min_snr_db)):
        shared[key] = None if value is None else _setting(key, value)
    _core.power_limits(shared["low"], shared["high"])
    if tolerance is not None:
        value, percent = _setting("tolerance", tolerance, text=True)
        shared["tolerance_percent" if percent else "tolerance_hz"] = value
    if level_dbfs is not None:
        try:
            if isinstance(level_dbfs, (str, bytes)):
                raise TypeError
            level_min, level_max = level_dbfs
        except (TypeError, ValueError):
            raise TypeError(f"level_dbfs: (min, max) in dBFS, not {level_dbfs!r}") from None
        text = f"{_number_text('level_dbfs', level_min)}:{_number_text('level_dbfs', level_max)}"
        shared["level_min_dbfs"], shared["level_max_dbfs"] = _core.read_setting("level_dbfs", text)
    return shared


def _display_name(name: Union[str, bytes, int, "os.PathLike[str]"]) -> str:
    """How the tool names a file: the path's bytes, escaped where they are
    not UTF-8 text."""
    return _core.escape_name(os.fsencode(name) if not isinstance(name, int) else str(name).encode())


def analyze(
    source: Source,
    rate: Optional[int] = None,
    *,
    channels: Union[None, int, str, Sequence[int]] = None,
    expect: Union[None, int, Sequence[int]] = None,
    tolerance: Union[None, float, str] = None,
    low: Optional[int] = None,
    high: Optional[int] = None,
    max_thd_db: Optional[float] = None,
    min_snr_db: Optional[float] = None,
    level_dbfs: Optional[tuple[float, float]] = None,
    min_level_dbfs: Optional[float] = None,
    min_level: Optional[float] = None,
    offset: int = 0,
    skip: float = 0.0,
    hop: int = _core.FRAME_LENGTH,
    frames: Optional[int] = None,
    require: Union[str, float] = "all",
    raw: bool = False,
    raw_channels: int = 1,
    convert: bool = False,
    allow_truncated: bool = False,
    name: Optional[str] = None,
    keep_failing: int = 0,
    glitches: bool = False,
) -> Analysis:
    """Measures and judges every frame of ``source`` with the measurement
    layer, exactly as ``toneprobe analyze`` does, and returns the results
    as columns (:class:`Analysis`).

    ``source``: an int16 numpy array, 1-D (one channel) or 2-D (samples by
    channels), with its sample ``rate`` in Hz; or a path (WAV, raw PCM with
    ``raw=True``, ``rate`` and ``raw_channels``, any format libsndfile
    reads; other encodings than 16-bit PCM only with ``convert=True``); or a
    binary file object, read forward from its position as a pipe is, and
    no further than the analysis needs (``frames``: a producer that keeps
    a socket or pipe open is not waited for).

    The guards (``silent`` below ``min_level_dbfs``, default -60 dBFS;
    ``min_level`` is its earlier name, still taken; ``clipped``,
    ``no_tone``) are always on; each check runs only when given: ``expect``
    (FreqCheck, one frequency or one per analysed channel), ``tolerance``
    (Hz, or ``"N%"``, on ``frequency_hz``; needs ``expect``), ``low`` and
    ``high`` (MagnitudeCheck), ``max_thd_db``, ``min_snr_db``, ``level_dbfs``
    (``(min, max)``).  ``channels``: an index (default 0), a list, or
    ``"all"``.  Frames: 4096 samples, the first at ``offset`` + ``skip``
    seconds, each next one ``hop`` samples later, ``frames`` of them or as
    many as fit.  ``require``: ``"all"`` or a percentage of frames that must
    pass (for :attr:`Analysis.verdict_passed` and :func:`check`).  ``keep_failing``:
    how many failing frames to keep whole, with their spectrum.
    ``glitches=True``: also search each analysed channel's steady tone for
    glitches and dropouts from the first frame's start on, as ``toneprobe
    analyze --glitches`` does (:attr:`Analysis.glitches`, the first
    :data:`GLITCHES_LISTED`, and :attr:`Analysis.glitch_counts`); any one
    fails the recording with reason ``glitch``.  The tone is learnt from the
    first frame-long stretch it fills, and a silent start or a fade-in
    before it reaches its level is its start; a channel with no steady tone
    at all, or one below what the figures measure, is not searched: a note
    says so and the recording fails with reason ``no_glitch_search``.

    Settings are judged as ``toneprobe analyze`` judges its options: a
    number is handed to the measurement layer as the text the option would
    get (``str()`` of an int, ``repr()`` of a float), so the package
    refuses what the tool refuses, with ValueError in the tool's words
    (``expect=0``, ``expect=1000.0`` and ``rate=48000.7`` as the tool
    refuses '0', '1000.0' and '48000.7'; ``low`` not below ``high``, or
    one of them without the other).  A
    value that is not a number where one goes (a str, a bool, None) raises
    TypeError; ``tolerance`` and ``require`` also take the tool's text
    (``"1%"``, ``"95%"``).  Paths may be str (also from ``os.fsdecode``),
    bytes or path-like, in any encoding; names that are not UTF-8 are
    shown as the tool shows them (``\\xFF``).

    The GIL is released while the layer reads and measures.  Raises
    TypeError for a wrong dtype or type of setting, ValueError for wrong
    settings or shapes, :class:`SourceError` for an input that cannot be
    read.
    """
    shared = _shared_limits(tolerance, low, high, max_thd_db, min_snr_db, level_dbfs,
                            _min_level(min_level_dbfs, min_level))
    common = dict(
        channels=_channels(channels), limits=_limits(expect, shared), offset=_setting("offset", offset),
        skip=_setting("skip", skip), hop=_setting("hop", hop),
        frames=None if frames is None else _setting("frames", frames),
        require_percent=_setting("require", require, text=True),
        keep_failing=_setting("keep_failing", keep_failing), glitches=bool(glitches),
    )
    if rate is not None:
        rate = _setting("rate", rate)
    if isinstance(source, np.ndarray):
        if rate is None:
            raise ValueError("an array needs its sample rate: analyze(samples, rate)")
        if raw:
            raise ValueError("raw=True is for files of headerless PCM, not arrays")
        if source.dtype != np.int16:
            raise TypeError(f"samples must be a numpy array of dtype int16, not {source.dtype}")
        result = _core.analyse_array(np.ascontiguousarray(source), rate, name or "array", **common)
    elif not (hasattr(source, "read") or isinstance(source, (str, bytes, os.PathLike))):
        raise TypeError("source must be an int16 numpy array, a path or a binary file object, not "
                        f"{type(source).__name__}")
    else:
        if raw and rate is None:
            raise ValueError("raw PCM needs its sample rate: rate=")
        if rate is not None and not raw:
            raise ValueError("a file's sample rate comes from its header; rate= is for raw=True")
        file_options = dict(raw_rate=rate, raw_channels=_setting("raw_channels", raw_channels) if raw else 1,
                            convert=bool(convert), allow_truncated=bool(allow_truncated))
        if hasattr(source, "read"):
            label = name or _display_name(getattr(source, "name", "file object"))
            with pipe_from(source) as path:  # type: ignore[arg-type]
                result = _core.analyse_path(path, label, **file_options, **common)
        else:
            path = os.fsencode(source)
            result = _core.analyse_path(path, name or _display_name(path), **file_options, **common)
    return _analysis_from(result)


def _analysis_from(result: dict[str, Any]) -> Analysis:
    columns: dict[str, np.ndarray] = result["columns"]
    masks = columns["reason_mask"]
    names = np.empty(len(masks), dtype=object)
    by_mask: dict[int, tuple[str, ...]] = {}
    for i, mask in enumerate(masks.tolist()):
        reasons = by_mask.get(mask)
        if reasons is None:
            reasons = tuple(n for bit, n in enumerate(_REASON_NAMES) if mask >> bit & 1)
            by_mask[mask] = reasons
        names[i] = reasons
    columns["reasons"] = names
    for array in columns.values():
        array.flags.writeable = False
    info = result["info"]
    return Analysis(
        name=info["name"], sample_rate=info["sample_rate"], channels=info["channels"], format=info["format"],
        encoding=info["encoding"], columns={key: columns[key] for key in COLUMNS},
        tallies=[ChannelTally(t["channel"], t["frames"], t["passed_frames"], t["reason_counts"], t["passed"],
                              tuple(t["reasons"])) for t in result["tallies"]],
        notes=list(result["notes"]), samples_seen=result["samples_seen"],
        clipped_by_conversion=result["clipped_by_conversion"], invalid_by_conversion=result["invalid_by_conversion"],
        kept=[KeptFrame(k["channel"], k["frame"], k["start_sample"], k["samples"], k["power"], k["bin"])
              for k in result["kept"]],
        verdict_passed=result["passed"], verdict_reasons=tuple(result["reasons"]),
        glitches=None if result["glitches"] is None else [
            Glitch(g["channel"], g["time_s"], g["kind"], g["duration_s"], g["start_sample"], g["length_samples"],
                   g["depth_db"], g["phase_deg"]) for g in result["glitches"]],
        glitch_counts=None if result["glitch_counts"] is None else dict(result["glitch_counts"]),
    )


def check(source: Source, rate: Optional[int] = None, **settings: Any) -> CheckResult:
    """Judges a whole recording as ``toneprobe analyze`` does: the same
    guards, checks and settings as :func:`analyze` (``require`` and
    ``glitches`` among them), returning ``passed``, the ``reasons``, the
    ``failing`` frames and the ``glitches``."""
    analysis = analyze(source, rate, **settings)
    return CheckResult(analysis.verdict_passed, analysis.verdict_reasons, analysis.failing_frames(), analysis,
                       analysis.glitches)
