"""maximum_length_sequence and find_delay: the layer's stimulus and the
delay at which it comes back in a recording."""

import sys
import threading
import time

import numpy as np
import pytest
import toneprobe as tp

from conftest import RATE, tone


def test_the_sequence_is_two_valued_and_correlates_in_one_peak():
    for order in (10, 14):
        sequence = tp.maximum_length_sequence(order, 1)
        assert sequence.dtype == np.int16 and len(sequence) == 2**order - 1
        assert set(np.unique(sequence).tolist()) == {-1, 1}
        spectrum = np.fft.rfft(sequence.astype(np.float64))
        circular = np.rint(np.fft.irfft(spectrum * np.conj(spectrum), len(sequence))).astype(np.int64)
        assert circular[0] == 2**order - 1 and set(circular[1:].tolist()) == {-1}
    np.testing.assert_array_equal(tp.maximum_length_sequence(12, 8000), 8000 * tp.maximum_length_sequence(12, 1))


def recording_of(stimulus, delay, gain, seconds=1.0, seed=3):
    """Silence until `delay`, the stimulus scaled by `gain`, then a tone;
    noise throughout."""
    x = np.random.default_rng(seed).normal(0.0, 30.0, int(seconds * RATE))
    x[delay:delay + len(stimulus)] += gain * stimulus
    x[delay + len(stimulus):] += tone(seconds=seconds)[: len(x) - delay - len(stimulus)]
    return np.clip(np.round(x), -32768, 32767).astype(np.int16)


@pytest.mark.parametrize("delay, gain", [(0, 1.0), (4093, 0.25), (12345, -0.5)])
def test_a_known_offset_is_found_exactly(delay, gain):
    stimulus = tp.maximum_length_sequence(14, 8000)
    found = tp.find_delay(stimulus, recording_of(stimulus, delay, gain), RATE)
    assert isinstance(found, tp.Delay)
    assert found.samples == delay and abs(found.refined_samples - delay) < 0.5
    assert found.seconds == found.refined_samples / RATE
    assert found.clarity > tp.MIN_DELAY_CLARITY and found.inverted == (gain < 0)


@pytest.mark.parametrize("reference, recording", [
    (tp.maximum_length_sequence(14, 8000), recording_of(tp.maximum_length_sequence(13, 8000), 1000, 1.0)),
    (tp.maximum_length_sequence(14, 8000), tp.maximum_length_sequence(14, 8000)[:-1]),
    (np.zeros(1000, np.int16), tone()),
], ids=["another stimulus", "recording shorter than the reference", "silent reference"])
def test_nothing_found_is_none(reference, recording):
    assert tp.find_delay(reference, recording, RATE) is None


MLS = tp.maximum_length_sequence(10, 1000)


@pytest.mark.parametrize("call, error", [
    (lambda: tp.maximum_length_sequence(9, 1000), ValueError),
    (lambda: tp.maximum_length_sequence(19, 1000), ValueError),
    (lambda: tp.maximum_length_sequence(12, 0), ValueError),
    (lambda: tp.maximum_length_sequence(12, 32768), ValueError),
    (lambda: tp.maximum_length_sequence(12.0, 1000), TypeError),
    (lambda: tp.find_delay(MLS.astype(np.float32), MLS, RATE), TypeError),
    (lambda: tp.find_delay(MLS, MLS.astype(np.int32), RATE), TypeError),
    (lambda: tp.find_delay(MLS, list(MLS), RATE), TypeError),
    (lambda: tp.find_delay(MLS, np.stack([MLS, MLS], axis=1), RATE), ValueError),
    (lambda: tp.find_delay(MLS[::2], MLS, RATE), ValueError),
    (lambda: tp.find_delay(MLS, MLS, 0), ValueError),
], ids=["order 9", "order 19", "amplitude 0", "amplitude 32768", "float order", "float reference",
        "int32 recording", "list recording", "2-D recording", "strided reference", "rate 0"])
def test_wrong_arguments_raise_before_the_layer_is_called(call, error):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value)


def test_the_gil_is_released_while_the_delay_is_searched():
    # As for analyze: with a long switch interval the main thread wakes
    # during the search only if the search released the GIL.
    stimulus = tp.maximum_length_sequence(16, 8000)
    recording = recording_of(stimulus, 5000, 0.5, seconds=40)
    wakes_while_searching = 0
    previous = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        worker = threading.Thread(target=tp.find_delay, args=(stimulus, recording, RATE))
        worker.start()
        while worker.is_alive():
            time.sleep(0.0005)
            wakes_while_searching += worker.is_alive()
        worker.join()
    finally:
        sys.setswitchinterval(previous)
    assert wakes_while_searching > 0
