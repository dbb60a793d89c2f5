"""The golden inputs of tests/golden/golden_digest.cpp through the package:
the same digest as the C golden test."""

import math
import re
from pathlib import Path

import numpy as np
import toneprobe as tp

GOLDEN_CMAKE = Path(__file__).resolve().parents[2] / "tests" / "golden" / "CMakeLists.txt"
MASK64 = (1 << 64) - 1


class Digest:
    def __init__(self):
        self.state = 0xCBF29CE484222325

    def words(self, words):
        state = self.state
        for word in words:
            for shift in (0, 8, 16, 24):
                state = ((state ^ ((word >> shift) & 0xFF)) * 0x100000001B3) & MASK64
        self.state = state

    def floats(self, values):
        values = np.asarray(values, np.float32).ravel()
        bits = values.view(np.uint32).copy()
        bits[np.isnan(values)] = 0x7FC00000
        self.words(bits.tolist())


class Random:
    def __init__(self, seed):
        self.state = seed

    def next(self):
        s = self.state
        s ^= (s << 13) & 0xFFFFFFFF
        s ^= s >> 17
        s ^= (s << 5) & 0xFFFFFFFF
        self.state = s
        return s

    def unit(self):
        v = self.next()
        v = v - (1 << 32) if v >= 1 << 31 else v
        return np.float32((v >> 8) / 8388608.0)

    def in_range(self, low, high):
        return low + self.next() % (high - low + 1)


def round_half_away(value):
    r = math.floor(abs(value))
    if abs(value) - r >= 0.5:
        r += 1
    return math.copysign(r, value)


def clip(value):
    return int(max(-32768.0, min(32767.0, round_half_away(value))))


def reference_frames():
    n = np.arange(4096)
    frames = [np.full(4096, level, np.int16) for level in (0, 1, -1, 32767, -32768)]
    frames.append(np.where(n == 2048, -1, 0).astype(np.int16))
    frames.append(np.where(n < 10, -32768, 0).astype(np.int16))
    frames.append(np.where(n % 2 == 1, -32768, 32767).astype(np.int16))
    frames.append(np.where(n % 64 < 32, 30000, -30000).astype(np.int16))
    for at in (0, 11, 1000, 2047):
        frames.append(np.where(n == at, 32767, 0).astype(np.int16))
    for hz, amplitude, rate in [(1000, 10000, 48000), (1000, 60000, 48000), (15000, 10000, 48000),
                                (16001, 10000, 48000), (16010, 32767, 48000), (440, 3000, 44100),
                                (23999, 20000, 48000), (50, 32767, 8000), (1234.5, 7, 22050)]:
        frames.append(np.array([clip(amplitude * math.sin(2.0 * math.pi * hz * float(i) / rate))
                                for i in range(4096)], np.int16))
    for seed in range(1, 7):
        random = Random(seed)
        span = 1 if seed <= 2 else 300 if seed <= 4 else 32768
        frames.append(np.array([max(-32768, min(32767, random.in_range(-span, span))) for _ in range(4096)],
                               np.int16))
    return frames


def digest_transform():
    digest = Digest()
    for log2 in range(13):
        for scale in (np.float32(1.0), np.float32(32768.0), np.float32(1e-36)):
            random = Random(1000 + log2)
            data = np.empty(1 << log2, np.complex64)
            for i in range(len(data)):
                re = random.unit() * scale
                im = random.unit() * scale
                data[i] = complex(re, im)
            tp.dif_fft(data)
            digest.floats(data.view(np.float32))
    return digest.state


def digest_apply_fft(frames):
    digest = Digest()
    for frame in frames:
        spectrum, power, peak = tp.apply_fft(frame, 48000)
        digest.words([1])
        digest.floats(spectrum.view(np.float32))
        digest.words(power.tolist())
        digest.words(list(peak))
    return digest.state


def digest_apply_fft256(frames):
    digest = Digest()
    rates = (0, 1, 8000, 44100, 48000, 96000, 192000, 16777215, 16777217, 123456789, 2147483647, 4294967295)
    for frame in frames:
        for rate in rates:
            freqs, powers = tp.apply_fft256(frame, rate)
            digest.words([1, *freqs, *powers])
    return digest.state


def digest_freq_check():
    digest = Digest()
    targets = [0, 1, 2, 19, 20, 21, 100, 997, 1000, 1001, 44100, 1000000, 85899345, 2147483647, 4090445043,
               4090445044, 4294967295]
    random = Random(77)
    for _ in range(200):
        value = random.next()
        targets.append(value >> (random.next() % 32))
    for target in targets:
        for anchor in (target * 0.95, target * 1.05, float(target)):
            for delta in range(-2, 3):
                measured = math.floor(anchor) + delta
                if 0 <= measured <= 4294967295:
                    digest.words([int(tp.freq_check(target, int(measured)))])
    return digest.state


def digest_magnitude_check():
    digest = Digest()
    fundamentals = (0, 1, 999, 1000, 1001, 50000, 50001, 50005, 5407065, 16777216, 16777217, 999999999,
                    1000000000, 4294967295)
    harmonics = (0, 1, 2, 5, 6, 540, 541, 1677, 1678, 429496, 429497, 4294967295)
    for c in fundamentals:
        for d in harmonics:
            for e in harmonics:
                digest.words([int(tp.magnitude_check(1000, 1000000000, (c, d, e))),
                              int(tp.magnitude_check(0, 4294967295, (c, d, e)))])
    return digest.state


def digest_complex_division():
    digest = Digest()
    f32 = np.float32
    values = [f32(v) for v in (0.0, -0.0, 1.0, -1.0, 0.5, 3.0, -7.25, 1e-20, 1e-30, 1e20, 3e38, 1.17549435e-38,
                               1e-45, math.inf, -math.inf, math.nan)]
    thresholds = [f32(v) for v in (0.0, -1.0, 1.0, 1e-40, 0.25, 9.0, math.inf, math.nan)]
    random = Random(5)
    z = np.zeros(1, np.complex64)

    def divide(div_re, div_im, min_norm):
        done = tp.comp_divs(z, float(div_re), float(div_im), float(min_norm))
        digest.words([int(done)])
        digest.floats(z.view(np.float32))

    for div_re in values:
        for div_im in values:
            for min_norm in thresholds:
                re = random.unit() * f32(10.0)
                im = random.unit() * f32(10.0)
                z[0] = complex(re, im)
                divide(div_re, div_im, min_norm)
    for _ in range(2000):
        re = random.unit() * f32(100.0)
        im = random.unit() * f32(100.0)
        z[0] = complex(re, im)
        div_re = random.unit() * f32(4.0)
        div_im = random.unit() * f32(4.0)
        divide(div_re, div_im, random.unit())
    return digest.state


def test_golden_inputs_give_the_c_golden_digest():
    expected = re.search(r'TONEPROBE_GOLDEN_DIGEST "([0-9a-f]{16})"', GOLDEN_CMAKE.read_text()).group(1)
    frames = reference_frames()
    parts = [digest_transform(), digest_apply_fft(frames), digest_apply_fft256(frames), digest_freq_check(),
             digest_magnitude_check(), digest_complex_division()]
    whole = Digest()
    for part in parts:
        whole.words([part & 0xFFFFFFFF, part >> 32])
    assert f"{whole.state:016x}" == expected, [f"{p:016x}" for p in parts]
