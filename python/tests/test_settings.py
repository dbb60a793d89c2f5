"""Settings: analyze takes and refuses what toneprobe analyze takes and
refuses, with the tool's words, and reads paths in any encoding."""

import json
import os
import pathlib

import numpy as np
import pytest
import toneprobe as tp

from conftest import RATE, tone, write_wav

SAMPLES = tone(seconds=0.2)

# Each row: the settings, the exception, and its message (after "--option: "
# the tool prints the same words for the same text).
REFUSED = [
    (dict(expect=1000.0), ValueError, "expect: '1000.0' is not a whole number from 1 to 4294967295"),
    (dict(expect=np.float64(1000.0)), ValueError, "expect: '1000.0' is not a whole number from 1 to 4294967295"),
    (dict(expect=[1000, 1500.5]), ValueError, "expect: '1500.5' is not a whole number from 1 to 4294967295"),
    (dict(expect=0), ValueError, "expect: '0' is not a whole number from 1 to 4294967295"),
    (dict(expect=-1), ValueError, "expect: '-1' is not a whole number from 1 to 4294967295"),
    (dict(expect=2**32), ValueError, "expect: '4294967296' is not a whole number from 1 to 4294967295"),
    (dict(expect="1000"), TypeError, "expect: a frequency in Hz or a sequence of them, not str '1000'"),
    (dict(expect=True), TypeError, "expect: a frequency in Hz or a sequence of them, not bool True"),
    (dict(low=-1, high=10), ValueError, "low: '-1' is not a whole number from 0 to 4294967295"),
    (dict(low=1, high=2**40), ValueError, "high: '1099511627776' is not a whole number from 0 to 4294967295"),
    (dict(low=5, high=3), ValueError, "low 5 must be below high 3"),
    (dict(low=5, high=5), ValueError, "low 5 must be below high 5"),
    (dict(max_thd_db="-40"), TypeError, "max_thd_db: a number, not str '-40'"),
    (dict(max_thd_db=500), ValueError, "max_thd_db: '500' is not a number above -400 and up to 400"),
    (dict(max_thd_db=-400), ValueError, "max_thd_db: '-400' is not a number above -400 and up to 400"),
    (dict(min_snr_db=float("nan")), ValueError, "min_snr_db: 'nan' is not a number above -400 and up to 400"),
    (dict(min_level=float("-inf")), ValueError, "min_level: '-inf' is not a number above -400 and up to 400"),
    (dict(expect=1000, tolerance=-1), ValueError,
     "tolerance: '-1' is not a tolerance in Hz (2, 2Hz) or percent (1%)"),
    (dict(expect=1000, tolerance="1 Hz"), ValueError,
     "tolerance: '1 Hz' is not a tolerance in Hz (2, 2Hz) or percent (1%)"),
    (dict(level_dbfs=(-3, -30)), ValueError,
     "level_dbfs: '-3:-30' is not a level range MIN:MAX in dBFS, MIN not above MAX"),
    (dict(level_dbfs="-30:-3"), TypeError, "level_dbfs: (min, max) in dBFS, not '-30:-3'"),
    (dict(level_dbfs=-30), TypeError, "level_dbfs: (min, max) in dBFS, not -30"),
    (dict(level_dbfs=(-30, "-3")), TypeError, "level_dbfs: a number, not str '-3'"),
    (dict(require=0), ValueError, "require: '0' is not all or a percentage above 0 and up to 100"),
    (dict(require="101%"), ValueError, "require: '101%' is not all or a percentage above 0 and up to 100"),
    (dict(offset=-1), ValueError, "offset: '-1' is not a whole number of 0 or more"),
    (dict(frames=2 ** 64), ValueError,
     "frames: '18446744073709551616' is not a whole number from 1 to 18446744073709551615"),
    (dict(skip=-0.5), ValueError, "skip: '-0.5' is not a number from 0 and up to 1e+09"),
    (dict(hop=0), ValueError, "hop: '0' is not a whole number of 1 or more"),
    (dict(hop=4096.0), ValueError, "hop: '4096.0' is not a whole number of 1 or more"),
    (dict(frames=0), ValueError, "frames: '0' is not a whole number of 1 or more"),
    (dict(channels=1024), ValueError, "channels: '1024' is not a whole number from 0 to 1023"),
    (dict(channels=[0.0]), ValueError, "channels: '0.0' is not a whole number from 0 to 1023"),
    (dict(rate=48000.7), ValueError, "rate: '48000.7' is not a whole number from 1 to 2147483647"),
    (dict(rate=0), ValueError, "rate: '0' is not a whole number from 1 to 2147483647"),
    (dict(rate="48000"), TypeError, "rate: a number, not str '48000'"),
    (dict(expect=[1000, 1500]), ValueError,
     "array: 2 sets of limits for 1 analysed channel: give one, or one per channel"),
]


@pytest.mark.parametrize("settings, error, message", REFUSED, ids=[str(r[0]) for r in REFUSED])
def test_settings_the_tool_refuses_are_refused_in_its_words(settings, error, message):
    settings = dict(settings)
    rate = settings.pop("rate", RATE)
    with pytest.raises(error) as raised:
        tp.analyze(SAMPLES, rate, **settings)
    assert str(raised.value) == message


# The refusals every front end shares (the tool's options and plans read the
# same file), with each setting named by its keyword.
SHARED_REFUSALS = json.loads((pathlib.Path(__file__).parents[2] / "tests" / "settings_refusals.json").read_text())


ANALYZE_REFUSALS = [c for c in SHARED_REFUSALS["cases"] if c.get("command", "analyze") == "analyze"]
RESPONSE_REFUSALS = [c for c in SHARED_REFUSALS["cases"] if c.get("command") == "response"]


@pytest.mark.parametrize("case", ANALYZE_REFUSALS, ids=[str(c["settings"]) for c in ANALYZE_REFUSALS])
def test_settings_every_front_end_refuses_are_refused_with_the_same_message(case):
    settings = dict(case.get("with", {}), **case["settings"])
    if "level_dbfs" in settings:
        settings["level_dbfs"] = tuple(settings["level_dbfs"])
    keys = {key: key for key in settings}
    with pytest.raises(ValueError) as raised:
        tp.analyze(SAMPLES, RATE, **settings)
    assert str(raised.value) == case["message"].format(**keys)


@pytest.mark.parametrize("case", RESPONSE_REFUSALS, ids=[str(c["settings"]) for c in RESPONSE_REFUSALS])
def test_response_settings_every_front_end_refuses_are_refused_with_the_same_message(case):
    settings = dict(case.get("with", {}), **case["settings"])
    with pytest.raises(ValueError) as raised:
        tp.response(SAMPLES, RATE, **settings)
    assert str(raised.value) == case["message"].format(**{key: key for key in settings})


def test_the_stimuli_refuse_their_settings_as_the_response_does():
    for make, settings, message in (
            (tp.sweep, dict(seconds=-1), "seconds: '-1' is not a number from 0 and up to 1e+09"),
            (tp.sweep, dict(lead=-0.5), "lead: '-0.5' is not a number from 0 and up to 1e+09"),
            (tp.sweep, dict(level_dbfs=400.5), "level_dbfs: '400.5' is not a number above -400 and up to 400"),
            (tp.steps, dict(per_octave=0), "per_octave: '0' is not a whole number from 1 to 1000"),
            (tp.steps, dict(settle=-0.1), "settle: '-0.1' is not a number from 0 and up to 1e+09")):
        with pytest.raises(ValueError) as raised:
            make(**settings)
        assert str(raised.value) == message
    with pytest.raises(TypeError, match=r"^seconds: a number, not str '1'$"):
        tp.sweep(seconds="1")


def test_the_response_takes_the_silent_guard_and_the_octave_fractions_as_the_tool_does():
    recording = tp.sweep(rate=RATE)
    plain = tp.response(recording, RATE)
    assert tp.response(recording, RATE, resolution="1/24", min_level_dbfs=-60).points["response_db"].tolist() == \
        plain.points["response_db"].tolist()
    assert tp.response(recording, RATE, min_level=-3).reasons == ("silent",)
    assert tp.response(recording, RATE, min_level_dbfs=-3).reasons == ("silent",)
    with pytest.raises(ValueError, match=r"^min_level and min_level_dbfs are one setting: give min_level_dbfs$"):
        tp.response(recording, RATE, min_level=-50, min_level_dbfs=-50)


def test_power_limits_go_together():
    for settings in (dict(low=5), dict(high=5)):
        with pytest.raises(ValueError, match=r"^low and high go together: give both or neither$"):
            tp.analyze(SAMPLES, RATE, **settings)


def test_the_silent_guard_takes_its_earlier_name_too():
    quiet = (SAMPLES // 100).astype(np.int16)  # about -50 dBFS
    for key in ("min_level_dbfs", "min_level"):
        assert tp.check(quiet, RATE, **{key: -55}).passed
        assert tp.check(quiet, RATE, **{key: -45}).reasons == ("silent",)
    assert tp.check(quiet, RATE).passed  # default -60 dBFS
    with pytest.raises(ValueError, match=r"^min_level and min_level_dbfs are one setting: give min_level_dbfs$"):
        tp.analyze(SAMPLES, RATE, min_level=-50, min_level_dbfs=-50)


# Numbers of any numeric type, and the tool's texts, are taken as the tool
# takes them.
TAKEN = [
    dict(expect=np.int64(1000), low=np.uint32(1000), high=10**9),
    dict(expect=[np.int32(1000)], tolerance="0.5%", require="95%"),
    dict(max_thd_db=np.float32(-40), min_snr_db=60, min_level=-59.5, level_dbfs=(np.float64(-12), -9)),
    dict(expect=1000, tolerance=2, require=95, skip=0, offset=np.int16(0), hop=4096, frames=np.int64(2)),
    dict(max_thd_db=400, min_snr_db=-399.9, skip=0.01),
]


@pytest.mark.parametrize("settings", TAKEN, ids=[str(s) for s in TAKEN])
def test_settings_the_tool_takes_are_taken(settings):
    assert tp.check(SAMPLES, np.int64(RATE), **settings).passed


def test_a_raw_rate_is_checked_as_the_tool_checks_it(tmp_path):
    raw = tmp_path / "rec.pcm"
    raw.write_bytes(SAMPLES.astype("<i2").tobytes())
    with pytest.raises(ValueError, match=r"^rate: '48000.7' is not a whole number from 1 to 2147483647$"):
        tp.analyze(raw, 48000.7, raw=True)
    with pytest.raises(ValueError, match=r"^raw_channels: '0' is not a whole number from 1 to 1024$"):
        tp.analyze(raw, RATE, raw=True, raw_channels=0)
    assert len(tp.analyze(raw, np.int32(RATE), raw=True)) == 2


def test_paths_that_are_not_utf8_are_read_and_named_as_the_tool_names_them(tmp_path):
    wav = os.path.join(os.fsencode(tmp_path), b"rec-\xff.wav")
    write_wav(os.fsdecode(wav), SAMPLES)
    expected = tp.analyze(SAMPLES, RATE)
    name = os.fsdecode(tmp_path) + "/rec-\\xFF.wav"
    with open(wav, "rb") as by_bytes, open(os.fsdecode(wav), "rb") as by_str:
        analyses = [tp.analyze(os.fsdecode(wav)), tp.analyze(wav), tp.analyze(by_bytes), tp.analyze(by_str)]
    for analysis in analyses:
        assert analysis.name == name
        np.testing.assert_array_equal(analysis.snr_db, expected.snr_db)
    with pytest.raises(tp.SourceError, match=r"rec-\\xFF-missing\.wav"):
        tp.analyze(wav.replace(b".wav", b"-missing.wav"))
