"""toneprobe.sweep and toneprobe.response against paths with exact answers
made here (numpy): a biquad path, an inversion, noise in place of the
sweep; the mask's failing points in the assertion's message."""

import math

import numpy as np
import pytest
import toneprobe
from toneprobe.pytest_plugin import assert_response

RATE = 48000


def peaking(f0, gain_db, q, rate=RATE):
    """The Audio EQ Cookbook's peaking biquad: (b, a), a[0] = 1."""
    w0 = 2 * math.pi * f0 / rate
    alpha = math.sin(w0) / (2 * q)
    big_a = 10 ** (gain_db / 40)
    b = np.array([1 + alpha * big_a, -2 * math.cos(w0), 1 - alpha * big_a])
    a = np.array([1 + alpha / big_a, -2 * math.cos(w0), 1 - alpha / big_a])
    return b / a[0], a / a[0]


def biquad(b, a, x):
    y = np.zeros(len(x))
    x1 = x2 = y1 = y2 = 0.0
    for n, x0 in enumerate(x):
        y0 = b[0] * x0 + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2
        x2, x1, y2, y1 = x1, x0, y1, y0
        y[n] = y0
    return y


def exact_db(b, a, hz, gain, rate=RATE):
    z = np.exp(-1j * 2 * np.pi * hz / rate)
    return 20 * np.log10(gain * np.abs((b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)))


def to_int16(x):
    return np.clip(np.round(x), -32768, 32767).astype(np.int16)


@pytest.fixture(scope="module")
def stimulus():
    return toneprobe.sweep(20, 20000, 1.0, RATE)


def test_the_sweep_is_what_generate_writes_from_its_parameters(stimulus):
    f1l = round(20 * 1.0 / math.log(1000))
    length = round(f1l / 20 * math.log(1000) * RATE)
    lead = round(0.25 * RATE)
    assert stimulus.dtype == np.int16
    assert len(stimulus) == lead + length + lead
    assert not stimulus[:lead].any() and not stimulus[lead + length:].any()
    n = np.arange(length) / RATE
    x = 32768 * 10 ** (-6 / 20) * np.sin(2 * np.pi * f1l * (np.exp(n * 20 / f1l) - 1))
    # Past the fade-in (a quarter octave), before the fade-out (1/24 octave): the sweep, rounded.
    body = slice(round(f1l / 20 * math.log(2) / 4 * RATE), length - round(f1l / 20 * math.log(2) / 24 * RATE))
    assert np.max(np.abs(stimulus[lead:lead + length][body] - x[body])) <= 0.5 + 1e-6
    with pytest.raises(ValueError, match="Nyquist"):
        toneprobe.sweep(20, 30000, 1.0, RATE)


def test_a_peaking_path_reads_as_its_exact_response_in_numpy_columns(stimulus):
    b, a = peaking(3000, 6.0, 2)
    recording = to_int16(np.concatenate([np.zeros(17), 0.5 * biquad(b, a, stimulus.astype(float))]))
    got = toneprobe.response(recording, RATE, sweep=(20, 20000), seconds=1.0)
    assert got.passed and got.polarity == "normal" and abs(got.drift_ppm) < 5
    assert got.frequency_hz.dtype == np.float64 and len(got) == len(got.response_db) > 200
    band = (got.frequency_hz >= 50) & (got.frequency_hz <= 16000)
    error = got.response_db[band] - exact_db(b, a, got.frequency_hz[band], 0.5)
    assert np.max(np.abs(error)) < 0.1
    assert set(toneprobe.POINT_COLUMNS) == set(got.points)


def test_the_assertion_lists_the_failing_points_with_how_far_out(stimulus):
    b, a = peaking(3000, 6.0, 2)
    recording = to_int16(0.5 * biquad(b, a, stimulus.astype(float)))
    mask = {"reference_hz": 1000, "upper": [(100, 3), (10000, 3)], "lower": [(100, -3), (10000, -3)],
            "polarity": "normal"}
    with pytest.raises(AssertionError) as raised:
        assert_response(recording, RATE, sweep=(20, 20000), seconds=1.0, resolution=3, mask=mask)
    got = toneprobe.response(recording, RATE, sweep=(20, 20000), seconds=1.0, resolution=3, mask=mask)
    assert got.reasons == ("response_high",)
    assert got.failures and all(f.reason == "response_high" and f.by_db > 0 for f in got.failures)
    message = str(raised.value)
    for failure in got.failures:
        line = f"response_high at {failure.frequency_hz:.1f} Hz: {failure.by_db:.2f} dB above the upper curve"
        assert line in message
    # Where it fails, response_db less the floating offset's 0 dB at 1 kHz lies above +3 dB by by_db.
    for failure in got.failures:
        i = int(np.argmin(np.abs(got.frequency_hz - failure.frequency_hz)))
        assert got.response_db[i] + got.offset_db - 3 == pytest.approx(failure.by_db)


def test_an_inverted_path_noise_and_silence_never_pass(stimulus, tmp_path):
    inverted = (-stimulus.astype(np.int32)).clip(-32768, 32767).astype(np.int16)
    got = toneprobe.response(inverted, RATE, sweep=(20, 20000), seconds=1.0, mask={"polarity": "normal"})
    assert got.polarity == "inverted" and got.reasons == ("polarity",)
    noise = to_int16(np.random.default_rng(5).normal(0, 3000, len(stimulus)))
    for samples, reason in ((noise, "no_sweep"), (np.zeros(len(stimulus), np.int16), "silent")):
        result = toneprobe.response(samples, RATE, sweep=(20, 20000), seconds=1.0)
        assert reason in result.reasons and len(result) == 0 and result.polarity is None
        with pytest.raises(AssertionError, match=reason):
            assert_response(samples, RATE, sweep=(20, 20000), seconds=1.0)


def test_a_file_reads_as_its_array_and_wrong_arguments_are_refused(stimulus, tmp_path):
    import wave
    path = tmp_path / "sweep.wav"
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(stimulus.tobytes())
    from_file = toneprobe.response(path, sweep=(20, 20000), seconds=1.0)
    from_array = toneprobe.response(stimulus, RATE, sweep=(20, 20000), seconds=1.0)
    for column in toneprobe.POINT_COLUMNS:
        np.testing.assert_array_equal(from_file.points[column], from_array.points[column])
    with pytest.raises(TypeError, match="int16"):
        toneprobe.response(stimulus.astype(np.float32), RATE)
    with pytest.raises(ValueError, match="rate"):
        toneprobe.response(stimulus)
    with pytest.raises(ValueError, match="unknown setting"):
        toneprobe.response(stimulus, RATE, mask={"uper": [(100, 3), (1000, 3)]})
    with pytest.raises(ValueError, match="two points"):
        toneprobe.response(stimulus, RATE, mask={"upper": [(100, 3)]})
