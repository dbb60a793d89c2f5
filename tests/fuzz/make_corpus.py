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


def wav(channels, rate, bits, frames, fmt_tag=1):
    """A canonical WAV file: a ramp in every channel, `bits` per sample."""
    width = bits // 8
    data = bytearray()
    for n in range(frames):
        for c in range(channels):
            if fmt_tag == 3:
                data += f32(((n * 37 + c * 1000) % 2000 - 1000) / 1000.0)
            elif bits == 8:
                data += bytes([(n * 7 + c) % 256])
            else:
                value = ((n * 977 + c * 5000) % 60000 - 30000) << (bits - 16)
                data += (value & ((1 << bits) - 1)).to_bytes(width, "little")
    fmt = struct.pack("<HHIIHH", fmt_tag, channels, rate, rate * channels * width,
                      channels * width, bits)
    body = b"WAVE" + b"fmt " + u32(len(fmt)) + fmt + b"data" + u32(len(data)) + bytes(data)
    return b"RIFF" + u32(len(body)) + body


def audio_file():
    # First byte: bit 0 allows conversion, bits 1-2 the channel.
    yield "pcm16_mono", bytes([0]) + wav(1, 48000, 16, 4200)
    yield "pcm16_stereo_channel1", bytes([2]) + wav(2, 44100, 16, 64)
    yield "pcm24_convert", bytes([1]) + wav(1, 96000, 24, 64)
    yield "float_convert", bytes([1]) + wav(1, 8000, 32, 64, fmt_tag=3)
    yield "pcm8_refused", bytes([0]) + wav(1, 8000, 8, 64)
    cut = wav(1, 48000, 16, 64)
    yield "cut_short", bytes([0]) + cut[:len(cut) - 40]
    yield "not_audio", bytes([0]) + b"this is a text file, not audio\n"
    # The command-line tests' own files, where the checkout has them.
    data = Path(__file__).resolve().parent.parent / "cli" / "data"
    for name in ["tone_1k_3k.flac", "truncated_fmt.wav", "no_fmt_chunk.wav",
                 "data_size_exceeds_file.wav", "riff_only.wav"]:
        if (data / name).is_file():
            yield "cli_" + name.replace(".", "_"), bytes([1]) + (data / name).read_bytes()


def main():
    for name, make in [("dif_fft", dif_fft), ("apply_fft", apply_fft),
                       ("verdicts", verdicts), ("comp_divs", comp_divs),
                       ("audio_file", audio_file)]:
        directory = CORPUS / name
        directory.mkdir(parents=True, exist_ok=True)
        for old in directory.iterdir():
            old.unlink()
        for file_name, content in make():
            (directory / file_name).write_bytes(content)


if __name__ == "__main__":
    main()
