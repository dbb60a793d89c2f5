#!/usr/bin/env python3
"""Writes the small malformed inputs that the toneprobe tool must refuse.

Each file has one fault.  They are checked in; run this script from any
directory to write them again next to it.

tone_1k_3k.flac, the one well-formed input here, is not written by this
script (Python's standard library has no FLAC encoder): it is
`toneprobe generate --freq 1000,3000 --seconds 0.1` (channel 0 at 1000 Hz,
channel 1 at 3000 Hz, 4800 samples at 48000 Hz) encoded as 16-bit FLAC
with libsndfile.

chatter.mp3 is an input that makes a decoder talk: silent MPEG-1 layer III
frames with junk between them, which the MP3 decoder behind libsndfile
reports line by line on stderr ("Note: Illegal Audio-MPEG-Header ...",
"Note: Trying to resync...") while it skips the junk.
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent


def fmt_chunk(channels=1, rate=48000, bits=16, block=None, size=16):
    block = channels * bits // 8 if block is None else block
    body = struct.pack("<HHIIHH", 1, channels, rate, rate * block, block, bits)[:size]
    return b"fmt " + struct.pack("<I", len(body)) + body


def riff(chunks, riff_size=None):
    body = b"WAVE" + b"".join(chunks)
    size = len(body) if riff_size is None else riff_size
    return b"RIFF" + struct.pack("<I", size) + body


def data_chunk(payload, declared=None):
    size = len(payload) if declared is None else declared
    return b"data" + struct.pack("<I", size) + payload


SAMPLES_64 = b"".join(struct.pack("<h", (i * 997) % 2000 - 1000) for i in range(64))

# An MPEG-1 layer III frame at 128 kbit/s, 44100 Hz: a 4-byte header and
# 413 bytes of zeros (no side information, so silence).
MP3_FRAME = bytes.fromhex("FFFB9064") + bytes(413)

FILES = {
    # Plain text: not audio at all.
    "not_audio.wav": b"These are notes about a recording, not a recording.\n",
    # Only the first 8 bytes of a RIFF header.
    "riff_only.wav": b"RIFF" + struct.pack("<I", 36),
    # The file ends 6 bytes into its 16-byte 'fmt ' chunk.
    "truncated_fmt.wav": (b"RIFF" + struct.pack("<I", 36) + b"WAVE" + fmt_chunk()[:14]),
    # The data chunk claims 100000 bytes; 128 follow.
    "data_size_exceeds_file.wav": riff([fmt_chunk(), data_chunk(SAMPLES_64, declared=100000)]),
    # Chunks are whole, but the RIFF header claims a far larger file.
    "riff_size_exceeds_file.wav": riff([fmt_chunk(), data_chunk(SAMPLES_64)], riff_size=500000),
    # A complete header with a data chunk of 0 bytes.
    "empty_data.wav": riff([fmt_chunk(), data_chunk(b"")]),
    # Samples with no 'fmt ' chunk to say how they are stored.
    "no_fmt_chunk.wav": riff([data_chunk(SAMPLES_64)]),
    # A 'fmt ' chunk of 14 bytes: too short to say how many bits a sample has.
    "short_fmt_chunk.wav": riff([fmt_chunk(size=14), data_chunk(SAMPLES_64)]),
    # Mono 16-bit samples declared 4 bytes apart.
    "bad_block_align.wav": riff([fmt_chunk(block=4), data_chunk(SAMPLES_64)]),
    # A 'fmt ' chunk and nothing after it.
    "no_data_chunk.wav": riff([fmt_chunk()]),
    # A 'fmt ' chunk that declares no channels.
    "zero_channels.wav": riff([fmt_chunk(channels=0), data_chunk(SAMPLES_64)]),
    # Silent MP3 frames with junk between them, to make the decoder talk.
    "chatter.mp3": (MP3_FRAME * 20 + b"\x12\x34 junk between frames " * 10 + MP3_FRAME[:4] + b"\xff" * 100
                    + MP3_FRAME * 20 + b"junk" * 50),
}


def main():
    for name, content in FILES.items():
        (HERE / name).write_bytes(content)
        print(f"{name}: {len(content)} bytes")


if __name__ == "__main__":
    main()
