"""The suite runs against the installed package, never the source tree."""

from pathlib import Path

import numpy as np
import pytest
import toneprobe

pytest_plugins = ["pytester"]

SOURCE_PACKAGE = Path(__file__).resolve().parent.parent / "toneprobe"
if Path(toneprobe.__file__).resolve().parent == SOURCE_PACKAGE:
    raise pytest.UsageError(f"toneprobe was imported from the source tree ({SOURCE_PACKAGE}), not the installed "
                            "package: run pytest from another directory")

RATE = 48000


def tone(freq=1000.0, amplitude=10000.0, seconds=1.0, rate=RATE, harmonic_db=None, noise=0.0, seed=1):
    """A sine (with a 2nd harmonic at harmonic_db below it, and white noise
    of RMS `noise`), rounded to int16."""
    n = np.arange(int(seconds * rate))
    x = amplitude * np.sin(2 * np.pi * freq * n / rate)
    if harmonic_db is not None:
        x += amplitude * 10 ** (harmonic_db / 20) * np.sin(2 * np.pi * 2 * freq * n / rate)
    if noise:
        x += np.random.default_rng(seed).normal(0.0, noise, len(n))
    return np.clip(np.round(x), -32768, 32767).astype(np.int16)


def write_wav(path, samples, rate=RATE):
    import wave

    frames = samples if samples.ndim == 2 else samples[:, None]
    with wave.open(str(path), "wb") as out:
        out.setnchannels(frames.shape[1])
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(np.ascontiguousarray(frames, dtype="<i2").tobytes())
    return path
