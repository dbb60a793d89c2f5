#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into tests/fuzz/corpus/<target>/.

Each file is one input in the layout its target's header comment describes.
Run from anywhere: python3 tests/fuzz/make_corpus.py (rewrites the files)."""
import math
import struct
from pathlib import Path

CORPUS = Path(__file__).resolve().parent / "corpus"


def f32(x):
    return struct.pack("<f", x)


def u32(x):
    return struct.pack("<I", x & 0xFFFFFFFF)


def u16(x):
    return struct.pack("<H", x & 0xFFFF)


def dif_fft():
    raw, scaled, constant = 0, 1, 2
    ramp = b"".join(f32(n * 0.25) + f32(-n) for n in range(8))
    yield "ramp_8", bytes([3, raw]) + ramp
    yield "single", bytes([0, raw]) + f32(1.5) + f32(-2.0)
    specials = [math.nan, math.inf, -math.inf, 1e-45, -0.0, 3.4e38, 1.0, -1.0]
    yield "specials_16", bytes([4, raw]) + b"".join(f32(x) for x in specials * 4)
    # scaled: exponent byte 160 gives a scale of 2^0; 10 gives 2^-150 (subnormal).
    yield "scaled_64", bytes([6, scaled, 160]) + b"".join(u16(n * 977) for n in range(128))
    yield "subnormal_32", bytes([5, scaled, 10]) + b"".join(u16(n * 31 - 500) for n in range(64))
    yield "constant_4096", bytes([12, constant]) + f32(0.75) + f32(-3.0)


def frame(samples):
    return b"".join(u16(s) for s in samples)


def apply_fft():
    header = lambda rate, before, after, pointer, seed: (
        u32(rate) + u16(before) + u16(after) + u16(pointer) + u32(seed))
    tone = [round(10000 * math.sin(2 * math.pi * 10 * n / 4096)) for n in range(4096)]
    yield "tone_bin10", header(48000, 0, 0, 0, 1) + frame(tone)
    # The pointer 300 samples past the frame's start: offset -300.
    yield "tone_negative_offset", header(44100, 300, 100, 600, 7) + frame(tone)
    square = [32767 if (n // 64) % 2 == 0 else -32768 for n in range(4096)]
    yield "square_full_scale", header(0xFFFFFFFF, 17, 0, 5, 3) + frame(square)
    yield "silence", header(8000, 0, 1024, 0, 9)
    dc = [-32768] * 4096
    yield "dc_only", header(96000, 1, 1, 1, 11) + frame(dc)


def verdicts():
    # selector, target, measured, low, high, c, d, e (then edge offsets)
    yield "pass_1000", bytes([0]) + u32(1000) + u32(1000) + u32(1000) + u32(1000000000) + \
        u32(5407065) + u32(1) + u32(0)
    yield "edges", bytes([0x1]) + u32(1000) + u32(0) + u32(100) + u32(200) + u32(0) + \
        u32(3) + u32(5) + bytes([0xFF, 1])
    yield "upper_edge_ratio", bytes([0x0B]) + u32(0xFFFFFFFF) + u32(0) + u32(0) + \
        u32(0xFFFFFFFF) + u32(0) + u32(77) + u32(0) + bytes([0, 0])
    yield "zero_harmonics", bytes([0x31]) + u32(0) + u32(0) + u32(0) + u32(2) + u32(1)


def comp_divs():
    yield "divides", f32(1.0) + f32(2.0) + f32(3.0) + f32(-4.0) + f32(0.5) + bytes([0])
    yield "below_threshold", f32(1.0) + f32(2.0) + f32(0.1) + f32(0.1) + f32(1.0) + bytes([0])
    yield "zero_divisor_negative_threshold", f32(1.0) + f32(1.0) + f32(0.0) + f32(-0.0) + \
        f32(-1.0) + bytes([0])
    yield "nan_threshold", f32(1.0) + f32(1.0) + f32(1.0) + f32(1.0) + f32(math.nan) + bytes([0])
    yield "null", f32(0.0) * 5 + bytes([1])
    yield "overflowing_norm", f32(1.0) + f32(1.0) + f32(3e38) + f32(3e38) + f32(0.0) + bytes([0])


def wav(channels, rate, bits, frames, fmt_tag=1, big_endian=False, placeholder=False):
    """A canonical WAV file: a ramp in every channel, `bits` per sample; RIFX
    when big-endian, 0xFFFFFFFF sizes as a writer into a pipe leaves them
    when `placeholder`."""
    width = bits // 8
    order = "big" if big_endian else "little"
    u32x = (lambda x: struct.pack(">I", x & 0xFFFFFFFF)) if big_endian else u32
    data = bytearray()
    for n in range(frames):
        for c in range(channels):
            if fmt_tag == 3:
                data += struct.pack(">f" if big_endian else "<f", ((n * 37 + c * 1000) % 2000 - 1000) / 1000.0)
            elif bits == 8:
                data += bytes([(n * 7 + c) % 256])
            else:
                value = ((n * 977 + c * 5000) % 60000 - 30000) << (bits - 16)
                data += (value & ((1 << bits) - 1)).to_bytes(width, order)
    fmt = struct.pack(">HHIIHH" if big_endian else "<HHIIHH", fmt_tag, channels, rate,
                      rate * channels * width, channels * width, bits)
    data_size = 0xFFFFFFFF if placeholder else len(data)
    body = b"WAVE" + b"fmt " + u32x(len(fmt)) + fmt + b"data" + u32x(data_size) + bytes(data)
    riff_size = 0xFFFFFFFF if placeholder else len(body)
    return (b"RIFX" if big_endian else b"RIFF") + u32x(riff_size) + body


# audio_file options: bit 0 convert, bit 1 allow_truncated, bit 2 a pipe,
# bit 3 raw PCM with the rate (bits 4-5) and channels (bits 6-7) of the
# target's tables: rates 48000, 1, 2^31 - 1, 0; channels 1, 3, 1024, 0.
CONVERT, TRUNCATED, PIPE, RAW = 1, 2, 4, 8


def audio_input(options, block_samples, content):
    return bytes([options]) + u16(block_samples) + content


def audio_file():
    yield "pcm16_mono", audio_input(0, 4096, wav(1, 48000, 16, 4200))
    yield "pcm16_stereo_pipe_odd_block", audio_input(PIPE, 3, wav(2, 44100, 16, 64))
    yield "pcm24_convert", audio_input(CONVERT, 100, wav(1, 96000, 24, 64))
    yield "float_convert_pipe", audio_input(CONVERT | PIPE, 7, wav(1, 8000, 32, 64, fmt_tag=3))
    yield "pcm8_refused", audio_input(0, 64, wav(1, 8000, 8, 64))
    yield "rifx_pcm16", audio_input(0, 1, wav(2, 22050, 16, 40, big_endian=True))
    yield "placeholder_sizes_pipe", audio_input(PIPE, 1000, wav(1, 48000, 16, 300, placeholder=True) + b"\x01")
    yield "three_channels_partial_frame_allowed", audio_input(TRUNCATED, 4096,
                                                             wav(3, 48000, 16, 50)[:-3])
    cut = wav(1, 48000, 16, 64)
    yield "cut_short", audio_input(0, 64, cut[:len(cut) - 40])
    yield "cut_short_allowed_pipe", audio_input(TRUNCATED | PIPE, 5, cut[:len(cut) - 41])
    yield "not_audio", audio_input(0, 16, b"this is a text file, not audio\n")
    ramp = b"".join(u16(n * 331) for n in range(301))
    yield "raw_three_channels_partial_frame", audio_input(RAW | (1 << 6), 4096, ramp)
    yield "raw_1024_channels_pipe", audio_input(RAW | PIPE | (2 << 6), 4096, ramp * 8)
    yield "raw_rate_zero", audio_input(RAW | (3 << 4), 16, ramp)
    yield "raw_max_rate_block_too_small", audio_input(RAW | (2 << 4) | (1 << 6), 1, ramp)
    # The command-line tests' own files, where the checkout has them.
    data = Path(__file__).resolve().parent.parent / "cli" / "data"
    for name in ["tone_1k_3k.flac", "chatter.mp3", "truncated_fmt.wav", "no_fmt_chunk.wav",
                 "data_size_exceeds_file.wav", "riff_size_exceeds_file.wav", "bad_block_align.wav",
                 "riff_only.wav"]:
        if (data / name).is_file():
            yield "cli_" + name.replace(".", "_"), audio_input(CONVERT, 4096, (data / name).read_bytes())
    if (data / "tone_1k_3k.flac").is_file():
        yield "cli_tone_1k_3k_flac_pipe", audio_input(CONVERT | PIPE, 999,
                                                      (data / "tone_1k_3k.flac").read_bytes())


def odd(index):
    """An analyser odd_double: one of the target's table of odd values."""
    return bytes([index])


def scaled(value):
    """An analyser odd_double: value, a multiple of 1/16 within 16 bits."""
    return bytes([128]) + u16(round(value * 16))


# The analyser's table of odd values, by index.
NAN, INF, NEG_INF, NEG_ZERO = 0, 1, 2, 3


def limits(min_level=None, expect=None, tolerance=None, percent=False, low=None, high=None,
           max_thd=None, min_snr=None, level=None):
    """A plan's limits as the analyser target reads them: the mask, then the
    values given; doubles as odd_double bytes."""
    mask, values = 0, b""
    if min_level is not None:
        mask |= 1 << 0
        values += min_level
    if expect is not None:
        mask |= 1 << 1
        if expect > 0xFFFF:
            mask |= 1 << 10
            values += u32(expect)
        else:
            values += u16(expect)
    if tolerance is not None:
        mask |= 1 << 2
        values += tolerance
    if percent:
        mask |= 1 << 3
    if low is not None:
        mask |= 1 << 4
        values += u32(low)
    if high is not None:
        mask |= 1 << 5
        values += u32(high)
    if max_thd is not None:
        mask |= 1 << 6
        values += max_thd
    if min_snr is not None:
        mask |= 1 << 7
        values += min_snr
    if level is not None:
        lo, hi = level
        if lo is not None:
            mask |= 1 << 8
            values += lo
        if hi is not None:
            mask |= 1 << 9
            values += hi
    return u16(mask) + values


def selection(offset=0, skip=0, hop=4096, count=None):
    """The frame selection: a small offset, a skip in units of 10 us, a hop of
    at most 8192 and a count below 10 (the layouts the seeds need)."""
    flags = 0
    if count is not None:
        flags |= 16
    content = u16(offset) + u16(skip) + u16(hop)
    if count is not None:
        content += bytes([count])
    return bytes([flags]) + content


def step(hz, rate):
    return round(hz / rate * 2 ** 32)


def stream(length, tones, noise_shift, blocks, misaligned_before=255, noise=b""):
    content = u32(length)
    for hz_step, amplitude, dc in tones:
        content += u32(hz_step) + u16(amplitude) + u16(dc)
    content += bytes([noise_shift, len(blocks) - 1]) + b"".join(u16(b) for b in blocks)
    return content + bytes([misaligned_before]) + noise


def analyser():
    # The rate byte: odd picks from the target's table (1: 48000, 3: 44100,
    # 9: 1 Hz); even reads a raw u32.
    noise = bytes((n * 73 + 11) % 256 for n in range(509))
    yield "mono_tone_checks", bytes([1, 1, 1, 0]) + \
        limits(expect=1000, tolerance=scaled(1), max_thd=scaled(-40), min_snr=scaled(40),
               level=(scaled(-20), scaled(0))) + \
        selection() + stream(20000, [(step(1000, 48000), 16000, 0)], 0, [1000, 333], noise=noise)
    yield "stereo_overlap_count_misaligned", bytes([3, 2, 2, 1]) + \
        limits(expect=440, tolerance=scaled(2), percent=True, low=1000, high=4000000000) + bytes([0]) + \
        limits(min_level=scaled(-90)) + selection(offset=100, skip=100, hop=1000, count=3) + \
        stream(30000, [(step(440, 44100), 20000, 100), (step(5000, 44100), 3000, -50)], 2,
               [4095, 1, 0, 7000], misaligned_before=2, noise=noise)
    yield "four_channels_gaps", bytes([1, 4, 3, 3]) + limits() + bytes([0]) + \
        limits(max_thd=odd(INF), min_snr=odd(NEG_INF), level=(odd(NEG_INF), odd(INF))) + bytes([2]) + \
        limits(min_level=odd(NEG_ZERO)) + selection(hop=6000) + \
        stream(40000, [(step(50 * c + 100, 48000), 8000 * c, 0) for c in range(4)], 4, [65535, 4096])
    yield "silent_and_clipped", bytes([9, 2, 2, 0]) + limits() + bytes([1]) + limits() + \
        selection(hop=1) + stream(4200, [(0, 0, 0), (step(1, 4), 65535, 0)], 0, [17])
    yield "raw_rate_hop_below_frame", bytes([0]) + u32(12345) + bytes([1, 1, 0]) + limits(expect=70000) + \
        bytes([0x0C]) + u16(0) + u16(0) + bytes([0x80]) + \
        stream(5000, [(step(600, 12345), 30000, 0)], 8, [1, 2, 3], noise=noise)
    yield "invalid_power_limits_by_halves", bytes([1, 1, 1, 0]) + limits(low=5) + selection() + \
        stream(0, [(0, 0, 0)], 0, [0])
    yield "invalid_nan_snr", bytes([1, 1, 1, 0]) + limits(min_snr=odd(NAN)) + selection() + \
        stream(0, [(0, 0, 0)], 0, [0])
    # An offset of 2^64 - 1 and a skip of 1e308 s: no frame ever starts.
    yield "start_beyond_the_end", bytes([1, 1, 1, 0]) + limits() + bytes([0x03]) + \
        u32(0xFFFFFFFF) * 2 + bytes([6]) + u16(4096) + \
        stream(9000, [(step(1000, 48000), 1000, 0)], 0, [100])


def main():
    for name, make in [("dif_fft", dif_fft), ("apply_fft", apply_fft),
                       ("verdicts", verdicts), ("comp_divs", comp_divs),
                       ("audio_file", audio_file), ("analyser", analyser)]:
        directory = CORPUS / name
        directory.mkdir(parents=True, exist_ok=True)
        for old in directory.iterdir():
            old.unlink()
        for file_name, content in make():
            (directory / file_name).write_bytes(content)


if __name__ == "__main__":
    main()
