"""A Python file object handed to the C sources as a pipe.

The sources read file descriptors; a file object (an open file, a BytesIO, a
socket's makefile) may have none.  A thread copies the object's bytes into a
pipe whose read end the sources open as /dev/fd/N, so the object is read
forward from its current position, as a pipe is: WAV, raw PCM and FLAC
stream; formats that need to seek do not.
"""

from __future__ import annotations

import contextlib
import os
import threading
from typing import BinaryIO, Iterator

_CHUNK = 1 << 16


@contextlib.contextmanager
def pipe_from(fileobj: BinaryIO) -> Iterator[str]:
    """Yields a path that reads the bytes of ``fileobj``."""
    read_fd, write_fd = os.pipe()
    failure: list[BaseException] = []

    def pump() -> None:
        try:
            with open(write_fd, "wb", buffering=0, closefd=True) as out:
                while True:
                    chunk = fileobj.read(_CHUNK)
                    if not chunk:
                        break
                    if not isinstance(chunk, (bytes, bytearray, memoryview)):
                        raise TypeError("the file object must be opened in binary mode (read() gave "
                                        f"{type(chunk).__name__}, not bytes)")
                    out.write(chunk)
        except BrokenPipeError:
            pass  # the reader had what it needed
        except BaseException as error:  # reported to the caller once the reader is done
            failure.append(error)

    thread = threading.Thread(target=pump, name="toneprobe-file-pipe", daemon=True)
    thread.start()
    try:
        yield f"/dev/fd/{read_fd}"
    except BaseException as error:
        # What the object itself failed with explains the reader's error.
        os.close(read_fd)
        thread.join()
        if failure:
            raise failure[0] from error
        raise
    os.close(read_fd)  # a pump still writing gets EPIPE and stops
    thread.join()
    if failure:
        raise failure[0]
