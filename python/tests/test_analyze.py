"""analyze and check: the layer's results as columns, the tool's checks and
guards, every kind of source, and errors as exceptions."""

import io
import os
import sys
import threading
import time

import numpy as np
import pytest
import toneprobe as tp

from conftest import RATE, tone, write_wav


def test_columns_hold_the_library_results_of_each_frame():
    samples = tone(seconds=1)
    analysis = tp.analyze(samples, RATE, hop=3000)
    assert len(analysis) == (len(samples) - 4096) // 3000 + 1
    assert set(tp._analysis.COLUMNS) == set(analysis.columns)
    for i, start in enumerate(analysis.start_sample.tolist()):
        assert start == 3000 * i
        freqs, powers = tp.apply_fft256(samples, RATE, start)
        assert (analysis.fundamental_hz[i], analysis.second_hz[i], analysis.third_hz[i]) == freqs
        assert (analysis.fundamental_power[i], analysis.second_power[i], analysis.third_power[i]) == powers
        _, power, _ = tp.apply_fft(samples, RATE, start)
        assert power[analysis.bin[i]] == powers[0]
    np.testing.assert_allclose(analysis.frequency_hz, 1000.0, atol=0.01)
    np.testing.assert_allclose(analysis.level_dbfs, 20 * np.log10(10000 / 32768), atol=0.01)
    assert analysis.verdict_passed and analysis.reasons.tolist() == [()] * len(analysis)
    with pytest.raises(ValueError):
        analysis.snr_db[0] = 0.0  # results are read-only


# Each row: a signal, the settings, and the reasons every frame must show.
CASES = [
    ("clean", tone(), dict(expect=1000, tolerance="0.1%", low=1000, high=10**9, max_thd_db=-60,
                           min_snr_db=60, level_dbfs=(-12, -9)), ()),
    ("silence", np.zeros(RATE, np.int16), dict(expect=1000), ("silent", "no_tone")),
    ("quiet tone", tone(amplitude=20), dict(), ("silent",)),
    ("clipped", tone(amplitude=40000), dict(expect=1000), ("clipped",)),
    ("noise", np.random.default_rng(2).integers(-3000, 3000, RATE).astype(np.int16), dict(), ("no_tone",)),
    ("wrong frequency", tone(freq=1100), dict(expect=1000), ("frequency",)),
    ("tolerance", tone(freq=1003), dict(expect=1000, tolerance=1), ("frequency_tolerance",)),
    ("tolerance percent", tone(freq=1003), dict(expect=1000, tolerance="0.5%"), ()),
    ("magnitude", tone(), dict(low=10**7, high=10**9), ("magnitude",)),
    ("thd", tone(harmonic_db=-36), dict(max_thd_db=-40), ("thd",)),
    ("snr", tone(noise=30), dict(min_snr_db=60), ("snr",)),
    ("level", tone(), dict(level_dbfs=(-6, 0)), ("level",)),
]


@pytest.mark.parametrize("samples, settings, reasons", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_guards_and_checks_give_their_reasons(samples, settings, reasons):
    result = tp.check(samples, RATE, **settings)
    assert set(result.analysis.reasons.tolist()) == {reasons}
    assert result.passed == (reasons == ())
    assert result.reasons == reasons
    assert len(result.failing) == (0 if reasons == () else len(result.analysis))
    assert all(f.reasons == reasons for f in result.failing)


def test_library_verdicts_are_not_evaluated_without_a_tone():
    analysis = tp.analyze(np.zeros(8192, np.int16), RATE, expect=1000, low=1, high=10)
    assert analysis.freq_check.tolist() == [-1, -1] and analysis.magnitude_check.tolist() == [-1, -1]
    assert tp.analyze(tone(), RATE).freq_check.tolist() == [-1] * 11
    assert tp.analyze(tone(freq=1100), RATE, expect=1000).freq_check.tolist() == [0] * 11


def test_channels_and_one_target_per_channel():
    stereo = np.stack([tone(1000), tone(1500)], axis=1)
    analysis = tp.analyze(stereo, RATE, channels="all", expect=[1000, 1500])
    assert analysis.channel.tolist() == [0, 1] * 11
    assert analysis.verdict_passed
    swapped = tp.check(stereo, RATE, channels=[1, 0], expect=[1000, 1500])
    assert not swapped.passed and swapped.reasons == ("frequency",)
    assert [t.channel for t in swapped.analysis.tallies] == [1, 0]
    assert tp.analyze(stereo, RATE, channels=1).frequency_hz[0] == pytest.approx(1500, abs=0.01)
    np.testing.assert_array_equal(tp.analyze(np.asfortranarray(stereo), RATE, channels="all").snr_db,
                                  analysis.snr_db)


def test_a_share_of_frames_and_no_frames():
    # Six frames of tone, then six of silence (a frame where the tone stops reads the stop as noise).
    samples = np.concatenate([tone(seconds=24576 / RATE), np.zeros(24576, np.int16)])
    half = tp.check(samples, RATE, require="50%")
    assert half.passed and half.reasons == ("silent", "no_tone")
    assert not tp.check(samples, RATE, require="all").passed
    short = tp.check(np.zeros(4095, np.int16), RATE)
    assert not short.passed and short.reasons == ("no_frames",)
    assert short.analysis.notes == ["4095 samples per channel; the first frame needs 4096 from the start"]


def test_paths_file_objects_and_raw_pcm_read_like_the_array(tmp_path):
    samples = np.stack([tone(1000, noise=5), tone(2000, noise=5)], axis=1)
    reference = tp.analyze(samples, RATE, channels="all")
    wav = write_wav(tmp_path / "rec.wav", samples)
    raw = tmp_path / "rec.pcm"
    raw.write_bytes(samples.astype("<i2").tobytes())
    with open(wav, "rb") as opened:
        from_file_object = tp.analyze(opened, channels="all")
    analyses = [
        tp.analyze(wav, channels="all"),
        tp.analyze(str(wav), channels="all"),
        tp.analyze(io.BytesIO(wav.read_bytes()), channels="all"),
        from_file_object,
        tp.analyze(raw, 48000, raw=True, raw_channels=2, channels="all"),
    ]
    for analysis in analyses:
        for column in ("bin", "fundamental_power", "frequency_hz", "thd_db", "snr_db", "level_dbfs"):
            np.testing.assert_array_equal(analysis.columns[column], reference.columns[column])
    assert analyses[0].format == "WAV" and analyses[0].name == str(wav)
    # A file object is read only as far as the frames asked for.
    assert len(tp.analyze(io.BytesIO(wav.read_bytes()), frames=2)) == 2


def socket_ends():
    import socket

    reader, writer = socket.socketpair()
    return reader.makefile("rb"), writer.sendall, writer.close, reader.close


def pipe_ends():
    read_fd, write_fd = os.pipe()
    return open(read_fd, "rb"), lambda data: os.write(write_fd, data), lambda: os.close(write_fd), lambda: None


@pytest.mark.parametrize("ends", [socket_ends, pipe_ends], ids=["socket", "pipe"])
def test_a_file_object_is_not_read_past_the_frames_asked_for(tmp_path, ends):
    # The producer sends two frames and a little more, and keeps its end
    # open: analyze returns with the two frames, and what the producer
    # sends afterwards is still there to read.
    fileobj, send, close_writer, close_reader = ends()
    wav = write_wav(tmp_path / "rec.wav", tone()).read_bytes()
    done = []
    worker = threading.Thread(target=lambda: done.append(tp.analyze(fileobj, frames=2)), daemon=True)
    try:
        send(wav[:44 + 2 * 4096 * 2 + 100])
        worker.start()
        worker.join(timeout=20)
        assert not worker.is_alive(), "analyze waited for the producer to close"
        assert len(done[0]) == 2 and done[0].verdict_passed
        send(b"after")
        assert fileobj.read1(100) == b"after"
    finally:
        close_writer()
        worker.join()
        fileobj.close()
        close_reader()


def test_floats_with_no_value_fail_their_frames(tmp_path):
    # A 32-bit float WAV: the tone at full scale 1.0, with NaN and infinities in the second frame only.
    values = tone()[:2 * 4096].astype(np.float32) / 32768
    values[[5000, 6000, 7000]] = [np.nan, np.inf, -np.inf]
    body = values.astype("<f4").tobytes()
    header = (b"RIFF" + (36 + len(body)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
              + (3).to_bytes(2, "little") + (1).to_bytes(2, "little") + RATE.to_bytes(4, "little")
              + (4 * RATE).to_bytes(4, "little") + (4).to_bytes(2, "little") + (32).to_bytes(2, "little")
              + b"data" + len(body).to_bytes(4, "little"))
    path = tmp_path / "float.wav"
    path.write_bytes(header + body)
    result = tp.check(path, convert=True)
    assert result.analysis.invalid_samples.tolist() == [0, 3]
    assert result.analysis.reasons.tolist() == [(), ("invalid_samples",)]
    assert not result.passed and result.reasons == ("invalid_samples",)
    assert (result.analysis.invalid_by_conversion, result.analysis.clipped_by_conversion) == (3, 0)


ERRORS = [
    ("float samples", lambda: tp.analyze(np.zeros(8192, np.float32), RATE), TypeError),
    ("a list", lambda: tp.analyze([0] * 8192, RATE), TypeError),
    ("3-D samples", lambda: tp.analyze(np.zeros((4096, 1, 1), np.int16), RATE), ValueError),
    ("no rate", lambda: tp.analyze(np.zeros(8192, np.int16)), ValueError),
    ("rate 0", lambda: tp.analyze(np.zeros(8192, np.int16), 0), ValueError),
    ("channel out of range", lambda: tp.analyze(np.zeros(8192, np.int16), RATE, channels=1), ValueError),
    ("limits by halves", lambda: tp.analyze(tone(), RATE, low=1000), ValueError),
    ("tolerance without expect", lambda: tp.analyze(tone(), RATE, tolerance=1), ValueError),
    ("two targets, one channel", lambda: tp.analyze(tone(), RATE, expect=[1000, 2000]), ValueError),
    ("hop 0", lambda: tp.analyze(tone(), RATE, hop=0), ValueError),
    ("more frames than fit", lambda: tp.analyze(tone(), RATE, frames=12), ValueError),
    ("require 0%", lambda: tp.check(tone(), RATE, require="0%"), ValueError),
    ("missing file", lambda: tp.analyze("/nonexistent/rec.wav"), tp.SourceError),
    ("not audio", lambda: tp.analyze(io.BytesIO(b"not audio at all, only text")), tp.SourceError),
    ("text file object", lambda: tp.analyze(io.StringIO("RIFF")), TypeError),
    ("a WAV opened as text", lambda: tp.analyze(io.TextIOWrapper(io.BytesIO(b"RIFF\xff\xff\xff\x7fWAVE"))), TypeError),
    ("rate for a WAV", lambda: tp.analyze(io.BytesIO(b"RIFF"), 48000), ValueError),
]


@pytest.mark.parametrize("call, error", [(c, e) for _, c, e in ERRORS], ids=[n for n, _, _ in ERRORS])
def test_errors_raise_with_a_message(call, error):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value)


def test_the_gil_is_released_while_the_layer_works():
    # With a long switch interval Python hands the GIL over only when a
    # thread releases it: the main thread wakes while the analysis runs
    # only if the analysis released it.
    samples = tone(seconds=30)
    wakes_while_analysing = 0
    previous = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        worker = threading.Thread(target=tp.analyze, args=(samples, RATE))
        worker.start()
        while worker.is_alive():
            time.sleep(0.0005)
            wakes_while_analysing += worker.is_alive()
        worker.join()
    finally:
        sys.setswitchinterval(previous)
    assert wakes_while_analysing > 0
