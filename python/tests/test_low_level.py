"""The per-export functions: argument checks before the C call, in-place
work, and the library's documented results."""

import threading

import numpy as np
import pytest
import toneprobe as tp

from conftest import RATE, tone

FRAME = tone(seconds=0.1)[:4096]


def _complex(n):
    return np.zeros(n, np.complex64)


BAD_CALLS = [
    ("dif_fft complex128", lambda: tp.dif_fft(np.zeros(8, np.complex128)), TypeError),
    ("dif_fft float32", lambda: tp.dif_fft(np.zeros(8, np.float32)), TypeError),
    ("dif_fft a list", lambda: tp.dif_fft([0j] * 8), TypeError),
    ("dif_fft length 6", lambda: tp.dif_fft(_complex(6)), ValueError),
    ("dif_fft length 0", lambda: tp.dif_fft(_complex(0)), ValueError),
    ("dif_fft 2-D", lambda: tp.dif_fft(np.zeros((4, 4), np.complex64)), ValueError),
    ("dif_fft strided", lambda: tp.dif_fft(_complex(16)[::2]), ValueError),
    ("dif_fft read-only", lambda: tp.dif_fft(np.frombuffer(bytes(64), np.complex64)), ValueError),
    ("apply_fft float samples", lambda: tp.apply_fft(FRAME.astype(np.float32), RATE), TypeError),
    ("apply_fft256 int32 samples", lambda: tp.apply_fft256(FRAME.astype(np.int32), RATE), TypeError),
    ("apply_fft256 big-endian", lambda: tp.apply_fft256(FRAME.astype(">i2"), RATE), TypeError),
    ("apply_fft256 4095 samples", lambda: tp.apply_fft256(FRAME[:4095].copy(), RATE), ValueError),
    ("apply_fft256 past the end", lambda: tp.apply_fft256(FRAME, RATE, 1), ValueError),
    ("apply_fft negative offset", lambda: tp.apply_fft(FRAME, RATE, -1), ValueError),
    ("apply_fft 2-D", lambda: tp.apply_fft(np.zeros((4096, 2), np.int16), RATE), ValueError),
    ("apply_fft256 strided", lambda: tp.apply_fft256(np.zeros(8192, np.int16)[::2], RATE), ValueError),
    ("comp_divs complex128", lambda: tp.comp_divs(np.ones(1, np.complex128), 1, 0, 0), TypeError),
    ("comp_divs two values", lambda: tp.comp_divs(np.ones(2, np.complex64), 1, 0, 0), ValueError),
    ("comp_divs read-only", lambda: tp.comp_divs(np.frombuffer(bytes(8), np.complex64), 1, 0, 0), ValueError),
    ("magnitude_check two powers", lambda: tp.magnitude_check(0, 10, (5, 0)), TypeError),
]


@pytest.mark.parametrize("call, error", [(c, e) for _, c, e in BAD_CALLS], ids=[n for n, _, _ in BAD_CALLS])
def test_wrong_arguments_raise_before_the_c_call(call, error):
    with pytest.raises(error):
        call()


def test_dif_fft_transforms_in_place_in_natural_order():
    rng = np.random.default_rng(3)
    for n in (1, 2, 8, 4096):
        data = (rng.uniform(-1, 1, n) + 1j * rng.uniform(-1, 1, n)).astype(np.complex64)
        expected = np.fft.fft(data.astype(np.complex128))
        view = data[:]
        assert tp.dif_fft(data) is None
        assert np.shares_memory(view, data)
        np.testing.assert_allclose(view, expected, rtol=0, atol=1e-4 * max(1.0, np.sqrt(n)))


def test_apply_fft256_reports_the_documented_tone():
    # The README's 1 kHz tone of amplitude 10000 at 48 kHz: bin 85.
    freqs, powers = tp.apply_fft256(FRAME, RATE)
    assert freqs == (996, 1992, 2988)
    assert powers[0] == 5407065
    spectrum, power, peak = tp.apply_fft(FRAME, RATE)
    assert spectrum.dtype == np.complex64 and spectrum.shape == (4096,)
    assert power.dtype == np.uint32 and power.shape == (2048,)
    assert peak == (85, 170)
    assert powers == (power[85], power[170], power[255])


def test_offset_selects_the_frame():
    samples = np.concatenate([np.zeros(100, np.int16), FRAME])
    assert tp.apply_fft256(samples, RATE, 100) == tp.apply_fft256(FRAME, RATE)


def test_comp_divs_divides_in_place_or_refuses():
    z = np.array([2 + 4j], np.complex64)
    assert tp.comp_divs(z, 1.0, 1.0, 0.0) is True
    assert z[0] == 3 + 1j
    for div_re, div_im, min_norm in [(0.0, 0.0, -1.0), (1.0, 1.0, 2.0), (1.0, 0.0, float("nan"))]:
        assert tp.comp_divs(z, div_re, div_im, min_norm) is False
        assert z[0] == 3 + 1j


@pytest.mark.parametrize("measured, passes", [(950, False), (951, True), (1000, True), (1049, True), (1050, False)])
def test_freq_check_edges(measured, passes):
    assert tp.freq_check(1000, measured) is passes


@pytest.mark.parametrize("powers, passes", [
    ((5407065, 1, 0), True),
    ((1000, 0, 0), False),          # not above low
    ((50000, 5, 5), False),         # exactly 10000 times weaker is not more than 40 dB down
    ((50001, 5, 5), True),
    ((5407065, 541, 0), False),     # the second harmonic is not 40 dB down
])
def test_magnitude_check(powers, passes):
    assert tp.magnitude_check(1000, 1000000000, powers) is passes


def test_tables_are_read_only_views_of_the_q15_twiddles():
    k = np.arange(128)
    angle = 2 * np.pi * (k + 1) / 256
    np.testing.assert_array_equal(tp.WN_R_256, np.round(32768 * np.cos(angle)).clip(-32768, 32767))
    np.testing.assert_array_equal(tp.WN_I_256, np.round(-32768 * np.sin(angle)).clip(-32768, 32767))
    assert tp.WN_R_256.dtype == np.int16
    with pytest.raises(ValueError):
        tp.WN_R_256[0] = 1


def test_apply_fft256_from_many_threads_matches_one_thread():
    # ApplyFFT256 shares one work buffer: unserialised calls would mix frames.
    frames = [tone(freq=f, seconds=0.1)[:4096] for f in (440, 1000, 3000, 7000)]
    expected = [tp.apply_fft256(f, RATE) for f in frames]
    mismatches = []

    def hammer(i):
        for _ in range(300):
            got = tp.apply_fft256(frames[i % 4], RATE)
            if got != expected[i % 4]:
                mismatches.append((i, got))

    def analyse():
        tp.analyze(tone(seconds=5), RATE)

    threads = [threading.Thread(target=hammer, args=(i,)) for i in range(6)]
    threads += [threading.Thread(target=analyse) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert mismatches == []
