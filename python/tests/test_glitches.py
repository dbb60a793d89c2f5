"""analyze and check with glitches=True: the layer's glitch detector over
the analysed channels, its events as records, and the reason glitch."""

import numpy as np
import pytest
import toneprobe as tp
from toneprobe.pytest_plugin import failure_message

from conftest import RATE, tone, write_wav

NOISE_60_DBFS = 32768 * 10 ** (-60 / 20)  # white noise RMS at -60 dBFS


def with_zeros(samples, start, length):
    spliced = samples.copy()
    spliced[start:start + length] = 0
    return spliced


# 10 ms of zeros from sample 22010 (0.4585 s), in the middle of frame 5 (20480 ... 24575),
# where the window sees it: the tone's neighbours are not 0.
DROPOUT = with_zeros(tone(), 22010, 480)


def test_a_run_of_zeros_is_found_at_its_time_and_fails_the_recording():
    result = tp.check(DROPOUT, RATE, expect=1000, glitches=True)
    assert result.glitches == result.analysis.glitches
    assert [(g.channel, g.kind, g.start_sample, g.length_samples) for g in result.glitches] == [
        (0, "zeros", 22010, 480)]
    glitch = result.glitches[0]
    assert glitch.time_s == 22010 / RATE and glitch.duration_s == 480 / RATE
    assert glitch.depth_db is None and glitch.phase_deg is None
    assert not result.passed and "glitch" in result.reasons
    assert tp.REASONS["glitch"]


@pytest.mark.parametrize("samples, settings, glitches, passed", [
    (tone(noise=NOISE_60_DBFS), dict(glitches=True), [], True),
    (DROPOUT, dict(), None, False),  # not looked for unless asked (the frame holding it reads no_tone)
    (np.zeros(RATE, np.int16), dict(glitches=True), [], False),  # no tone to search (and silent frames)
], ids=["clean tone, -60 dBFS noise", "without glitches=True", "silence"])
def test_no_glitches(samples, settings, glitches, passed):
    result = tp.check(samples, RATE, **settings)
    assert result.glitches == glitches
    assert result.passed == passed and "glitch" not in result.reasons


def test_a_channel_without_a_tone_is_noted_as_not_searched():
    analysis = tp.analyze(np.zeros(RATE, np.int16), RATE, glitches=True)
    assert any("no glitches were looked for" in note for note in analysis.notes)


def test_the_search_starts_at_the_first_frame_and_times_events_in_the_stream():
    samples = with_zeros(DROPOUT, 4810, 480)  # a second run at 0.1 s, before the first frame
    analysis = tp.analyze(samples, RATE, skip=0.2, glitches=True)
    assert [(g.kind, g.start_sample, g.time_s) for g in analysis.glitches] == [("zeros", 22010, 22010 / RATE)]
    assert analysis.glitches == tp.analyze(samples, RATE, offset=9600, glitches=True).glitches


def test_the_search_ends_with_the_last_frame():
    # Runs at 0.1 s (in frame 1) and 0.3 s (past frame 1, within the first block read).
    samples = with_zeros(with_zeros(tone(), 4810, 480), 14410, 480)
    assert [g.start_sample for g in tp.analyze(samples, RATE, glitches=True).glitches] == [4810, 14410]
    assert [g.start_sample for g in tp.analyze(samples, RATE, frames=2, glitches=True).glitches] == [4810]


def test_each_analysed_channel_is_searched_and_its_events_carry_it(tmp_path):
    stereo = np.ascontiguousarray(np.stack([tone(), DROPOUT], axis=1))
    from_array = tp.check(stereo, RATE, channels="all", glitches=True)
    assert [(g.channel, g.kind, g.start_sample) for g in from_array.glitches] == [(1, "zeros", 22010)]
    # The frame holding the dropout reads it as noise; the file fails for the glitch too.
    assert [t.passed for t in from_array.analysis.tallies] == [True, False]
    assert not from_array.passed and from_array.reasons == ("no_tone", "glitch")
    assert tp.check(stereo, RATE, channels=0, glitches=True).glitches == []
    from_file = tp.check(write_wav(tmp_path / "stereo.wav", stereo), channels="all", glitches=True)
    assert from_file.glitches == from_array.glitches and from_file.reasons == from_array.reasons


def test_a_silent_start_is_the_tones_start_and_a_dropout_after_it_is_found():
    samples = with_zeros(DROPOUT, 0, 2016)  # 42 ms of silence first
    analysis = tp.analyze(samples, RATE, glitches=True)
    assert [(g.kind, g.start_sample) for g in analysis.glitches] == [("zeros", 22010)]
    assert analysis.glitch_counts["zeros"] == 1 and sum(analysis.glitch_counts.values()) == 1
    assert any("glitches were looked for from 0.0420 s on" in note for note in analysis.notes)


@pytest.mark.parametrize("samples, note", [
    (np.zeros(RATE, np.int16), "no steady tone"),
    (tone(30.0, noise=NOISE_60_DBFS), "below 46.9 Hz"),
], ids=["silence", "30 Hz tone"])
def test_a_channel_that_could_not_be_searched_fails_with_no_glitch_search(samples, note):
    result = tp.check(samples, RATE, glitches=True)
    assert not result.passed and result.reasons[-1] == "no_glitch_search"
    assert result.glitches == [] and any(note in n for n in result.analysis.notes)
    assert "no_glitch_search" in tp.REASONS


def test_the_glitches_listed_are_bounded_and_every_one_is_counted():
    clicks = tone(noise=NOISE_60_DBFS).astype(np.int32)
    starts = [2400 + 240 * i for i in range(tp.GLITCHES_LISTED + 50)]  # one every 5 ms
    clicks[starts] += 6000
    analysis = tp.analyze(np.clip(clicks, -32768, 32767).astype(np.int16), RATE, glitches=True)
    assert [g.start_sample for g in analysis.glitches] == starts[:tp.GLITCHES_LISTED]
    assert analysis.glitch_counts == {"zeros": 0, "gap": 0, "amplitude_drop": 0, "phase_jump": 0,
                                      "click": len(starts)}
    result = tp.check(np.clip(clicks, -32768, 32767).astype(np.int16), RATE, glitches=True)
    assert f"... and {len(starts) - 20} more glitches" in failure_message(result)  # the unlisted ones too
