"""libtoneprobe.so's exports and the measurement layer (the extension)."""

from typing import Any, Optional, Sequence

import numpy as np
import numpy.typing as npt

FRAME_LENGTH: int
REPORTED_BINS: int
LIBRARY_VERSION: tuple[int, int, int]
DEFAULT_MIN_LEVEL_DBFS: float
FRAME_FIELDS: tuple[str, ...]
GLITCHES_LISTED: int
REASONS: list[tuple[str, str]]
MIN_DELAY_CLARITY: float
#: Q15 cos of 2 pi (k+1) / 256, k = 0 ... 127 (read-only int16, the library's own memory).
WN_R_256: npt.NDArray[np.int16]
#: Q15 -sin of 2 pi (k+1) / 256, k = 0 ... 127 (read-only int16, the library's own memory).
WN_I_256: npt.NDArray[np.int16]

class SourceError(RuntimeError):
    """An input that cannot be read: the message names it and the problem."""

def dif_fft(data: npt.NDArray[np.complex64]) -> None:
    """DIF_FFT in place on a writeable C-contiguous 1-D complex64 array of power-of-two length."""

def comp_divs(z: npt.NDArray[np.complex64], div_re: float, div_im: float, min_norm: float) -> bool:
    """comp_divs in place on a one-element complex64 array; True when z was divided."""

def apply_fft(
    samples: npt.NDArray[np.int16], rate: int, offset: int = 0
) -> tuple[npt.NDArray[np.complex64], npt.NDArray[np.uint32], tuple[int, int]]:
    """ApplyFFT: (spectrum[4096], power[2048], (fundamental_bin, second_bin))."""

def apply_fft256(
    samples: npt.NDArray[np.int16], rate: int, offset: int = 0
) -> tuple[tuple[int, int, int], tuple[int, int, int]]:
    """ApplyFFT256 (serialised): ((fundamental_hz, second_hz, third_hz), (fundamental, second, third powers))."""

def freq_check(target: int, measured: int) -> bool:
    """FreqCheck: trunc(0.95 target) < measured < trunc(1.05 target)."""

def magnitude_check(low: int, high: int, powers: Sequence[int]) -> bool:
    """MagnitudeCheck on (fundamental, second, third) powers."""

def analyse_array(
    samples: npt.NDArray[np.int16], rate: int, name: str, channels: Optional[list[int]],
    limits: list[dict[str, Any]], offset: int, skip: float, hop: int, frames: Optional[int],
    require_percent: float, keep_failing: int, glitches: bool,
) -> dict[str, Any]: ...

def analyse_path(
    path: bytes, name: str, raw_rate: Optional[int], raw_channels: int, convert: bool, allow_truncated: bool,
    channels: Optional[list[int]], limits: list[dict[str, Any]], offset: int, skip: float, hop: int,
    frames: Optional[int], require_percent: float, keep_failing: int, glitches: bool,
) -> dict[str, Any]: ...

def read_setting(key: str, text: str) -> Any:
    """One setting of analyze from the text the tool's option would get; ValueError "key: problem"."""

def power_limits(low: Optional[int], high: Optional[int]) -> None:
    """ValueError unless low and high are both given and low < high, or neither is given."""

def escape_name(name: bytes) -> str:
    """A path's bytes as the tool names it in messages."""

def maximum_length_sequence(order: int, amplitude: int) -> npt.NDArray[np.int16]:
    """The maximum-length sequence of period 2**order - 1 (order 10 ... 18) as +/-amplitude (1 ... 32767)."""

def find_delay(
    reference: npt.NDArray[np.int16], recording: npt.NDArray[np.int16], rate: int
) -> Optional[tuple[int, float, float, float, bool]]:
    """(samples, refined_samples, seconds, clarity, inverted), or None when the reference is not found."""

POINT_FIELDS: tuple[str, ...]

def sweep(f1: float, f2: float, seconds: float, rate: int, level_dbfs: float, lead: float,
          tail: float) -> npt.NDArray[np.int16]:
    """The synchronised sweep with its silences; ValueError for parameters the layer refuses."""

def steps(f1: float, f2: float, per_octave: int, step_seconds: float, settle: float, rate: int, level_dbfs: float,
          lead: float, tail: float) -> npt.NDArray[np.int16]:
    """The stepped sine with its silences; ValueError for parameters the layer refuses."""

def response_array(
    samples: npt.NDArray[np.int16], rate: int, channel: int, f1: float, f2: float, seconds: float,
    level_dbfs: float, lead: float, tail: float, resolution: int, smoothing: int, min_level: float,
    mask: Optional[dict[str, Any]],
) -> dict[str, Any]: ...

def response_path(
    path: str, name: str, convert: bool, channel: int, f1: float, f2: float, seconds: float, level_dbfs: float,
    lead: float, tail: float, resolution: int, smoothing: int, min_level: float, mask: Optional[dict[str, Any]],
) -> dict[str, Any]: ...

def stepped_response_array(
    samples: npt.NDArray[np.int16], rate: int, channel: int, f1: float, f2: float, per_octave: int,
    step_seconds: float, settle: float, level_dbfs: float, lead: float, tail: float, min_level: float,
    mask: Optional[dict[str, Any]],
) -> dict[str, Any]: ...

def stepped_response_path(
    path: str, name: str, convert: bool, channel: int, f1: float, f2: float, per_octave: int, step_seconds: float,
    settle: float, level_dbfs: float, lead: float, tail: float, min_level: float, mask: Optional[dict[str, Any]],
) -> dict[str, Any]: ...
