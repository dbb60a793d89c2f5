"""The pytest plugin (entry point ``pytest11``): the ``tone_check`` fixture.

``tone_check(source, rate=None, **settings)`` runs :func:`toneprobe.check`
with the settings of :func:`toneprobe.analyze` and returns its result when
the recording passes.  When it fails, the test fails with a message listing
the failing frames and their reasons (and the glitches found, with
``glitches=True``), and the recording and each kept
failing frame (its 4096 samples as a WAV and the library's power spectrum
of it as CSV) are kept in the test's ``tmp_path``, under ``toneprobe/``,
for the failed test (pytest keeps the last runs' temporary directories).
"""

from __future__ import annotations

import os
import shutil
import wave
from pathlib import Path
from typing import Any, Callable, Optional, Union

import numpy as np
import pytest

from ._analysis import CheckResult, Glitch, KeptFrame, Source, check
from ._response import Response, response

#: Failing frames kept whole, and listed in the message, at most.
KEEP_FRAMES = 10
LISTED_FRAMES = 20


def _write_wav(path: Path, samples: np.ndarray, rate: int) -> None:
    frames = samples if samples.ndim == 2 else samples.reshape(-1, 1)
    with wave.open(str(path), "wb") as out:
        out.setnchannels(frames.shape[1])
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(np.ascontiguousarray(frames, dtype="<i2").tobytes())


def _write_spectrum(path: Path, kept: KeptFrame, rate: int) -> None:
    with open(path, "w", encoding="ascii") as out:
        out.write("bin,hz,power,marked\n")
        bin_width = rate / len(kept.samples)
        # A frame whose strongest bin is DC (a silent one) has no tone to mark.
        harmonics = {kept.bin: "fundamental", 2 * kept.bin: "2nd", 3 * kept.bin: "3rd"} if kept.bin > 0 else {}
        for b, power in enumerate(kept.power.tolist()):
            out.write(f"{b},{b * bin_width:.3f},{power},{harmonics.get(b, '')}\n")


def keep_files(result: CheckResult, source: Source, directory: Path) -> list[str]:
    """Writes the recording and the kept failing frames into ``directory``;
    returns the names written."""
    directory.mkdir(parents=True, exist_ok=True)
    analysis = result.analysis
    written = []
    if isinstance(source, np.ndarray):
        _write_wav(directory / "recording.wav", source, analysis.sample_rate)
        written.append("recording.wav")
    elif isinstance(source, (str, bytes, os.PathLike)):
        kept_name = "recording" + Path(os.fsdecode(source)).suffix
        shutil.copyfile(source, directory / kept_name)
        written.append(kept_name)
    for kept in analysis.kept:
        stem = f"ch{kept.channel}-frame{kept.frame}"
        _write_wav(directory / f"{stem}.wav", kept.samples, analysis.sample_rate)
        _write_spectrum(directory / f"{stem}-spectrum.csv", kept, analysis.sample_rate)
        written += [f"{stem}.wav", f"{stem}-spectrum.csv"]
    return written


def _glitch_line(glitch: Glitch) -> str:
    detail = ""
    if glitch.depth_db is not None:
        detail = f", {glitch.depth_db:.1f} dB"
    if glitch.phase_deg is not None:
        detail = f", {glitch.phase_deg:+.1f} degrees"
    return (f"  glitch: channel {glitch.channel} at {glitch.time_s:.4f} s: {glitch.kind}, "
            f"{glitch.duration_s * 1000:.3f} ms{detail}")


def failure_message(result: CheckResult, kept_in: Optional[Path] = None, kept: Optional[list[str]] = None) -> str:
    """The message a failing check fails a test with."""
    analysis = result.analysis
    frames = len(analysis)
    lines = [
        f"toneprobe: {analysis.name} fails: {frames - len(result.failing)} of {frames} frames pass "
        f"(reasons: {', '.join(result.reasons)})"
    ]
    for frame in result.failing[:LISTED_FRAMES]:
        lines.append(f"  channel {frame.channel}, frame {frame.frame} (from {frame.start_s:.3f} s): "
                     f"{', '.join(frame.reasons)}")
    if len(result.failing) > LISTED_FRAMES:
        lines.append(f"  ... and {len(result.failing) - LISTED_FRAMES} more failing frames")
    glitches = result.glitches or []
    lines += [_glitch_line(glitch) for glitch in glitches[:LISTED_FRAMES]]
    found = sum(analysis.glitch_counts.values()) if analysis.glitch_counts else 0  # listed or not
    if found > LISTED_FRAMES:
        lines.append(f"  ... and {found - LISTED_FRAMES} more glitches")
    if analysis.notes:
        lines += [f"  note: {note}" for note in analysis.notes]
    if kept_in is not None:
        lines.append(f"kept in {kept_in}: {', '.join(kept or [])}")
    return "\n".join(lines)


def assert_tone(source: Source, rate: Optional[int] = None, *,
                keep_in: Optional[Union[str, bytes, os.PathLike]] = None, **settings: Any) -> CheckResult:
    """Checks ``source`` as :func:`toneprobe.check` does and raises
    AssertionError with :func:`failure_message` when it fails, first
    keeping the files in ``keep_in`` (a directory, as a path in any
    spelling) when given."""
    settings.setdefault("keep_failing", KEEP_FRAMES)
    result = check(source, rate, **settings)
    if not result.passed:
        directory = Path(os.fsdecode(keep_in)) if keep_in is not None else None
        written = keep_files(result, source, directory) if directory is not None else None
        raise AssertionError(failure_message(result, directory, written))
    return result


def assert_response(source: Any, rate: Optional[int] = None, **settings: Any) -> Response:
    """Measures ``source`` as :func:`toneprobe.response` does and raises
    AssertionError, listing each failing point with its frequency and how
    far out it is, when the response fails its mask or a guard."""
    result = response(source, rate, **settings)
    if not result.passed:
        raise AssertionError(result.failure_message())
    return result


@pytest.fixture
def tone_check(request: pytest.FixtureRequest) -> Callable[..., CheckResult]:
    """A callable ``tone_check(source, rate=None, **settings)`` that fails
    the test, keeping its files in ``tmp_path / "toneprobe"``, when the
    recording fails its check."""

    def run(source: Source, rate: Optional[int] = None, **settings: Any) -> CheckResult:
        settings.setdefault("keep_failing", KEEP_FRAMES)
        result = check(source, rate, **settings)
        if not result.passed:
            directory = request.getfixturevalue("tmp_path") / "toneprobe"
            written = keep_files(result, source, directory)
            pytest.fail(failure_message(result, directory, written), pytrace=False)
        return result

    return run
