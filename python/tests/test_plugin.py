"""The pytest plugin: a failing check fails the test with the failing
frames and their reasons and keeps the recording and its spectrum."""

import csv
import os
import re
from pathlib import Path

import numpy as np
import pytest
from toneprobe.pytest_plugin import assert_tone

from conftest import RATE, tone, write_wav

TEST_FILE = '''
import numpy as np

def tone(harmonic_db=None):
    n = np.arange(16384)
    x = 10000 * np.sin(2 * np.pi * 1000 * n / 48000)
    if harmonic_db is not None:
        x += 10000 * 10 ** (harmonic_db / 20) * np.sin(2 * np.pi * 2000 * n / 48000)
    return np.round(x).astype(np.int16)

def test_clean(tone_check):
    assert tone_check(tone(), 48000, expect=1000, max_thd_db=-40).passed

def test_distorted(tone_check):
    tone_check(tone(harmonic_db=-30), 48000, expect=1000, max_thd_db=-40)
'''


def test_a_failing_check_lists_its_frames_and_keeps_its_files(pytester):
    pytester.makepyfile(test_tones=TEST_FILE)
    result = pytester.runpytest("-p", "no:cacheprovider")
    result.assert_outcomes(passed=1, failed=1)
    result.stdout.fnmatch_lines([
        "*toneprobe: array fails: 0 of 4 frames pass (reasons: thd)",
        "*channel 0, frame 0 (from 0.000 s): thd",
        "*channel 0, frame 3 (from 0.256 s): thd",
        "*kept in *: recording.wav, ch0-frame0.wav, ch0-frame0-spectrum.csv, *",
    ])
    kept = Path(re.search(r"kept in (\S+):", result.stdout.str()).group(1))
    assert (kept / "recording.wav").stat().st_size == 44 + 2 * 16384
    assert (kept / "ch0-frame3.wav").stat().st_size == 44 + 2 * 4096
    with open(kept / "ch0-frame0-spectrum.csv") as spectrum:
        rows = list(csv.DictReader(spectrum))
    assert len(rows) == 2048
    marked = {row["marked"]: int(row["bin"]) for row in rows if row["marked"]}
    assert marked == {"fundamental": 85, "2nd": 170, "3rd": 255}
    assert max(rows, key=lambda row: int(row["power"]))["bin"] == "85"


def test_a_silent_frame_has_no_harmonics_marked_in_its_spectrum(tmp_path):
    with pytest.raises(AssertionError, match="reasons: silent, no_tone"):
        assert_tone(np.zeros(4096, np.int16), RATE, keep_in=tmp_path)
    with open(tmp_path / "ch0-frame0-spectrum.csv") as spectrum:
        rows = list(csv.DictReader(spectrum))
    assert len(rows) == 2048 and [row["bin"] for row in rows if row["marked"]] == []


def test_a_recording_named_in_bytes_is_kept(tmp_path):
    wav = os.path.join(os.fsencode(tmp_path), b"rec-\xff.wav")
    with open(wav, "wb") as out:
        out.write(write_wav(tmp_path / "plain.wav", tone(harmonic_db=-30)).read_bytes())
    with pytest.raises(AssertionError, match=r"fails: 0 of 11 frames pass \(reasons: thd\)"):
        assert_tone(wav, max_thd_db=-40, keep_in=tmp_path / "kept")
    assert (tmp_path / "kept" / "recording.wav").read_bytes() == (tmp_path / "plain.wav").read_bytes()


@pytest.mark.parametrize("spelt", [str, os.fsencode, Path])
def test_keep_in_takes_any_path(tmp_path, spelt):
    kept = tmp_path / "kept"
    with pytest.raises(AssertionError, match=rf"kept in {re.escape(str(kept))}: recording.wav, ch0-frame0.wav"):
        assert_tone(tone(harmonic_db=-30), RATE, max_thd_db=-40, keep_in=spelt(str(kept)))
    assert (kept / "recording.wav").is_file() and (kept / "ch0-frame0-spectrum.csv").is_file()


def test_the_message_lists_the_glitches_found():
    samples = tone()
    samples[22010:22490] = 0  # mid-frame 5, where the window sees it
    with pytest.raises(AssertionError) as raised:
        assert_tone(samples, RATE, expect=1000, glitches=True)
    assert str(raised.value).splitlines() == [
        "toneprobe: array fails: 10 of 11 frames pass (reasons: no_tone, glitch)",
        "  channel 0, frame 5 (from 0.427 s): no_tone",
        "  glitch: channel 0 at 0.4585 s: zeros, 10.000 ms",
    ]
